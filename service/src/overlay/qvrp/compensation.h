// The compensate decision: whether a destination gets less than it is owed, and so should use other next hops beside
// the direct one. Plain values, judged once a second.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orx::qvrp {

struct WindowBytes {
    uint32_t offered = 0;  // new DATA that was queued
    uint32_t sent = 0;
    uint32_t direct = 0;  // the part of `sent` that left on a direct next hop
};

// The last five seconds of a destination's traffic.
class TrafficWindows {
public:
    WindowBytes& Current() { return windows_[current_]; }
    const WindowBytes& Current() const { return windows_[current_]; }

    // Over the windows in which the counter is not zero.
    uint32_t Average(uint32_t WindowBytes::*counter) const;

    void Rotate();

private:
    std::array<WindowBytes, 5> windows_{};
    size_t current_ = 0;
};

struct Demand {
    uint32_t owedBytesPerSecond = 0;
    uint32_t pendingBytes = 0;
    bool held = false;
    uint32_t offeredAverage = 0;
    uint32_t sentAverage = 0;
    WindowBytes current{};
};

enum class CompensationChange : uint8_t { kNone, kEntered, kLeftForDirectPath, kLeftForIdleness };

// The level rises with each starved second and falls with each good one, which keeps the state from flapping.
class Compensation {
public:
    bool IsActive() const { return active_; }
    CompensationChange Judge(const Demand& demand);

private:
    CompensationChange Raise();
    CompensationChange Lower(CompensationChange reason);

    bool active_ = false;
    uint8_t level_ = 0;
};

}  // namespace orx::qvrp
