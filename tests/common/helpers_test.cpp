/*
 * Exercises the shared containers, the block pool's thresholds, small text and address helpers,
 * and the queue of status texts. Tests that need modules or blocks first create a TestRuntime,
 * which has to outlive the tables, queues and messages made under it. Limits are checked from both
 * sides: a table is filled until it refuses, a pool is drained to one block below its threshold,
 * and the status queue is overrun.
 */
#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/keyed_set.h"
#include "common/public.h"
#include "common/queue.h"
#include "common/up_req.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

using namespace std::chrono_literals;

// The second module announces its table in the estimate phase, with the same 3 and 2 that the
// tests later pass to HASH_Create.
const std::vector<test::Module> kHashUser = {{kMidHash, HASH_Init}, {kMidQvrp, [](int phase) {
                                                                         if (phase == kPhaseEstimate) HASH_Plan(3, 2);
                                                                         return true;
                                                                     }}};

TEST(Hash, AChainSurvivesTheLossOfAnyMember) {
    // The keys leave the same remainder modulo 4, so four buckets would put them all in one chain.
    // Removing a different one on each turn covers both ends and the middle.
    const uint32_t keys[] = {1, 5, 9};
    for (const uint32_t gone : keys) {
        const test::TestRuntime runtime(kHashUser);
        const HashHandle table = HASH_Create(kMidQvrp, 3, 2);
        for (const uint32_t key : keys) EXPECT_TRUE(HASH_AddEntry(table, HASH_Key(key), key * 10));
        // Three entries fill the table, so 13 is refused now and accepted once a deletion has
        // freed a place.
        EXPECT_FALSE(HASH_AddEntry(table, HASH_Key(13U), 130));

        EXPECT_TRUE(HASH_DeleteEntry(table, HASH_Key(gone), gone * 10));
        EXPECT_FALSE(HASH_DeleteEntry(table, HASH_Key(gone), gone * 10));
        EXPECT_TRUE(HASH_AddEntry(table, HASH_Key(13U), 130));
        for (const uint32_t key : {1U, 5U, 9U, 13U}) {
            EXPECT_EQ(HASH_FindEntry(table, HASH_Key(key)), key == gone ? std::nullopt : std::optional(key * 10));
        }
    }
}

TEST(Hash, LongKeysWithOneSumAreToldApartAndTheOlderTwinWins) {
    const test::TestRuntime runtime(kHashUser);
    const HashHandle table = HASH_Create(kMidQvrp, 3, 2);
    // All three keys add up to 6. The absent one shows that an equal sum is not enough for a
    // match.
    const std::array<uint32_t, 3> first{1, 2, 3}, second{3, 2, 1}, absent{2, 2, 2};
    HASH_AddEntry(table, HASH_Key(first), 10);
    HASH_AddEntry(table, HASH_Key(second), 20);
    HASH_AddEntry(table, HASH_Key(second), 30);
    EXPECT_EQ(HASH_FindEntry(table, HASH_Key(first)), 10U);
    EXPECT_EQ(HASH_FindEntry(table, HASH_Key(second)), 20U);
    EXPECT_EQ(HASH_FindEntry(table, HASH_Key(absent)), std::nullopt);
}

TEST(KeyedSet, KeepsItsOrderThroughGrowthReplacementAndErasure) {
    KeyedSet<uint32_t, std::string> set;
    // Keys go in from high to low, so the final 900, 600, 300 proves insertion order, not sorting.
    // Replacing 600 keeps its place.
    for (uint32_t key = 1000; key > 0; --key) set.Put(key, "old");
    set.Put(600, "new");
    set.EraseIf([](uint32_t key, const std::string&) { return key % 300 != 0; });
    EXPECT_FALSE(set.Erase(1));

    std::string seen;
    for (const auto& [key, value] : set) seen += std::to_string(key) + value;
    EXPECT_EQ(seen, "900old600new300old");
}

