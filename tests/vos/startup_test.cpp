#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "support/vos/test_runtime.h"
#include "vos/os_int.h"
#include "vos/os_memory.h"
#include "vos/os_task.h"

namespace orx {
namespace {

TEST(Startup, StopsAtTheFirstFailingPhaseAndTheTeardownJoinsItsThreads) {
    static int lastOfLower, lastOfHigher;
    static std::atomic<bool> threadEnded;
    static platform::Event stop;
    threadEnded = false;
    {
        const test::TestRuntime runtime({
            {kMidQproxy,
             [](int phase) {
                 lastOfLower = phase;
                 if (phase != kPhaseTables) return true;
                 return TASK_StartThread([] { stop.Wait(), threadEnded = true; }, [] { stop.Set(); });
             }},
            {kMidEeap, [](int phase) { return phase != kPhaseModules; }},
            {kMidEetb, [](int phase) { return lastOfHigher = phase, true; }},
        });
        EXPECT_FALSE(runtime.Started());
        EXPECT_TRUE(runtime.log.Has("\r\n MID:026 Phase 8 init fail!\r\n"));
        EXPECT_EQ(lastOfLower, 8);
        EXPECT_EQ(lastOfHigher, 7);
        EXPECT_FALSE(threadEnded);
    }
    EXPECT_TRUE(threadEnded);
}

namespace held {
platform::Event prompt, first, last;
std::atomic<int> ended;

// Two tasks that do not end when stopped, around one that does.
bool StartTasks(int phase) {
    using namespace std::chrono_literals;
    if (phase != kPhaseThreads) return true;
    return TASK_StartThread([] { first.Wait(), ++ended; }, [] {}, TaskStopLimit{kMidQtcp, 20ms}) &&
           TASK_StartThread([] { prompt.Wait(); }, [] { prompt.Set(); }, TaskStopLimit{kMidEeap, 10s}) &&
           TASK_StartThread([] { last.Wait(), ++ended; }, [] {}, TaskStopLimit{kMidQudt, 20ms});
}
}  // namespace held

// The task that is joined first must not keep the other from being reported.
TEST(Startup, TheTeardownReportsOnceEachTaskThatOutlivesItsLimitAndStillWaitsForIt) {
    using namespace std::chrono_literals;
    held::ended = 0;
    std::optional<test::TestRuntime> runtime(std::in_place, std::vector<test::Module>{{kMidQproxy, held::StartTasks}});
    ASSERT_TRUE(runtime->Started());

    const test::CapturedLog& log = runtime->log;
    size_t asserts = 0;
    std::thread releaser([&] {
        const bool bothReported = test::WaitReally(10s, [&] { return log.Has("ASSERT[40:") && log.Has("ASSERT[41:"); });
        std::this_thread::sleep_for(100ms);  // for a second report, which must not come
        asserts = log.Asserts();
        EXPECT_TRUE(bothReported);
        held::first.Set();
        held::last.Set();
    });
    runtime.reset();
    releaser.join();
    EXPECT_EQ(held::ended, 2);
    EXPECT_EQ(asserts, 2U);
}

TEST(Startup, FailsCleanlyWithoutMemoryForThePool) {
    const test::TestRuntime runtime({{kMidEeap, [](int) {
                                          VOS_Config().allocateZeroed = [](size_t) -> void* { return nullptr; };
                                          return true;
                                      }}});
    EXPECT_FALSE(runtime.Started());
    EXPECT_TRUE(runtime.log.Has("MID:memory<003> Phase 3 init fail!"));
}

TEST(MemoryPool, GivesWhatWasPlannedAndNoMore) {
    const test::TestRuntime runtime({{kMidEeap, [](int phase) {
                                          if (phase == kPhaseEstimate) MEM_Plan(1004);
                                          return true;
                                      }}});
    EXPECT_EQ(MEM_Alloc(kMidEeap, 1005, "too much"), nullptr);
    EXPECT_NE(MEM_Alloc(kMidEeap, 1004, "a description of forty characters......."), nullptr);
    EXPECT_EQ(MEM_Alloc(kMidEeap, 1, "unplanned"), nullptr);
    MEM_PrintTable();
    EXPECT_TRUE(runtime.log.Has("26[026]      1004[0x3ec]        a description of forty characters.\n"));
}

TEST(Locks, TheTableEndsAt592AndAMissingLockIsIgnored) {
    const test::TestRuntime runtime;
    LOCK_NO last = LOCK_NO::kNone;
    for (LOCK_NO next; (next = INT_CreateLock()) != LOCK_NO::kNone;) last = next;
    EXPECT_EQ(last, LOCK_NO{591});
    const LockGuard outer(last), again(last), missing(LOCK_NO{592});
}

TEST(Print, CutsLongLinesAndSwitchesSilenceAllButTheAssertLine) {
    test::TestRuntime runtime;
    runtime.log.Clear();
    VOS_Print("%s", std::string(3000, 'x').c_str());
    EXPECT_EQ(runtime.log.Text().size(), 2047U);

    runtime.log.Clear();
    VOS_SetPrintSwitch(kMidEeap, false);
    VOS_Log(kMidEeap, "hidden");
    VOS_Assert({kMidEeap, {"file.cpp", 12}}, "hidden");
    VOS_Log(kMidEetb, "%s %llu", VOS_GetMidName(MID{60}), 1ULL << 40);
    EXPECT_EQ(runtime.log.Text(), "ASSERT[26:file.cpp:12]\nno-defined<60> 1099511627776");
}

TEST(Bytes, TheFirstAccessThatDoesNotFitFailsForGood) {
    uint8_t buffer[7] = {};
    ByteWriter out(buffer);
    EXPECT_TRUE(out.U16(0x0102).U32Be(0x03040506).Ok());
    EXPECT_FALSE(out.U16(0xFFFF).U8(0xFF).Ok());
    EXPECT_EQ(std::vector(buffer, buffer + 7), (std::vector<uint8_t>{2, 1, 3, 4, 5, 6, 0}));

    ByteReader in(buffer);
    EXPECT_EQ(in.U16Be(), 0x0201);
    EXPECT_TRUE(in.Take(SIZE_MAX).empty());
    EXPECT_EQ(in.U8(), 0);
    EXPECT_FALSE(in.Ok());
    EXPECT_FALSE(ByteReader(buffer, 8).Ok());
}

}  // namespace
}  // namespace orx
