// Time and waiting. Everything here may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace orx::platform {

// A clock that never goes back, from an arbitrary origin; the driven clock while one exists.
uint64_t MonotonicNanos();
inline uint64_t MonotonicMicros() { return MonotonicNanos() / 1000; }

// The system's own monotonic clock, which no test can drive.
uint64_t SystemNanos();

// Seconds since 1970.
uint32_t WallSeconds();

// Converts a counter reading without overflowing at any uptime.
constexpr uint64_t CounterToNanos(uint64_t counter, uint64_t countsPerSecond) {
    constexpr uint64_t kNanosPerSecond = 1'000'000'000;
    return counter / countsPerSecond * kNanosPerSecond + counter % countsPerSecond * kNanosPerSecond / countsPerSecond;
}

// While this exists, MonotonicNanos stands still and moves only by Advance. Waits still take real time.
class DrivenClock {
public:
    explicit DrivenClock(uint64_t startNanos = SystemNanos());
    ~DrivenClock();
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;

    void Advance(std::chrono::nanoseconds by);
};

// An auto-reset event: a Set releases one wait, at once or when it comes.
class Event {
public:
    Event();
    ~Event();

    void Set();
    void Wait();
    // False when the time ran out. As precise as the system allows, so it can pace packets.
    bool WaitFor(std::chrono::nanoseconds limit);

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

// Calls `onTick` on another thread once a period. The destructor waits for a call in progress.
class Ticker {
public:
    Ticker(std::chrono::milliseconds period, void (*onTick)());
    ~Ticker();

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace orx::platform