TEST(Queue, IsFirstInFirstOutAndFreesWhatItStillHolds) {
    struct Node {
        Node* next;
        int value;
    };
    const test::TestRuntime runtime;
    {
        // The inner scope destroys the queue, with node 5 still in it, before the blocks are
        // counted and while the runtime still lives.
        QUEUE<Node> queue(INT_CreateLock());
        for (int value = 0; value < 6; ++value) {
            auto node = BLOCK_New<Node, BlockClass::k64>(kMidQvrp, BlockType::kSmallRecord);
            node->value = value;
            queue.Push(std::move(node));
        }
        queue.RemoveIf([](const Node& node) { return node.value % 2 == 0; });
        EXPECT_EQ(queue.Pop()->value, 1);
        EXPECT_EQ(queue.Pop()->value, 3);
        EXPECT_EQ(queue.GetCount(), 1U);
    }
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kSmallRecord), 0U);
}

TEST(Public, PoolSharesTurnAtTheirThresholds) {
    const test::TestRuntime runtime({}, {.packetBlocks = 1000});
    std::vector<MsgPtr> held;
    // The messages stay held from one turn to the next. The loops stop at 501, 901 and 951 of
    // them, so a share still counts as free at exactly 500, 100 or 50 blocks.
    for (const auto& [hasShare, free] :
         {std::pair{&BLOCK_HasFreeHalf, 500U}, {BLOCK_HasFreeTenth, 100U}, {BLOCK_HasFreeTwentieth, 50U}}) {
        while (hasShare()) held.push_back(MSG_Alloc(kMidTun, 1000));
        EXPECT_EQ(1000 - held.size(), free - 1);
    }
}

TEST(Public, ClassifiesAddressesAndTrimsLines) {
    using enum PrivateClass;
    for (const auto& [address, expected] : {std::pair{0x7F000001U, kLoopback},
                                            {0x0AFFFFFFU, kNet10},
                                            {0xAC1FFFFFU, kNet172},
                                            {0xAC200001U, kPublic},
                                            {0xC0A80101U, kNet192}}) {
        EXPECT_EQ(IP_GetPrivateClass(address), expected) << std::hex << address;
    }
    EXPECT_EQ(PUB_TrimLineEnd("a\rb\r\n\r\n"), "a\rb");
    EXPECT_EQ(PUB_TrimLineEnd("\r\n"), "");
}

// Takes the next waiting text, or an empty string if there is none. The buffer starts
// uninitialized, so the returned length alone decides what is read.
std::string TakeText() {
    std::array<char, kStatusTextBytes> buffer;
    return {buffer.data(), UP_REQ_TakeText(buffer)};
}

TEST(StatusTexts, ComeOutInOrderCutToFitHoweverLongTheyWait) {
    test::TestRuntime runtime({{kMidUpReq, UP_REQ_Init}});
    UP_REQ_Notify(StatusKind::kCsConnect);
    UP_REQ_Notify(StatusKind::kTunTraffic, "1,2");
    UP_REQ_Notify(StatusKind::kText, std::string(300, 'x').c_str());
    // Plain text without any text is refused, as is an unknown kind; neither leaves a gap in the
    // order below.
    EXPECT_FALSE(UP_REQ_Notify(StatusKind::kText));
    EXPECT_FALSE(UP_REQ_Notify(StatusKind{9}, "text"));
    runtime.Advance(400s);

    EXPECT_EQ(TakeText(), "NOTIFY`CS-Connect");
    EXPECT_EQ(TakeText(), "NOTIFY`TUN-Traffic`1,2");
    EXPECT_EQ(TakeText(), "NOTIFY`" + std::string(120, 'x'));
    EXPECT_EQ(TakeText(), "");
}

TEST(StatusTexts, AHostThatNeverPollsLosesTheOldestAndNothingElse) {
    const test::TestRuntime runtime({{kMidUpReq, UP_REQ_Init}});
    for (int number = 0; number < 50000; ++number) UP_REQ_Notify(StatusKind::kText, std::to_string(number).c_str());
    // Of 50000 texts the last 5000 stay, so the first one out is 45000. None of them takes a block
    // from the packet pool.
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kMessage), 5000U);
    EXPECT_EQ(BLOCK_GetPacketPoolUsage().used, 0U);
    EXPECT_EQ(TakeText(), "NOTIFY`45000");
}

}  // namespace
}  // namespace orx
