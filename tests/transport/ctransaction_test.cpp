#include "transport/ctransaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vos/test_runtime.h"
#include "transport/ctrans_ack.h"

namespace orx {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Events = std::vector<std::string>;

constexpr uint32_t kCapacity = 2;

class CommTransaction : public testing::Test {
protected:
    CommTransaction() { events.clear(); }

    static bool Reserve(int phase) {
        return phase != kPhaseCreate || (CTRANS_Reserve(kCapacity) && CTRANS_ACK_Reserve(kCapacity));
    }

    static bool Note(const std::string& what, uint32_t key, ByteView bytes) {
        events.push_back(what + " " + std::to_string(key) + " " + std::string(AsText(bytes)));
        return what != "send" || key != kKeyThatCannotSend;
    }

    static bool Request(uint32_t key) {
        return CTRANS_Request(
            kMidCs, key, AsBytes("....ask"), {.interval = 5000, .maxSends = 3},
            {.send = [](uint32_t owner, ByteView request) { return Note("send", owner, request); },
             .acknowledge = [](uint32_t owner, ByteView, ByteView answer) { return Note("ack", owner, answer); },
             .timeout = [](uint32_t owner, ByteView) { return Note("timeout", owner, {}); }});
    }

    static constexpr uint32_t kKeyThatCannotSend = 9;
    static inline Events events;
    test::TestRuntime runtime{{{kMidCtrans, CTRANS_Init}, {kMidCtransAck, CTRANS_ACK_Init}, {kMidCs, Reserve}}};
};

TEST_F(CommTransaction, SendsOnScheduleEvenAfterFailedSendsAndThenTimesOut) {
    ASSERT_TRUE(Request(kKeyThatCannotSend));
    runtime.Advance(4900ms);
    EXPECT_EQ(events.size(), 1U);
    runtime.Advance(10s);
    EXPECT_EQ(events, (Events{"send 9 \0\0\0\1ask"s, "send 9 \0\0\0\2ask"s, "send 9 \0\0\0\3ask"s}));

    events.clear();
    runtime.Advance(200ms);
    EXPECT_FALSE(CTRANS_RecvAck(kMidCs, AsBytes("\0\0\0\3late"s)));
    runtime.Advance(20s);
    EXPECT_EQ(events, Events{"timeout 9 "});
}

TEST_F(CommTransaction, OnlyAWholeAnswerFromItsOwnerEndsItAndMakesRoom) {
    ASSERT_TRUE(Request(1) && Request(2));
    events.clear();
    EXPECT_FALSE(Request(3));

    EXPECT_FALSE(CTRANS_RecvAck(kMidNatt, AsBytes("\1\0\0\1yes"s)));
    for (const std::string& stray : {"\1\0\0"s, "\2\0\0\1"s, "\1\0\1\1"s}) {
        EXPECT_FALSE(CTRANS_RecvAck(kMidCs, AsBytes(stray)));
    }
    EXPECT_TRUE(CTRANS_RecvAck(kMidCs, AsBytes("\1\0\0\1yes"s)));
    EXPECT_FALSE(CTRANS_RecvAck(kMidCs, AsBytes("\1\0\0\1yes"s)));
    runtime.Advance(5100ms);
    EXPECT_TRUE(Request(3));
    EXPECT_EQ(events, (Events{"ack 2 \1\0\0\1yes"s, "send 1 \0\0\0\2ask"s, "send 3 \1\0\0\1ask"s}));
}

TEST_F(CommTransaction, TheCacheRepeatsAnAnswerWithTheRequestsSendCountForFifteenSeconds) {
    const uint32_t blocksBefore = BLOCK_CountUsed(BlockType::kQueueElement);
    ASSERT_TRUE(CTRANS_ACK_Save(10, 20, AsBytes("\7\0\1\1yes"s)));
    runtime.Advance(14900ms);

    EXPECT_EQ(AsText(CTRANS_ACK_Find(10, 20, AsBytes("\7\0\1\4ask"s)).value()), "\7\0\1\4yes"s);
    EXPECT_FALSE(CTRANS_ACK_Find(11, 20, AsBytes("\7\0\1\4"s)));
    EXPECT_FALSE(CTRANS_ACK_Find(10, 21, AsBytes("\7\0\1\4"s)));
    EXPECT_FALSE(CTRANS_ACK_Find(10, 20, AsBytes("\7\0\0\4"s)));
    EXPECT_FALSE(CTRANS_ACK_Find(10, 20, AsBytes("\7\0\1"s)));

    runtime.Advance(200ms);
    EXPECT_FALSE(CTRANS_ACK_Find(10, 20, AsBytes("\7\0\1\5"s)));
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kQueueElement), blocksBefore);
}

}  // namespace
}  // namespace orx
