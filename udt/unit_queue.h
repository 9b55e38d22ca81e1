#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bytes.h"

namespace orx::udt {

class CUnitQueue;

// Room for one received datagram. A data packet stays in the unit that received it until the application reads it.
struct CUnit {
    CUnitQueue* pool = nullptr;
    MutableBytes storage;
    ByteView unread;  // the part of the payload that the application has yet to read
};

struct ReturnToPool {
    void operator()(CUnit* unit) const;
};
using UnitPtr = std::unique_ptr<CUnit, ReturnToPool>;

// The units of one UDP port. Thread-safe; it outlives every unit taken from it.
class CUnitQueue {
public:
    explicit CUnitQueue(size_t unitBytes) : unitBytes_(unitBytes) {}

    // Grows the pool when no unit is free.
    UnitPtr take();

private:
    friend ReturnToPool;
    static constexpr size_t kUnitsPerBlock = 32;

    struct Block {
        CUnit units[kUnitsPerBlock];
        std::unique_ptr<uint8_t[]> storage;
    };

    void grow();

    const size_t unitBytes_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<CUnit*> free_;
};

}  // namespace orx::udt
