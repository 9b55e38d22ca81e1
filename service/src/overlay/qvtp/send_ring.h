// The destinations that wait for a turn on one connection, each at most once, so that all of them fit.
#pragma once

#include <array>
#include <bitset>
#include <optional>

#include "capacity.h"
#include "overlay/qvrp/for_qvtp.h"

namespace orx::qvtp {

class SendRing {
public:
    // False when it is waiting already.
    bool Push(DestinationSlot slot) {
        if (waiting_[slot]) return false;
        waiting_[slot] = true;
        slots_[(head_ + count_++) % slots_.size()] = slot;
        return true;
    }

    std::optional<DestinationSlot> Pop() {
        if (count_ == 0) return std::nullopt;
        const DestinationSlot slot = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        waiting_[slot] = false;
        return slot;
    }

private:
    size_t head_ = 0;
    size_t count_ = 0;
    std::bitset<kDestinationCapacity> waiting_;
    std::array<DestinationSlot, kDestinationCapacity> slots_;
};

}  // namespace orx::qvtp
