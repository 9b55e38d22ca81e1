// The runtime's clocks. Any thread.
//
// The three coarse clocks count from start-up, move once a tick and wrap at 32 bits, the millisecond clock after 49.7
// days. So compare ages, never two readings: `VOS_Millis() - since >= limit`.
#pragma once

#include <cstdint>

namespace orx {

using Millis = uint32_t;
using Seconds = uint32_t;
using Ticks = uint32_t;

inline constexpr Millis kMillisPerTick = 10;
inline constexpr Ticks kTicksPerSecond = 100;

Millis VOS_Millis();
Seconds VOS_Seconds();
Ticks VOS_Ticks();

// Whether `now` is at or past `deadline`, both from one clock and less than half its range apart.
constexpr bool HasReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// The precise clock, from an arbitrary origin.
uint64_t VOS_GetMicroseconds();

// The tick count as the clock reads at this moment, on a thread that may not move the clocks. Dearer than VOS_Ticks.
Ticks VOS_ReadTicks();

// Moves the coarse clocks to the present. The dispatcher, or the tick while the dispatcher sleeps.
void VOS_UpdateTime();

bool SYS_Init(int phase);

}  // namespace orx
