#include "overlay/qvrp/compensation.h"

namespace orx::qvrp {
namespace {

constexpr uint8_t kLevelToEnter = 3;
constexpr uint8_t kLevelOnEntry = 6;
constexpr uint8_t kHighestLevel = 12;

bool IsIdle(const Demand& demand) {
    return demand.pendingBytes < demand.owedBytesPerSecond / 4 && !demand.held &&
           demand.offeredAverage < demand.owedBytesPerSecond;
}

// Traffic worth mentioning that the direct path alone would not have carried.
bool StillNeedsOtherHops(const Demand& demand) {
    const bool directFallsShort =
        demand.sentAverage < demand.offeredAverage || demand.current.direct <= demand.current.sent / 2;
    return directFallsShort && demand.offeredAverage > demand.owedBytesPerSecond / 8;
}

bool IsStarved(const Demand& demand) {
    return demand.sentAverage < demand.owedBytesPerSecond && demand.sentAverage < demand.offeredAverage;
}

}  // namespace

uint32_t TrafficWindows::Average(uint32_t WindowBytes::*counter) const {
    uint64_t sum = 0;
    uint32_t used = 0;
    for (const WindowBytes& window : windows_) {
        sum += window.*counter;
        if (window.*counter != 0) ++used;
    }
    return used != 0 ? static_cast<uint32_t>(sum / used) : 0;
}

void TrafficWindows::Rotate() {
    current_ = (current_ + 1) % windows_.size();
    Current() = {};
}

CompensationChange Compensation::Judge(const Demand& demand) {
    if (demand.current.direct >= demand.owedBytesPerSecond) return Lower(CompensationChange::kLeftForDirectPath);
    if (IsIdle(demand)) {
        return StillNeedsOtherHops(demand) ? CompensationChange::kNone : Lower(CompensationChange::kLeftForIdleness);
    }
    return IsStarved(demand) ? Raise() : CompensationChange::kNone;
}

CompensationChange Compensation::Raise() {
    if (level_ < kHighestLevel) ++level_;
    if (active_ || level_ < kLevelToEnter) return CompensationChange::kNone;
    active_ = true;
    level_ = kLevelOnEntry;
    return CompensationChange::kEntered;
}

CompensationChange Compensation::Lower(CompensationChange reason) {
    if (level_ > 0) --level_;
    if (!active_ || level_ > 0) return CompensationChange::kNone;
    active_ = false;
    return reason;
}

}  // namespace orx::qvrp
