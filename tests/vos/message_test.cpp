#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/vos/test_runtime.h"
#include "vos/os_timer.h"
#include "vos/os_watchdog.h"

namespace orx {
namespace {

using namespace std::chrono_literals;

constexpr MID kReceiver = kMidEeap;

std::function<void(MsgPtr&)> onMessage;

std::vector<test::Module> Receiver(std::function<void(MsgPtr&)> handler) {
    onMessage = std::move(handler);
    return {{kReceiver, nullptr, [](MsgPtr& message) {
                 onMessage(message);
                 return true;
             }}};
}

uint32_t BlocksOut() { return BLOCK_CountUsed(BlockType::kMessage); }

TEST(Messages, ManySendersLoseAndRepeatNothingAndKeepTheirOrder) {
    constexpr uint32_t kSenders = 6, kEach = 20000;
    struct Numbered {
        uint32_t sender, number;
    };
    std::array<std::atomic<uint32_t>, kSenders> handled{};
    uint32_t total = 0, outOfOrder = 0;
    const test::TestRuntime runtime(Receiver([&](MsgPtr& message) {
                                        const auto [sender, number] = message->Body<Numbered>();
                                        outOfOrder += handled[sender]++ != number;
                                        if (++total == kSenders * kEach) VOS_StopDispatcher();
                                    }),
                                    {.drivenClock = false});
    {
        std::vector<std::jthread> senders;
        for (uint32_t sender = 0; sender < kSenders; ++sender) {
            senders.emplace_back([&, sender] {
                for (uint32_t number = 0; number < kEach; ++number) {
                    while (number - handled[sender] > 2000) std::this_thread::yield();
                    EXPECT_TRUE(MSG_Post(kMidTun, kReceiver, 2, Numbered{sender, number}));
                }
            });
        }
        VOS_MainLoop();
    }
    EXPECT_EQ(outOfOrder, 0U);
    EXPECT_EQ(MSG_CountQueued(kReceiver), 0U);
}

TEST(Messages, AFullRingRefusesAndLeaksNoBlock) {
    test::TestRuntime runtime(Receiver([](MsgPtr&) {}), {.quota = 10});
    uint32_t sent = 0;
    while (MSG_Post(kMidTun, kReceiver, 2, sent)) ++sent;

    // Every other module adds 128 slots, and one slot stays empty.
    EXPECT_EQ(sent, 54 * 128 + 10 - 1);
    EXPECT_EQ(BlocksOut(), sent);
    runtime.Pump();
    EXPECT_EQ(BlocksOut(), 0U);
}

TEST(Messages, WhatABodyOwnsIsReleasedHoweverTheMessageEnds) {
    const auto owned = std::make_shared<int>();
    {
        MsgPtr kept;
        test::TestRuntime runtime(Receiver([&](MsgPtr& message) { kept = std::move(message); }));
        EXPECT_FALSE(MSG_Post(kMidTun, MAX_MID_NUM, 2, owned));
        EXPECT_TRUE(MSG_Post(kMidTun, kMidMcast, 2, owned));
        EXPECT_TRUE(MSG_Post(kMidTun, kReceiver, 2, owned, AsBytes("tail")));
        runtime.Pump();
        EXPECT_EQ(owned.use_count(), 2);
        EXPECT_EQ(AsText(kept->DataBehind<std::shared_ptr<int>>()), "tail");
        EXPECT_TRUE(MSG_Send(std::move(kept)));
    }
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(Messages, TimersFireAndAStopIsHeardBehindAnEndlessBacklog) {
    const test::TestRuntime runtime(Receiver([](MsgPtr& message) { MSG_Send(std::move(message)); }),
                                    {.drivenClock = false});
    MSG_Post(kMidTun, kReceiver, 2, 0);
    TIMER_Start(TIMER_Create(kReceiver, [](int32_t, TimerNo, void*, void*) { VOS_StopDispatcher(); }), 30,
                TimerMode::kOnce);
    VOS_MainLoop();
    EXPECT_EQ(MSG_CountQueued(kReceiver), 1U);
}

TEST(Messages, AnIdleDispatcherSleepsThroughEmptyTicksButNotThroughATimer) {
    test::TestRuntime runtime(Receiver([](MsgPtr&) {}), {.drivenClock = false});
    runtime.Pump();
    VOS_TakePassCount();
    TIMER_Start(TIMER_Create(kReceiver, [](int32_t, TimerNo, void*, void*) { VOS_StopDispatcher(); }), 300,
                TimerMode::kOnce);
    VOS_MainLoop();
    EXPECT_LT(VOS_TakePassCount(), 15U);
}

TEST(Messages, AHandlerThatRunsOutOfMemoryCostsOnlyItsMessage) {
    int calls = 0;
    test::TestRuntime runtime(Receiver([&](MsgPtr&) {
        if (++calls == 1) throw std::bad_alloc();
    }));
    MSG_Post(kMidTun, kReceiver, 2, 0);
    MSG_Post(kMidTun, kReceiver, 2, 0);
    runtime.Pump();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(runtime.log.Asserts(), 1U);
    EXPECT_EQ(BlocksOut(), 0U);
}

TEST(Watchdog, NamesTheMessageInWhoseHandlerTheDispatcherStalls) {
    test::TestRuntime runtime(Receiver([](MsgPtr&) {
        WatchDog_Check();
        WatchDog_Check();
    }));
    for (int idlePasses = 0; idlePasses < 3; ++idlePasses) {
        runtime.Pump();
        WatchDog_Check();
    }
    EXPECT_EQ(runtime.log.Asserts(), 0U);

    MSG_Post(kMidSafe, kReceiver, 2, uint32_t{0});
    runtime.Pump();
    EXPECT_EQ(runtime.log.Count("System task has been dead!!!!!!!! F=[safe<010>],T=[026],L=4,LWIP=0.[<026,"), 1U);
}

}  // namespace
}  // namespace orx
