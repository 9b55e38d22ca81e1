#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/vos/test_runtime.h"
#include "vos/cb_table.h"

namespace orx {
namespace {

using namespace std::chrono_literals;

constexpr BlockType kSmall = BlockType::kSmallRecord;

TEST(Blocks, APoolHandsOutItsReservationsAndThenFallsBackOnTheNextClass) {
    const test::TestRuntime runtime({}, {.packetBlocks = 10});
    std::vector<MsgPtr> held;
    while (MsgPtr message = MSG_Alloc(kMidTun, 1500)) held.push_back(std::move(message));
    EXPECT_EQ(held.size(), 10U + 64U);
    EXPECT_TRUE(runtime.log.Has("---->(2)[044,0,1512,"));
    EXPECT_TRUE(MSG_Alloc(kMidTun, 60));

    held.clear();
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kMessage), 0U);
}

TEST(Blocks, OnlyTheOccupierFreesAndOnlyOnce) {
    const test::TestRuntime runtime;
    void* block = BLOCK_Alloc(kMidQvrp, kSmall, 44);
    void* other = BLOCK_Alloc(kMidQvrp, kSmall, 44);
    ASSERT_TRUE(BLOCK_SetOccupy(kMidQvrp, block, 7));
    EXPECT_TRUE(BLOCK_Free(block));
    EXPECT_FALSE(Block_UnlockAndFree(kMidQvtp, block, 7));
    EXPECT_FALSE(Block_UnlockAndFree(kMidQvrp, block, 8));
    EXPECT_EQ(BLOCK_CountUsed(kSmall), 2U);

    EXPECT_TRUE(Block_UnlockAndFree(kMidQvrp, block, 7));
    EXPECT_TRUE(BLOCK_Free(block));
    EXPECT_FALSE(BLOCK_SetOccupy(kMidQvrp, block, 7));
    EXPECT_EQ(BLOCK_CountUsed(kSmall), 1U);
    EXPECT_EQ(BLOCK_Alloc(kMidQvrp, kSmall, 44), block);
    EXPECT_NE(BLOCK_Alloc(kMidQvrp, kSmall, 44), other);
}

std::atomic<int> finalized;

TEST(Blocks, ASecondFreeIsReportedAndLeavesThePoolWhole) {
    const test::TestRuntime runtime;
    void* block = BLOCK_Alloc(kMidQvrp, kSmall, 44);
    ASSERT_TRUE(BLOCK_Free(block));
    EXPECT_EQ(runtime.log.Asserts(), 0U);

    EXPECT_TRUE(BLOCK_Free(block));
    EXPECT_EQ(runtime.log.Asserts(), 1U);
    EXPECT_TRUE(runtime.log.Has("\r\nBLOCK_Free: type=2, No=0. state=0, lstate=0, mid=55, "));
    EXPECT_EQ(BLOCK_CountUsed(kSmall), 0U);
    // Had the block gone back twice, it would now be handed out twice.
    EXPECT_NE(BLOCK_Alloc(kMidQvrp, kSmall, 44), BLOCK_Alloc(kMidQvrp, kSmall, 44));
}

TEST(Blocks, AFinalizerRunsOnceAndOnlyWhenTheBlockGoes) {
    const test::TestRuntime runtime;
    const auto count = [](void*) { ++finalized; };
    finalized = 0;
    void* block = BLOCK_Alloc(kMidQvrp, kSmall, 44);
    BLOCK_SetFinalizer(block, count);
    ASSERT_TRUE(BLOCK_SetOccupy(kMidQvrp, block, 7));
    EXPECT_TRUE(BLOCK_Free(block));
    EXPECT_EQ(finalized, 0);
    ASSERT_TRUE(BLOCK_ReleaseOccupy(kMidQvrp, block, 7));

    // Two frees that race: one finalizes and gives the block back, the other is reported.
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        BLOCK_SetFinalizer(block, count);
        std::atomic<int> ready = 0;
        const auto free = [&] {
            ++ready;
            while (ready < 2) {
            }
            BLOCK_Free(block);
        };
        std::thread other(free);
        free();
        other.join();
        ASSERT_EQ(finalized, round + 1);
        ASSERT_EQ(BLOCK_CountUsed(kSmall), 0U);
        ASSERT_EQ(BLOCK_Alloc(kMidQvrp, kSmall, 44), block);
    }
    EXPECT_EQ(runtime.log.Count("\r\nBLOCK_Free: type=2"), static_cast<size_t>(kRounds));
}

