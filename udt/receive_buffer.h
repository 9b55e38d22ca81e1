#pragma once

#include "bytes.h"
#include "udt/sliding_array.h"
#include "udt/unit_queue.h"

namespace orx::udt {

// Received packets in sequence: first the readable ones, then those that wait behind a gap. Not thread-safe.
class CRcvBuffer {
public:
    explicit CRcvBuffer(size_t packets) : capacity_(packets - 1) {}

    // Takes `unit` and stores it `offset` places behind the readable ones; the offset is below freeSpace().
    // False, and the caller keeps the unit, when the place is occupied.
    bool addData(UnitPtr& unit, size_t offset);
    // Makes the next `count` stored packets readable.
    void advance(size_t count) { readable_ += count; }

    // Both return the number of bytes copied; what does not fit stays for the next call.
    size_t read(MutableBytes destination);
    size_t readOnePacket(MutableBytes destination);

    bool hasData() const { return readable_ > 0; }
    size_t freeSpace() const { return capacity_ - readable_; }

private:
    size_t capacity_;
    size_t readable_ = 0;
    SlidingArray<UnitPtr> units_;
};

}  // namespace orx::udt
