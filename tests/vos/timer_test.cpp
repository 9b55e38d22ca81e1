#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

#include "support/vos/test_runtime.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

using namespace std::chrono_literals;
using Times = std::vector<Millis>;

// A timer that notes when it fires, counted from its own construction.
struct Probe {
    void Start(Millis length, TimerMode mode) { ASSERT_TRUE(TIMER_Start(timer, length, mode, this)); }

    static void Fire(int32_t, TimerNo, void* self, void*) {
        auto& probe = *static_cast<Probe*>(self);
        probe.fired.push_back(VOS_Millis() - probe.origin);
        probe.then();
    }

    TimerNo timer = TIMER_Create(kMidEeap, Fire);
    Millis origin = VOS_Millis();
    Times fired;
    std::function<void()> then = [] {};
};

TEST(Timers, FireOnTimeAlsoAcrossTheWrapOfEitherClock) {
    const struct {
        Millis length;
        TimerMode mode;
        Times fired;
    } cases[] = {
        {0, TimerMode::kOnce, {10}},
        {1500, TimerMode::kOnce, {1500}},
        {1000, TimerMode::kPeriodic, {1000, 2000, 3000}},
        {1250, TimerMode::kPeriodic, {1250, 2500}},
    };
    for (const uint64_t start : {uint64_t{0}, (uint64_t{1} << 32) - 1206, (uint64_t{10} << 32) - 1200}) {
        for (const auto& [length, mode, fired] : cases) {
            test::TestRuntime runtime({}, {.clockStartMillis = start});
            Probe probe;
            probe.Start(length, mode);
            runtime.Advance(3s);
            EXPECT_EQ(probe.fired, fired) << length << " ms from " << start;
            EXPECT_EQ(TIMER_IsRunning(probe.timer), mode == TimerMode::kPeriodic);
            EXPECT_EQ(runtime.log.Asserts(), 0U);
        }
    }
}

TEST(Timers, ACallbackMayRestartItselfAndDeleteItsNeighbours) {
    test::TestRuntime runtime;
    Probe first, second, third;
    first.then = [&] {
        TIMER_Delete(second.timer);
        first.Start(1000, TimerMode::kOnce);
    };
    third.then = [&] { TIMER_Delete(third.timer); };
    for (Probe* probe : {&first, &second, &third}) probe->Start(200, TimerMode::kPeriodic);
    runtime.Advance(2500ms);
    EXPECT_EQ(first.fired, (Times{200, 1200, 2200}));
    EXPECT_EQ(second.fired, Times{});
    EXPECT_EQ(third.fired, Times{200});
}

TEST(Timers, WholeSecondsOfBacklogAreDropped) {
    static int seconds;
    seconds = 0;
    test::TestRuntime runtime;
    TIMER_AddSecondTimer(kMidEeap, [] { ++seconds; });
    Probe probe;
    probe.Start(500, TimerMode::kOnce);
    runtime.Jump(40s);
    EXPECT_EQ(seconds, 1);
    runtime.Advance(1s);
    EXPECT_EQ(seconds, 2);
    EXPECT_EQ(probe.fired, Times{40500});
}

TEST(Timers, OneStartedWhileTheWheelCatchesUpStillWaitsItsTime) {
    for (const Millis length : {500, 200}) {
        test::TestRuntime runtime;
        Probe starter, late;
        starter.then = [&] { late.Start(length, TimerMode::kOnce); };
        starter.Start(10, TimerMode::kOnce);
        runtime.Jump(300ms);
        runtime.Advance(1s);
        EXPECT_EQ(late.fired, Times{300 + length});
    }
}

TEST(Timers, OneStartedByASecondTimerAfterAStallWaitsOnlyItsOwnTime) {
    static Probe* toStart;
    for (const std::chrono::milliseconds stall : {1500ms, 2500ms, 40000ms}) {
        test::TestRuntime runtime;
        Probe late;
        toStart = &late;
        TIMER_AddSecondTimer(kMidEeap, [] {
            if (toStart != nullptr) std::exchange(toStart, nullptr)->Start(500, TimerMode::kOnce);
        });
        runtime.Jump(stall);
        runtime.Advance(1s);
        EXPECT_EQ(late.fired, Times{static_cast<Millis>(stall.count()) + 500}) << stall;
    }
}

