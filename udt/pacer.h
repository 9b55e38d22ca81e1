#pragma once

#include <algorithm>
#include <optional>

#include "udt/timer.h"

namespace orx::udt {

// Spaces packets one interval apart on average: time lost to a late wake-up is kept as a debt and made up for.
class Pacer {
public:
    // When the packet after the one that leaves at `now` is due.
    Nanos nextDue(Nanos now, Nanos interval) {
        if (target_ && *target_ < now) debt_ += now - *target_;
        const Nanos repaid = std::min(debt_, interval);
        debt_ -= repaid;
        target_ = now + interval - repaid;
        return *target_;
    }

    void reset() { *this = {}; }

private:
    std::optional<Nanos> target_;
    Nanos debt_ = 0;
};

}  // namespace orx::udt
