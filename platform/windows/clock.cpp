#include "platform/clock.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <system_error>

namespace orx::platform {
namespace {

[[noreturn]] void ThrowLastError() {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
}

// An ordinary timer is only as fine as the system tick, 15.6 ms by default; Windows 10 added a finer kind.
HANDLE CreatePreciseTimer() {
    constexpr DWORD kHighResolution = 2;
    const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
    return timer != nullptr ? timer : CreateWaitableTimerW(nullptr, FALSE, nullptr);
}

}  // namespace

uint64_t SystemNanos() {
    static const uint64_t countsPerSecond = [] {
        LARGE_INTEGER frequency{};
        return QueryPerformanceFrequency(&frequency) ? static_cast<uint64_t>(frequency.QuadPart) : 0;
    }();
    LARGE_INTEGER counter{};
    if (countsPerSecond == 0 || !QueryPerformanceCounter(&counter)) return CounterToNanos(GetTickCount64(), 1000);
    return CounterToNanos(static_cast<uint64_t>(counter.QuadPart), countsPerSecond);
}

struct Event::Native {
    Native() : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)), timer(CreatePreciseTimer()) {}
    ~Native() {
        for (const HANDLE handle : {event, timer}) {
            if (handle != nullptr) CloseHandle(handle);
        }
    }

    const HANDLE event;
    const HANDLE timer;
};

Event::Event() : native_(std::make_unique<Native>()) {
    if (native_->event == nullptr || native_->timer == nullptr) ThrowLastError();
}

Event::~Event() = default;

void Event::Set() { SetEvent(native_->event); }

void Event::Wait() { WaitForSingleObject(native_->event, INFINITE); }

bool Event::WaitFor(std::chrono::nanoseconds limit) {
    if (limit.count() <= 0) return WaitForSingleObject(native_->event, 0) == WAIT_OBJECT_0;

    LARGE_INTEGER due{};
    due.QuadPart = -std::max<LONGLONG>(limit.count() / 100, 1);  // negative: relative, in units of 100 ns
    SetWaitableTimer(native_->timer, &due, 0, nullptr, nullptr, FALSE);

    // The timer serves one waiter; the coarse limit ends the wait of any other.
    const auto coarseMs = std::chrono::ceil<std::chrono::milliseconds>(limit).count() + 1;
    const HANDLE handles[] = {native_->event, native_->timer};
    const DWORD waitMs = static_cast<DWORD>(std::min<int64_t>(coarseMs, INFINITE - 1));
    return WaitForMultipleObjects(2, handles, FALSE, waitMs) == WAIT_OBJECT_0;
}

// While the tick runs the system's timers are made finer: at their default of 15.6 ms every third tick would be lost.
struct Ticker::Native {
    static constexpr UINT kResolutionMillis = 1;

    Native() { timeBeginPeriod(kResolutionMillis); }
    ~Native() { timeEndPeriod(kResolutionMillis); }

    void (*onTick)() = nullptr;
    HANDLE timer = nullptr;

    static void CALLBACK Fire(void* self, BOOLEAN /*timerFired*/) { static_cast<Native*>(self)->onTick(); }
};

Ticker::Ticker(std::chrono::milliseconds period, void (*onTick)()) : native_(std::make_unique<Native>()) {
    native_->onTick = onTick;
    if (!CreateTimerQueueTimer(&native_->timer, nullptr, Native::Fire, native_.get(), 0,
                               static_cast<DWORD>(period.count()), WT_EXECUTEDEFAULT)) {
        ThrowLastError();
    }
}

Ticker::~Ticker() { DeleteTimerQueueTimer(nullptr, native_->timer, INVALID_HANDLE_VALUE); }

}  // namespace orx::platform
