// A runtime for one test, with the test's thread as its dispatcher and a clock that moves only when told to.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "vos/os_message.h"
#include "vos/os_root.h"
#include "vos/os_timer.h"

namespace orx::test {

// Lets the other threads run for a moment.
void Pause();
// Lets the other threads run until `done` holds or, in real time, `limit` has passed; whether it holds.
bool WaitReally(
    std::chrono::milliseconds limit, const std::function<bool()>& done = [] { return false; });

// Collects what the library prints while it exists. The text is shown if the test fails, and always when the
// environment variable ORX_TEST_LOG is set.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();

    std::string Text() const;
    size_t Count(std::string_view part) const;
    bool Has(std::string_view part) const { return Count(part) > 0; }
    size_t Asserts() const { return Count("ASSERT["); }
    void Clear();
    // Hands each text to `watch` first, on the thread that prints it, until this ends; null ends that sooner. The watch
    // may hold that thread.
    void Watch(void (*watch)(const char* text));
};

// Holds every free message block while it exists, so that no message can be made.
class HeldMessageBlocks {
public:
    HeldMessageBlocks();
    HeldMessageBlocks(const HeldMessageBlocks&) = delete;
    HeldMessageBlocks& operator=(const HeldMessageBlocks&) = delete;
    ~HeldMessageBlocks();

private:
    std::vector<void*> blocks_;
};

// What a test can make the runtime run out of.
enum class Scarce { kConnectionBlocks, kRecordBlocks, kTimers, kMessageBlocks };

// Holds all that is free of one scarce thing while it exists.
class Hoard {
public:
    explicit Hoard(Scarce what);
    Hoard(const Hoard&) = delete;
    Hoard& operator=(const Hoard&) = delete;
    ~Hoard();

private:
    std::vector<void*> blocks_;
    std::vector<TimerNo> timers_;
    std::optional<HeldMessageBlocks> messages_;
};

struct Module {
    MID mid;
    PhaseFunction onPhase;
    MessageHandler onMessage = nullptr;
};

struct RuntimeOptions {
    bool drivenClock = true;
    uint64_t clockStartMillis = 0;
    uint32_t packetBlocks = 35000;
    uint32_t quota = 21000;  // each given module's share of the ring
};

class TestRuntime {
public:
    // Starts the runtime with these modules beside its own. Check Started() where start-up may fail.
    explicit TestRuntime(const std::vector<Module>& modules = {}, RuntimeOptions options = {});
    ~TestRuntime();

    bool Started() const { return started_; }

    // Handles everything in the ring.
    void Pump() { VOS_RunPass(); }

    // Moves the driven clock tick by tick, firing timers and handling messages on the way.
    void Advance(std::chrono::milliseconds by);
    // Moves it in one step, as after a suspension.
    void Jump(std::chrono::milliseconds by);

    // Pumps until `done`, for work on other threads; false after `limit` of real time. The driven clock stands still.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

    CapturedLog log;

private:
    std::optional<platform::DrivenClock> clock_;
    bool started_ = false;
};

}  // namespace orx::test
