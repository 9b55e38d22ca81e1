#include "platform/clock.h"

#include <atomic>

namespace orx::platform {
namespace {

constexpr uint64_t kNotDriven = UINT64_MAX;
std::atomic<uint64_t> drivenNanos{kNotDriven};

}  // namespace

uint64_t MonotonicNanos() {
    const uint64_t driven = drivenNanos.load(std::memory_order_relaxed);
    return driven == kNotDriven ? SystemNanos() : driven;
}

uint32_t WallSeconds() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
}

DrivenClock::DrivenClock(uint64_t startNanos) { drivenNanos = startNanos; }

DrivenClock::~DrivenClock() { drivenNanos = kNotDriven; }

void DrivenClock::Advance(std::chrono::nanoseconds by) { drivenNanos += static_cast<uint64_t>(by.count()); }

}  // namespace orx::platform