TEST(Timers, OneStartedFromAnotherThreadWaitsItsTimeHoweverLongTheDispatcherWasAway) {
    // While the clock moves on, the dispatcher sleeps through ticks with nothing to do, is held in a handler, or is
    // held as its loop begins, in the first line that the loop logs.
    enum class Dispatcher { kAsleep, kInAHandler, kBeginningItsLoop };
    constexpr const char* kNames[] = {"asleep", "in a handler", "beginning its loop"};
    static std::atomic<Dispatcher> away;
    static std::atomic<bool> reached, released;
    static std::atomic<int> firings;
    static std::atomic<uint64_t> firedAt;
    static constexpr auto holdUntilReleased = [] {
        reached = true;
        test::WaitReally(10s, [] { return released.load(); });
    };
    // Its message tells that the dispatcher's loop has begun.
    const test::Module holder{kMidEeap, nullptr, [](MsgPtr&) {
                                  if (away == Dispatcher::kInAHandler) holdUntilReleased();
                                  if (away == Dispatcher::kAsleep) reached = true;
                                  return true;
                              }};
    // Before it began, the host may have taken its time.
    const struct {
        Dispatcher dispatcher;
        std::chrono::milliseconds startUp;
    } cases[] = {{Dispatcher::kAsleep, 0ms},
                 {Dispatcher::kInAHandler, 0ms},
                 {Dispatcher::kAsleep, 5s},
                 {Dispatcher::kBeginningItsLoop, 5s}};
    for (const auto& [dispatcher, startUp] : cases) {
        for (const uint64_t start : {uint64_t{0}, (uint64_t{1} << 32) - 306, (uint64_t{10} << 32) - 300}) {
            away = dispatcher;
            reached = released = false;
            firings = 0;
            firedAt = 0;
            platform::DrivenClock clock;
            test::TestRuntime runtime({holder}, {.drivenClock = false, .clockStartMillis = start});
            runtime.log.Watch([](const char* text) {
                if (away == Dispatcher::kBeginningItsLoop && !reached &&
                    std::string_view(text).starts_with("no.  mid."))
                    holdUntilReleased();
            });
            const TimerNo timer = TIMER_Create(kMidEeap, [](int32_t, TimerNo, void*, void*) {
                firedAt = platform::MonotonicNanos();
                ++firings;
            });
            clock.Advance(startUp);
            uint64_t startedAt = 0;
            int firingsTooSoon = -1;
            std::jthread starter([&] {
                test::WaitReally(10s, [] { return reached.load(); });
                if (dispatcher == Dispatcher::kAsleep) test::WaitReally(50ms);
                clock.Advance(150ms);
                test::WaitReally(50ms);
                startedAt = platform::MonotonicNanos();
                TIMER_Start(timer, 200, TimerMode::kOnce);
                released = true;
                // Enough for the dispatcher to wake and turn the wheel, but short of the timer's length.
                clock.Advance(190ms);
                test::WaitReally(100ms);
                firingsTooSoon = firings;
                clock.Advance(10ms);
                test::WaitReally(10s, [] { return firings > 0; });
                clock.Advance(1s);
                test::WaitReally(100ms);
                VOS_StopDispatcher();
            });
            MSG_Post(kMidTun, kMidEeap, kDefaultMessageType, 0);
            VOS_MainLoop();
            starter.join();
            const auto context = testing::Message()
                                 << kNames[static_cast<int>(dispatcher)] << " after " << startUp << " from " << start;
            EXPECT_EQ(firingsTooSoon, 0) << context;
            EXPECT_EQ(firings, 1) << context;
            EXPECT_EQ(std::chrono::nanoseconds(firedAt - startedAt), 200ms) << context;
            EXPECT_TRUE(runtime.log.Has("tiemrLength:200, timerMode:3")) << context;
        }
    }
}

TEST(Timers, WithoutCallbackTheOwnerGetsAMessage) {
    static TimerMessage received;
    test::TestRuntime runtime({{kMidEeap, nullptr, [](MsgPtr& message) {
                                    EXPECT_EQ(message->FromMid, kMidTimer);
                                    received = message->Body<TimerMessage>();
                                    return true;
                                }}});
    const TimerNo timer = TIMER_Create(kMidEeap, nullptr);
    TIMER_Start(timer, 50, TimerMode::kOnce, &runtime, &received);
    runtime.Advance(50ms);
    EXPECT_EQ(std::tuple(received.group, received.index, received.userData, received.parameter),
              std::tuple(-1, timer, &runtime, &received));
}

TEST(Clock, CounterConversionSurvivesYearsOfUptime) {
    constexpr uint64_t kTenYearsSeconds = 315'360'000, kFrequency = 3'000'000'000;
    EXPECT_EQ(platform::CounterToNanos(kTenYearsSeconds * kFrequency + kFrequency / 2, kFrequency),
              kTenYearsSeconds * 1'000'000'000 + 500'000'000);
}

}  // namespace
}  // namespace orx
