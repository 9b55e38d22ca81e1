// Relative timers on a wheel of 10 ms ticks, and the once-a-second callbacks. All of them fire on the dispatcher,
// and they are meant to be handled there (or during start-up). A start from another thread writes an assert line, so
// modules send such work to themselves, but it is sound: the length counts from the start, however long the
// dispatcher has slept or been busy, but for the whole seconds of a backlog that it drops, which make every timer
// late alike. A stop from another thread does not hold back a firing that has begun.
#pragma once

#include <cstdint>

#include "mid.h"
#include "vos/os_clock.h"

namespace orx {

enum class TimerNo : int32_t { kNone = -1 };
enum class TimerMode : uint16_t { kPeriodic = 2, kOnce = 3 };

// `group` is always -1. May create, start, stop and delete any timer, its own included.
using TIMER_CALLBACK = void (*)(int32_t group, TimerNo index, void* userData, void* parameter);

// The body of the message from kMidTimer that a timer without callback sends to its owner.
inline constexpr uint16_t kTimerMessageType = 0;
struct TimerMessage {
    int32_t group;
    TimerNo index;
    alignas(8) void* userData;
    alignas(8) void* parameter;
};

// A stopped timer; kNone after an assert line when all are in use. From the tables phase on.
TimerNo TIMER_Create(MID mid, TIMER_CALLBACK callback);
// Restarts a timer that is running. Fires it `length` after this call at the soonest, to the tick.
bool TIMER_Start(TimerNo timer, Millis length, TimerMode mode, void* userData = nullptr, void* parameter = nullptr);
bool TIMER_Stop(TimerNo timer);
bool TIMER_IsRunning(TimerNo timer);
bool TIMER_Delete(TimerNo timer);

// Calls `callback` once a second until the teardown, in the order of registration. From the tables phase on.
bool TIMER_AddSecondTimer(MID mid, void (*callback)());

// Fires what is due. Whole seconds of a backlog are dropped, not caught up. For the dispatcher's loop.
void TIMER_ProcessTicks(Ticks elapsed);
// Reads the clocks and sets the wheel to them, under the lock that a start takes, so that no start falls between the
// two. For the dispatcher's loop as it begins: however long the start-up took, the wheel goes on from there.
void TIMER_SetWheelToClock();
// False when TIMER_ProcessTicks(elapsed) would fire nothing. Any thread, while the dispatcher sleeps.
bool TIMER_HasWorkWithin(Ticks elapsed);

bool TIMER_Init(int phase);

}  // namespace orx