#ifdef __SANITIZE_ADDRESS__
TEST(BlocksDeathTest, AUseAfterFreeIsVisible) {
    const test::TestRuntime runtime;
    auto* block = static_cast<volatile char*>(BLOCK_Alloc(kMidQvrp, kSmall, 44));
    BLOCK_Free(const_cast<char*>(block));
    EXPECT_DEATH(block[0] = 1, "use-after-poison");
}
#endif

TEST(PoolCheck, TakesBackOnlyWhatWasForgotten) {
    test::TestRuntime runtime({}, {.packetBlocks = 100});
    BLOCK_SetCheckFunction(kSmall, kMidQvrp, [](void*, const void*, uint32_t index) { return index == 1; });
    const auto owned = BLOCK_New<int, BlockClass::k64>(kMidQvrp, kSmall);
    BLOCK_Alloc(kMidQvrp, kSmall, 44);
    BLOCK_SetOccupy(kMidQvrp, BLOCK_Alloc(kMidQvrp, kSmall, 44), 1);
    BLOCK_SetOccupy(kMidQvrp, BLOCK_Alloc(kMidQvrp, kSmall, 44), 2);
    BLOCK_SetOccupy(kMidQvtp, BLOCK_Alloc(kMidQvtp, kSmall, 44), 1);

    for (const auto& [wait, left] : {std::pair{29s, 5U}, {31s, 4U}, {239s, 4U}, {31s, 2U}}) {
        runtime.Advance(wait);
        EXPECT_EQ(BLOCK_CountUsed(kSmall), left) << "at " << VOS_Seconds() << " s";
    }
}

TEST(PoolCheck, SparesAMessageThatWaitsInTheRing) {
    test::TestRuntime runtime;
    MsgPtr message = MSG_Make(kMidTun, kMidSafe, 2, 0);
    runtime.Advance(60s);
    MSG_Send(std::move(message));
    for (int instalment = 0; instalment < 100; ++instalment) BLOCK_TimingCheck();
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kMessage), 1U);
    runtime.Pump();
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

struct Record : CbRecord {
    std::shared_ptr<int> owned = std::make_shared<int>(42);
    int ticks = 0;
};

PerRun<CbTable<Record, BlockClass::k64>> table;

const test::Module kTableOwner = {kMidQproxy, [](int phase) {
                                      if (phase == kPhaseCreate) {
                                          table.Create(kMidQproxy, 3, "test", [](Record& record) {
                                              if (++record.ticks == 2) table->Retire(record.index);
                                              EXPECT_EQ(*record.owned, 42);
                                          });
                                      }
                                      return table->Init(phase);
                                  }};

TEST(CbTable, ReusesSlotsRoundRobinAndRefusesWhenFull) {
    const test::TestRuntime runtime({kTableOwner});
    const uint32_t firstSerial = table->Create()->serial;
    table->Retire(0);
    for (const uint32_t index : {1, 2, 0}) EXPECT_EQ(table->Create()->index, index);
    EXPECT_NE(table->Find(0)->serial, firstSerial);
    EXPECT_EQ(table->Create(), nullptr);
    EXPECT_EQ(table->Find(3), nullptr);
}

TEST(CbTable, RecordsOutliveThePoolCheckAndARetiredOneLastsWhileHeld) {
    test::TestRuntime runtime({kTableOwner});
    table->Create();
    table->StartTimer(*table->Create(), 100);
    auto held = table->Hold(1);
    runtime.Advance(400s);
    EXPECT_EQ(table->Count(), 1U);
    EXPECT_EQ(table->Hold(1), nullptr);
    EXPECT_EQ(held->ticks, 2);
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kAppCb), 2U);

    held.reset();
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kAppCb), 1U);
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST(CbTable, AnotherThreadNeverSeesAFreedRecord) {
    const test::TestRuntime runtime({kTableOwner});
    std::jthread reader([](const std::stop_token& stop) {
        for (uint32_t turn = 0; !stop.stop_requested(); ++turn) {
            if (const auto record = table->Hold(turn % 3)) {
                ASSERT_EQ(*record->owned, 42);
            }
        }
    });
    for (int turn = 0; turn < 20000; ++turn) table->Retire(table->Create()->index);
    reader = {};
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kAppCb), 0U);
}

}  // namespace
}  // namespace orx
