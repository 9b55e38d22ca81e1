// Each slot of the wheel is a circular list threaded through the timer records, so starting and stopping take
// constant time and a slot never fills. The wheel keeps its own time, which falls behind the clock by every second
// of backlog that is dropped. It also lags the clock between the dispatcher's turns, which an idle dispatcher leaves
// out for a while, so a timer is started from the clock's tick and not from the wheel's.
#include "vos/os_timer.h"

#include "vos/os_int.h"
#include "vos/os_memory.h"
#include "vos/os_message.h"
#include "vos/os_watchdog.h"

namespace orx {
namespace {

constexpr uint32_t kWheelSlots = 100;
constexpr int32_t kNoGroup = -1;
constexpr Ticks kShortestGuardedTicks = 50;

static_assert(sizeof(TimerMessage) == 24);

struct Link {
    Link* previous;
    Link* next;

    void MakeEmptyList() { previous = next = this; }
    void Append(Link& member) {
        member = {previous, this};
        previous = previous->next = &member;
    }
    void Unlink() {
        previous->next = next;
        next->previous = previous;
    }
};

enum class TimerState : uint16_t { kFree, kStopped, kRunning };

struct TIMER_RECORD : Link {
    TimerState state;
    TimerMode mode;
    MID owner;
    Ticks length;
    Ticks startedAt;  // by the clock
    uint64_t due;     // by the wheel
    TIMER_CALLBACK callback;
    void* userData;
    void* parameter;
};

struct SecondTimer {
    MID owner;
    void (*callback)();
};

struct Timers {
    LOCK_NO lock = LOCK_NO::kNone;  // never held while a timer fires
    std::span<TIMER_RECORD> records;
    std::span<Link> wheel;
    uint64_t wheelTime = 0;
    Ticks wheelTick = 0;  // the clock's tick that wheelTime stands for
    uint32_t cursor = 0;

