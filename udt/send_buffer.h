#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bytes.h"
#include "udt/sliding_array.h"
#include "udt/timer.h"

namespace orx::udt {

inline constexpr uint32_t kLastMessageNumber = 0x1FFFFFFE;
constexpr uint32_t NextMessageNumber(uint32_t number) { return number == kLastMessageNumber ? 1 : number + 1; }

// The bytes that the application has handed over, cut into blocks of one packet each. Not thread-safe.
class CSndBuffer {
public:
    struct Block {
        MutableBytes bytes;
        uint32_t messageWord = 0;
    };

    explicit CSndBuffer(size_t blockSize) : blockSize_(blockSize) {}

    // Appends one message, whole or (when memory runs out) not at all.
    void add(ByteView message, Micros now);
    // Releases the oldest `count` blocks.
    void acknowledge(size_t count, Micros now);

    // `offset` counts from the oldest block.
    const Block& block(size_t offset) const { return blocks_[offset]; }
    size_t used() const { return blocks_.size(); }
    bool empty() const { return blocks_.empty(); }
    size_t blockSize() const { return blockSize_; }
    size_t allocatedBlocks() const { return areas_.size() * kBlocksPerArea; }

private:
    static constexpr size_t kBlocksPerArea = 32;

    void grow();
    bool isLarge() const;

    size_t blockSize_;
    SlidingArray<Block> blocks_;
    std::vector<std::unique_ptr<uint8_t[]>> areas_;
    std::vector<uint8_t*> freeBlocks_;
    uint32_t nextMessageNumber_ = 1;
    Micros lastHeavyUse_ = 0;
};

}  // namespace orx::udt
