#include "udt/unit_queue.h"

#include <bit>

namespace orx::udt {

void ReturnToPool::operator()(CUnit* unit) const {
    const std::lock_guard guard(unit->pool->mutex_);
    unit->pool->free_.push_back(unit);
}

UnitPtr CUnitQueue::take() {
    const std::lock_guard guard(mutex_);
    if (free_.empty()) grow();
    UnitPtr unit(free_.back());
    free_.pop_back();
    return unit;
}

void CUnitQueue::grow() {
    // With room for every unit, giving one back cannot fail.
    free_.reserve(std::bit_ceil((blocks_.size() + 1) * kUnitsPerBlock));
    auto block = std::make_unique<Block>();
    block->storage = std::make_unique_for_overwrite<uint8_t[]>(kUnitsPerBlock * unitBytes_);
    blocks_.push_back(std::move(block));

    uint8_t* storage = blocks_.back()->storage.get();
    for (CUnit& unit : blocks_.back()->units) {
        unit = {.pool = this, .storage = {storage, unitBytes_}};
        storage += unitBytes_;
        free_.push_back(&unit);
    }
}

}  // namespace orx::udt
