#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace orx::udt {

// Readings of the monotonic clock, and differences between them.
using Micros = int64_t;
using Nanos = int64_t;

inline constexpr Nanos kNanosPerMicro = 1'000;
inline constexpr Micros kMicrosPerSecond = 1'000'000;
inline constexpr Nanos kNanosPerSecond = 1'000'000'000;

struct CTimer {
    // For every timer and measurement.
    static Micros micros() { return static_cast<Micros>(platform::MonotonicMicros()); }
    // For pacing.
    static Nanos nanos() { return static_cast<Nanos>(platform::MonotonicNanos()); }
};

}  // namespace orx::udt
