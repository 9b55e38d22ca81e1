// What comm transactions and the acknowledgement cache both keep their records in.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.h"
#include "transport/ctransaction.h"
#include "vos/cb_table.h"
#include "vos/os_block.h"
#include "vos/os_root.h"

namespace orx {

// A copy, in a block, of a message that starts with a CTRANS_HEADER.
class StoredMessage {
public:
    StoredMessage() = default;
    // Empty when the message is shorter than the header or no block is left.
    StoredMessage(MID mid, ByteView message) {
        if (message.size() < kCtransHeaderBytes) return;
        block_.reset(static_cast<uint8_t*>(BLOCK_AllocControlled(mid, BlockType::kQueueElement, message.size())));
        if (!block_) return;
        length_ = message.size();
        ByteWriter(Bytes()).Bytes(message);
    }

    explicit operator bool() const { return block_ != nullptr; }
    MutableBytes Bytes() const { return {block_.get(), length_}; }

private:
    BlockPtr<uint8_t> block_;
    size_t length_ = 0;
};

// A table whose capacity is the sum of what its users reserve in the create phase.
template <class Record, BlockClass kClass>
class ReservedTable {
public:
    ReservedTable(MID mid, const char* description, void (*onTimer)(Record&))
        : mid_(mid), description_(description), onTimer_(onTimer) {}

    bool Reserve(uint32_t count) {
        if (table_ || count >= kCtransNumberLimit - capacity_) return VOS_Assert(mid_);
        capacity_ += count;
        return true;
    }

    bool Init(int phase) {
        if (phase == kPhaseReserve) table_.emplace(mid_, capacity_, description_, onTimer_);
        return !table_ || capacity_ == 0 || table_->Init(phase);
    }

    CbTable<Record, kClass>& Table() { return *table_; }

private:
    const MID mid_;
    const char* const description_;
    void (*const onTimer_)(Record&);
    uint32_t capacity_ = 0;
    std::optional<CbTable<Record, kClass>> table_;
};

}  // namespace orx