    std::span<SecondTimer> secondTimers;
    size_t secondTimerCount = 0;
    Ticks sinceSecond = 0;
};

PerRun<Timers> timers;

// Null after an assert line for a number out of range.
TIMER_RECORD* FindRecord(TimerNo timer, Where where = {}) {
    const auto index = static_cast<uint32_t>(timer);
    if (index < timers->records.size()) return &timers->records[index];
    VOS_Assert({kMidTimer, where});
    return nullptr;
}

TimerNo NumberOf(const TIMER_RECORD& record) { return static_cast<TimerNo>(&record - timers->records.data()); }

Link& SlotAt(uint64_t wheelTime) { return timers->wheel[wheelTime % kWheelSlots]; }

void Stop(TIMER_RECORD& record) {
    if (record.state != TimerState::kRunning) return;
    record.Unlink();
    record.state = TimerState::kStopped;
}

// Counts `length` from the clock's tick `now`, which may be ahead of the wheel, never behind it.
void Schedule(TIMER_RECORD& record, Ticks length, Ticks now) {
    Stop(record);
    const auto lead = static_cast<Ticks>(std::max(static_cast<int32_t>(now - timers->wheelTick), 0));
    record.state = TimerState::kRunning;
    record.length = length;
    record.startedAt = now;
    record.due = timers->wheelTime + lead + std::max<Ticks>(length, 1);
    SlotAt(record.due).Append(record);
}

// Starts count from the clock, so this only guards against a wheel that has got ahead of it.
bool IsFarTooEarly(const TIMER_RECORD& record) {
    return record.length >= kShortestGuardedTicks && VOS_Ticks() - record.startedAt < record.length * 4 / 5;
}

// Moves the timer on from the slot being served, and says whether it is to fire.
bool Expire(TIMER_RECORD& record) {
    if (record.due != timers->wheelTime) {
        record.Unlink();
        SlotAt(record.due).Append(record);
        return false;
    }
    if (record.mode == TimerMode::kPeriodic) {
        // The next round counts from this slot, so that a backlog does not make the rounds drift.
        Schedule(record, record.length, timers->wheelTick);
    } else if (IsFarTooEarly(record)) {
        Schedule(record, record.startedAt + record.length - VOS_Ticks(), VOS_Ticks());
        return false;
    } else {
        Stop(record);
    }
    return true;
}

void Fire(TimerNo timer, const TIMER_RECORD& record) {
    if (record.callback != nullptr) {
        WatchDog_Mark(record.owner);
        VOS_SurviveOutOfMemory(record.owner,
                               [&] { record.callback(kNoGroup, timer, record.userData, record.parameter); });
    } else if (!MSG_Post(kMidTimer, record.owner, kTimerMessageType,
                         TimerMessage{kNoGroup, timer, record.userData, record.parameter})) {
        VOS_Assert(kMidTimer);
    }
}

void TurnWheel() {
    // Timers that come to the slot while it is served land behind this mark.
    Link endOfTurn{};
    Link* slot = nullptr;
    {
        const LockGuard guard(timers->lock);
        slot = &SlotAt(++timers->wheelTime);
        ++timers->wheelTick;
        slot->Append(endOfTurn);
    }
    for (;;) {
        LockGuard guard(timers->lock);
        if (slot->next == &endOfTurn) return endOfTurn.Unlink();

        auto& record = static_cast<TIMER_RECORD&>(*slot->next);
        if (!Expire(record)) continue;
        const TIMER_RECORD expired = record;
        guard.Unlock();
        Fire(NumberOf(record), expired);
    }
}

void RunSecondTimers() {
    for (size_t index = 0; index < timers->secondTimerCount; ++index) {
        const auto [owner, callback] = timers->secondTimers[index];
        WatchDog_Mark(owner);
        VOS_SurviveOutOfMemory(owner, callback);
    }
}

bool CreateTables() {
    timers->lock = INT_CreateLock();
    timers->wheelTick = VOS_Ticks();
    timers->secondTimers = MEM_AllocTable<SecondTimer>(kMidTimer, MAX_MID_NUM, "Second Timer");
    timers->records = MEM_AllocTable<TIMER_RECORD>(kMidTimer, VOS_Config().relativeTimers, "Relative and Group Timer");
    timers->wheel = MEM_AllocTable<Link>(kMidTimer, kWheelSlots, "Relative Timer Head");
    for (Link& slot : timers->wheel) slot.MakeEmptyList();
    return timers->lock != LOCK_NO::kNone && !timers->secondTimers.empty() && !timers->records.empty() &&
           !timers->wheel.empty();
}

}  // namespace

TimerNo TIMER_Create(MID mid, TIMER_CALLBACK callback) {
    const LockGuard guard(timers->lock);
    for (size_t tried = 0; mid < MAX_MID_NUM && tried < timers->records.size(); ++tried) {
        TIMER_RECORD& record = timers->records[timers->cursor];
        timers->cursor = (timers->cursor + 1) % timers->records.size();
        if (record.state != TimerState::kFree) continue;
        record.state = TimerState::kStopped;
        record.owner = mid;
        record.callback = callback;
        return NumberOf(record);
    }
    VOS_Assert(kMidTimer);
    return TimerNo::kNone;
}

bool TIMER_Start(TimerNo timer, Millis length, TimerMode mode, void* userData, void* parameter) {
    const LockGuard guard(timers->lock);
    TIMER_RECORD* record = FindRecord(timer);
    if (record == nullptr) return false;
    if (record->state == TimerState::kFree) return VOS_Assert(kMidTimer);
    const bool outside = VOS_IsOutsideDispatcher();
    if (outside) {
        VOS_Assert(kMidTimer, "wMid:%d:%s, tiemrLength:%d, timerMode:%d", record->owner, VOS_GetMidName(record->owner),
                   length, static_cast<int>(mode));
    }
    record->mode = mode;
    record->userData = userData;
    record->parameter = parameter;
    // The clocks move with the dispatcher's passes, and with the tick only while it sleeps: a handler that runs long
    // leaves them behind, so another thread reads the clock itself.
    Schedule(*record, length / kMillisPerTick, outside ? VOS_ReadTicks() : VOS_Ticks());
    return true;
}

bool TIMER_Stop(TimerNo timer) {
    const LockGuard guard(timers->lock);
    TIMER_RECORD* record = FindRecord(timer);
    if (record == nullptr) return false;
    Stop(*record);
    return true;
}

bool TIMER_IsRunning(TimerNo timer) {
    const LockGuard guard(timers->lock);
    const TIMER_RECORD* record = FindRecord(timer);
    return record != nullptr && record->state == TimerState::kRunning;
}

bool TIMER_Delete(TimerNo timer) {
    const LockGuard guard(timers->lock);
    TIMER_RECORD* record = FindRecord(timer);
    if (record == nullptr) return false;
    Stop(*record);
    *record = {};
    return true;
}

bool TIMER_AddSecondTimer(MID mid, void (*callback)()) {
    if (mid >= MAX_MID_NUM || callback == nullptr || timers->secondTimerCount == timers->secondTimers.size()) {
        return VOS_Assert(kMidTimer);
    }
    timers->secondTimers[timers->secondTimerCount++] = {mid, callback};
    return true;
}

void TIMER_SetWheelToClock() {
    const LockGuard guard(timers->lock);
    VOS_UpdateTime();
    timers->wheelTick = VOS_Ticks();
}

void TIMER_ProcessTicks(Ticks elapsed) {
    const Ticks turns = elapsed % kTicksPerSecond;
    {
        // A dropped backlog is forgotten: the wheel goes on from the clock, less the turns it is about to make. This
        // comes before the second timers, which start timers of their own.
        const LockGuard guard(timers->lock);
        timers->wheelTick = VOS_Ticks() - turns;
    }
    timers->sinceSecond += elapsed;
    if (timers->sinceSecond >= 2 * kTicksPerSecond)
        VOS_Assert(kMidTimer, "[%u][%u]\n", timers->sinceSecond, VOS_Ticks());
    if (timers->sinceSecond >= kTicksPerSecond) {
        timers->sinceSecond %= kTicksPerSecond;
        RunSecondTimers();
    }
    for (Ticks left = turns; left > 0; --left) TurnWheel();
}

bool TIMER_HasWorkWithin(Ticks elapsed) {
    if (timers->sinceSecond + elapsed >= kTicksPerSecond) return true;
    const LockGuard guard(timers->lock);
    for (Ticks ahead = 1; ahead <= elapsed; ++ahead) {
        if (const Link& slot = SlotAt(timers->wheelTime + ahead); slot.next != &slot) return true;
    }
    return false;
}

bool TIMER_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: timers.Create(); return true;
        case kPhaseEstimate:
            MEM_Plan(MAX_MID_NUM * sizeof(SecondTimer));
            MEM_Plan(VOS_Config().relativeTimers * sizeof(TIMER_RECORD));
            MEM_Plan(kWheelSlots * sizeof(Link));
            return true;
        case kPhaseRuntime: return CreateTables();
        default: return true;
    }
}

}  // namespace orx
