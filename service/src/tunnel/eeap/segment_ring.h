// The segments that a channel holds in one direction, found by packet number.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>

#include "tunnel/eeap/segment.h"

namespace orx::eeap {

// Most channels never hold more than a few segments, so the ring starts empty and grows with its use.
template <class Slot>
class SegmentRing {
public:
    static constexpr int kMaxSlots = 1280;

    // The oldest packet number that has a slot.
    PacketNo Head() const { return head_; }

    // Null for a number that the ring does not reach at present.
    Slot* Find(PacketNo number) const {
        const int offset = Distance(head_, number);
        return offset >= 0 && offset < size_ ? &slots_[number & (size_ - 1)] : nullptr;
    }

    // Grows to reach `number`. Null when that is behind the head or too far ahead, or memory is short.
    Slot* Reach(PacketNo number) {
        const int offset = Distance(head_, number);
        if (offset < 0 || offset >= kMaxSlots) return nullptr;
        if (offset >= size_) Grow(std::bit_ceil(std::max(static_cast<unsigned>(offset) + 1, kMinSlots)));
        return Find(number);
    }

    // Empties the slots before `number`, which becomes the head.
    void DropUpTo(PacketNo number) {
        const int count = std::min<int>(Distance(head_, number), size_);
        for (int offset = 0; offset < count; ++offset) *Find(Step(head_, offset)) = Slot{};
        head_ = number;
    }

private:
    static constexpr unsigned kMinSlots = 8;

    void Grow(unsigned size) {
        std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[size]);
        if (!slots) return;
        for (int offset = 0; offset < size_; ++offset) {
            const PacketNo number = Step(head_, offset);
            slots[number & (size - 1)] = std::move(*Find(number));
        }
        slots_ = std::move(slots);
        size_ = static_cast<uint16_t>(size);
    }

    std::unique_ptr<Slot[]> slots_;
    uint16_t size_ = 0;  // a power of two, so that a number keeps its slot across the wrap
    PacketNo head_ = 0;
};

}  // namespace orx::eeap
