// One established connection against a scripted peer.
#include <functional>

#include "scripted_peer.h"

namespace orx::udt {
namespace {

constexpr uint32_t kWholeMessage = 0xC0000000;

class Connection : public ScriptedPeer {
protected:
    // The payload of each packet is its index.
    void SayData(std::initializer_list<uint32_t> indexes) {
        for (const uint32_t index : indexes) Say({kIsn + index, kWholeMessage | 1, 0, kOwnId, index});
    }

    size_t Send(size_t bytes, SendMode mode = SendMode::kStream) {
        return udt->send(Pattern(0, bytes), mode, writable);
    }

    void SendPackets(size_t count) {
        Send(count * 1400);
        ASSERT_EQ(HeardWithin(10 * kMilli).size(), count);
    }

    Words Read() {
        Bytes buffer(4096);
        buffer.resize(udt->recv(buffer, flags).value_or(0));
        return WordsOf(buffer);
    }

    // The indexes of the packets that are sent again within `duration`.
    Words ResentWithin(Micros duration) {
        Words indexes;
        for (const Words& packet : HeardWithin(duration)) {
            if (packet[0] < kMarkBit && packet[2] == 1) indexes.push_back(packet[0] - kIsn);
        }
        return indexes;
    }

    bool writable = false;
    RecvFlags flags;
};

// Packet 1008 = 63 * 16 starts a probe pair, so one send's call hands over two packets at once.
TEST_F(Connection, LeavesWhatTheSocketCannotTakeAtOnceToTheWorkerInOrder) {
    Accept();
    SendPackets(7);
    sim.roomWithoutWaiting = 1;
    Send(2 * 1400);
    ASSERT_EQ(sim.outside.size(), 1U);
    Words numbers;
    for (const Words& packet : HeardWithin(kMilli)) numbers.push_back(packet[0]);
    EXPECT_EQ(numbers, (Words{kIsn + 7, kIsn + 8}));
}

// The first packet of a send leaves at once; a datagram overtakes those that wait.
TEST_F(Connection, CutsMessagesIntoNumberedPacketsAndSendsDatagramsFirst) {
    Accept();
    Send(3000);
    Send(4);
    Send(8, SendMode::kSecondStream);
    const auto packet = [](const Words& header, size_t position, size_t length) {
        Words words = WordsOf(Pattern(position, length));
        words.insert(words.begin(), header.begin(), header.end());
        return words;
    };
    EXPECT_EQ(HeardWithin(5 * kMilli),
              (Packets{packet({kIsn, 0x80000001, 0, kPeerId}, 0, 1400), packet({kIsn, 0, 0, kPeerId}, 0, 8),
                       packet({kIsn + 1, 0x00000001, 0, kPeerId}, 1400, 1400),
                       packet({kIsn + 2, 0x40000001, 0, kPeerId}, 2800, 200),
                       packet({kIsn + 3, 0xC0000002, 0, kPeerId}, 0, 4)}));
}

TEST_F(Connection, ReportsAGapAtOnceAndListsWhatCameAfterItInTheNextAck) {
    Accept();
    SayData({0, 2, 6, 7, 7, 0});
    EXPECT_EQ(Heard(),
              (Packets{{kNak, 0, 0, kPeerId, kIsn + 1}, {kNak, 0, 0, kPeerId, kMarkBit | (kIsn + 3), kIsn + 5}}));
    EXPECT_EQ(HeardWithin(10 * kMilli), (Packets{{kAck, 1, 1, kPeerId, kIsn + 1, 200'000, 0x80000080, 0xC0000000 | 8191,
                                                  1, 1000, kMarkBit | (kIsn + 2), kIsn + 6, kIsn + 7}}));

    Say({kOffer, 0, 0, kOwnId, 1});
    EXPECT_EQ(HeardWithin(19 * kMilli), (Packets{{kOfferReply, 0, 0, kPeerId, 1}}));
    EXPECT_EQ(HeardWithin(kMilli),
              (Packets{{kCompactAck, 1, 2, kPeerId, kIsn + 1, 200'000, 0x80000080, 0x80000000 | 8191, 0x00058001}}));

    EXPECT_EQ(Read(), Words{0});
    EXPECT_TRUE(flags.drained);
    EXPECT_EQ(Readiness(), kEventOut);
    SayData({5, 4, 3, 1});
    EXPECT_EQ(Readiness(), kEventIn | kEventOut);
    EXPECT_EQ(Read(), (Words{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Connection, RepeatsAnAckUntilItIsEchoedAndTimesEachEchoOnce) {
    Accept();
    SayData({0});
    EXPECT_EQ(HeardWithin(615 * kMilli).size(), 1U);
    EXPECT_EQ(HeardWithin(10 * kMilli).size(), 1U);
    Say({kAck2, 1, 2, kOwnId, 0});
    sim.RunFor(50 * kMilli);
    Say({kAck2, 1, 2, kOwnId, 0});
    EXPECT_EQ(HeardWithin(5 * kSecond), Packets{});

    SayData({1});
    const Packets acks = HeardWithin(5 * kMilli);
    ASSERT_EQ(acks.size(), 1U);
    EXPECT_EQ(Words(acks[0].begin(), acks[0].begin() + 6), (Words{kAck, 2, 3, kPeerId, kIsn + 2, 5 * kMilli}));
}

TEST_F(Connection, SendsLightAcksEverMoreRarelyBetweenTwoFullOnes) {
    Accept();
    SayData({0});
    HeardWithin(10 * kMilli);
    for (uint32_t index = 1; index <= 300; ++index) SayData({index});
    EXPECT_EQ(Heard(), (Packets{{kAck, 0, 0, kPeerId, kIsn + 65}, {kAck, 0, 0, kPeerId, kIsn + 193}}));
}

TEST_F(Connection, SendsLightAcksAfterTheEchoOnlyWhenTheyMoveTheWindow) {
    Accept();
    SayData({0});
    EXPECT_EQ(HeardWithin(10 * kMilli).size(), 1U);
    Say({kAck2, 1, 1, kOwnId, 0});
    for (uint32_t index = 1; index <= 64; ++index) SayData({index});
    EXPECT_EQ(Heard(), (Packets{{kAck, 0, 0, kPeerId, kIsn + 65}}));

    // Behind a gap the ACK number stands still.
    for (uint32_t index = 66; index <= 66 + 128; ++index) SayData({index});
    EXPECT_EQ(Heard(), (Packets{{kNak, 0, 0, kPeerId, kIsn + 65}}));
}

TEST_F(Connection, FullWindowMakesItUnwritableUntilAnAckOpensIt) {
    Accept();
    EXPECT_EQ(Send(1'000'000), 160U * 1400);
    EXPECT_FALSE(writable);
    EXPECT_EQ(Send(1), 0U);
    EXPECT_EQ(Readiness(), 0U);
    HeardWithin(20 * kMilli);

    Say({kAck, 0, 0, kOwnId, kIsn + 10});
    EXPECT_EQ(Readiness(), kEventOut);
    EXPECT_EQ(Send(1'000'000), 10U * 1400);
    HeardWithin(20 * kMilli);

    // 1000 packets a second over 300 ms of round trip and variance.
    Say({kAck, 8, 9, kOwnId, kIsn + 20, 0, kMarkBit | 1000, 8000});
    EXPECT_EQ(Heard().at(0), (Words{kAck2, 8, 9, kPeerId, 0}));
    EXPECT_EQ(Send(1'000'000), (300U + 32 - 150) * 1400);
    HeardWithin(20 * kMilli);

    Say({kNotice, 0, 0, kOwnId, 100});
    EXPECT_EQ(Heard().at(0), (Words{kNoticeAck, 0, 0, kPeerId, 0}));
    sim.RunFor(50 * kMilli);
    Say({kAck, 0, 0, kOwnId, kIsn + 352});
    EXPECT_EQ(Send(1'000'000), 99U * 1400);
}

TEST_F(Connection, PacesPacketsButSendsProbePairsTogether) {
    Accept({{OPT_MAX_BANDWIDTH, 100 * 1444}});
    const auto sentAtMillis = [&](const std::function<void()>& send) {
        const Micros start = CTimer::micros();
        send();
        sim.RunFor(200 * kMilli);
        std::vector<Micros> times;
        for (const Flight& flight : std::exchange(sim.outside, {})) times.push_back((flight.sentAt - start) / kMilli);
        return times;
    };
    // The eighth packet has the number 1008 = 63 * 16.
    EXPECT_EQ(sentAtMillis([&] { Send(11 * 1400); }), (std::vector<Micros>{0, 10, 20, 30, 40, 50, 60, 70, 70, 80, 90}));
    // The first packet of a send leaves at once, and the next send waits its turn.
    EXPECT_EQ(sentAtMillis([&] {
                  Send(1400);
                  Send(1400);
                  Send(1400);
              }),
              (std::vector<Micros>{0, 10, 20}));
}

TEST_F(Connection, ResendsWhatIsReportedLostAndWhatTimesOutButNotWhatArrived) {
    Accept();
    SendPackets(10);
    Say({kNak, 0, 0, kOwnId, kMarkBit | (kIsn + 2), kIsn + 3});
    Say({kNak, 0, 0, kOwnId, kIsn + 2});
    // The second report implies that 3 has arrived after all.
    EXPECT_EQ(ResentWithin(100 * kMilli), Words{2});
    Say({kAck, 1, 1, kOwnId, kIsn, 0, 0, kMarkBit | 100, kIsn + 6, kIsn + 7});
    EXPECT_EQ(ResentWithin(100 * kMilli), (Words{0, 5}));
    EXPECT_EQ(ResentWithin(390 * kMilli), Words{});
    EXPECT_EQ(ResentWithin(100 * kMilli), (Words{8, 9}));
}

TEST_F(Connection, ReportsAboutPacketsNotYetSentDoNotKeepThemFromBeingResent) {
    Accept();
    SendPackets(2);
    Say({kNak, 0, 0, kOwnId, kIsn + 2});
    Say({kAck, 1, 1, kOwnId, kIsn + 2, 0, 0, kMarkBit | 100, kIsn + 3, kIsn + 100});
    EXPECT_EQ(ResentWithin(50 * kMilli), Words{});
    Send(2 * 1400);
    EXPECT_EQ(ResentWithin(kSecond), (Words{2, 3}));
}

class AfterTenPackets : public Connection, public testing::WithParamInterface<std::pair<Words, SocketState>> {};

TEST_P(AfterTenPackets, OnlyAViolationOfTheProtocolBreaksTheConnection) {
    const auto& [packet, state] = GetParam();
    Accept();
    SendPackets(10);
    Say(packet, kPeerPort + 1);
    EXPECT_EQ(State(), UDT_STATE_CONNECTED);
    Say(packet);
    EXPECT_EQ(State(), state) << testing::PrintToString(packet);
    EXPECT_EQ(Readiness(), state == UDT_STATE_BROKEN ? kEventIn | kEventOut : kEventOut);
}

const std::pair<Words, SocketState> kOddPackets[] = {
    {{kAck, 0, 0, kOwnId, kIsn + 11}, UDT_STATE_BROKEN},
    {{kAck, 1, 1, kOwnId, kIsn + 0x3FFFFFF0, 0, 0, 0}, UDT_STATE_BROKEN},
    {{kAck, 1, 1, kOwnId, kIsn, 0, 0, kMarkBit, kIsn + 1, kIsn + 8191}, UDT_STATE_BROKEN},
    {{kNak, 0, 0, kOwnId, kMarkBit | (kIsn + 5), kIsn + 4}, UDT_STATE_BROKEN},
    {{kNak, 0, 0, kOwnId, kMarkBit | kIsn, kIsn + 0x30000000}, UDT_STATE_BROKEN},
    {{kNak, 0, 0, kOwnId, kIsn - 0x30000000, kIsn + 5}, UDT_STATE_CONNECTED},
    {{kAck, 1, 1, kOwnId, kIsn, 0, 0, kMarkBit, kIsn + 5, kIsn + 2, kIsn + 7}, UDT_STATE_CONNECTED},
    {{kAck, 1, 1, kOwnId, kIsn + 11, 0, 0}, UDT_STATE_CONNECTED},
    {{kAck, 1, 1, kOwnId, kIsn + 1, kMinusOne, kMinusOne, kMinusOne, 0x7FFFFFFF, 0x7FFFFFFF}, UDT_STATE_CONNECTED},
    {{kNak, 0, 0, kOwnId}, UDT_STATE_CONNECTED},
    {{kNotice, 0, 0, kOwnId}, UDT_STATE_CONNECTED},
    {{kIsn, 1, 0, kOwnId}, UDT_STATE_CONNECTED},
    {{kIsn + 0x30000000, 1, 0, kOwnId, 0}, UDT_STATE_CONNECTED},
};
INSTANTIATE_TEST_SUITE_P(Connection, AfterTenPackets, testing::ValuesIn(kOddPackets));

TEST_F(Connection, FullBuffersDropTheNewPacket) {
    Accept({{OPT_RECV_BUFFER, 10'000}});
    for (uint32_t index = 0; index < 40; ++index) {
        Say({kIsn, 0, 0, kOwnId, index});
        SayData({index});
    }
    Words stream;
    for (uint32_t index = 0; index < 31; ++index) {
        ASSERT_EQ(Read(), Words{index});
        ASSERT_TRUE(flags.secondStream && !flags.drained);
        stream.push_back(index);
    }
    EXPECT_EQ(Read(), stream);
    EXPECT_TRUE(!flags.secondStream && flags.drained);
}

TEST_F(Connection, AfterAShutdownTheDataIsReadAndThenTheEnd) {
    Accept();
    SayData({0});
    Say({kShutdown, 0, 0, kOwnId, 0});
    EXPECT_EQ(ErrorOf([&] { Send(1); }), kErrorBroken);
    sim.RunFor(10 * kSecond);
    EXPECT_EQ(State(), UDT_STATE_BROKEN);
    EXPECT_EQ(Read(), Words{0});
    EXPECT_FALSE(flags.drained);
    EXPECT_EQ(Readiness(), kEventIn | kEventOut);
    EXPECT_EQ(ErrorOf([&] { Read(); }), kErrorBroken);
    EXPECT_EQ(HeardWithin(3 * kSecond), Packets{});
    EXPECT_EQ(State(), UDT_STATE_NONEXIST);
}

TEST_F(Connection, ALingeringCloseWaitsForTheAckAndShutsDownOnce) {
    Accept({{OPT_LINGER, Linger{true, 60}}});
    SendPackets(1);
    transport.close(kOwnId);
    EXPECT_EQ(State(), UDT_STATE_CLOSED);
    EXPECT_FALSE(ResentWithin(5 * kSecond).empty());
    Say({kAck, 0, 0, kOwnId, kIsn + 1});
    EXPECT_EQ(HeardWithin(5 * kSecond), (Packets{{kShutdown, 0, 0, kPeerId, 0}}));
}

TEST_F(Connection, AVanishedPeerBreaksItAfterSixteenExpiriesAndTenSeconds) {
    Accept();
    SayData({0});
    sim.RunFor(11 * kMilli);
    Say({kAck2, 1, 1, kOwnId, 0});
    // With a short round trip each expiry is 300 ms later; the first one past 10 s is the 34th.
    sim.RunFor(10'199 * kMilli);
    EXPECT_EQ(State(), UDT_STATE_CONNECTED);
    Heard();
    EXPECT_EQ(HeardWithin(51 * kMilli), (Packets{{kShutdown, 0, 0, kPeerId, 0}}));
    EXPECT_EQ(State(), UDT_STATE_BROKEN);
    EXPECT_EQ(Readiness(), kEventIn | kEventOut);
}

TEST_F(Connection, ABlockedSendEndsWithItsTimeLimitOrOnceWithThePeersError) {
    Accept({{OPT_SEND_BLOCKING, true}, {OPT_SEND_TIMEOUT, 1}});
    Send(1'000'000);
    EXPECT_EQ(Send(1), 0U);
    Say({0x80080000, 0, 0, kOwnId, 0});
    EXPECT_EQ(ErrorOf([&] { Send(1); }), kErrorPeer);
    EXPECT_EQ(Send(1), 0U);
}

// Takes its period from the peer's user messages.
struct RemoteControl final : CCC {
    void onCustomMessage(const CPacket& packet) override { out.periodMicros = packet.firstWord().value(); }
};

TEST_F(Connection, AControllerOfTheApplicationSetsThePaceAndAWarningSlowsIt) {
    const CCCFactory<RemoteControl> factory;
    Accept({{OPT_CONGESTION_FACTORY, &factory}});
    Say({0xFFFF0001, 0, 0, kOwnId, 8 * kMilli});
    Say({0x80040000, 0, 0, kOwnId, 0});
    Send(2 * 1400);
    sim.RunFor(20 * kMilli);
    EXPECT_EQ(sim.outside.at(1).sentAt - sim.outside.at(0).sentAt, 9 * kMilli);
}

TEST_F(Connection, StartsFromTheCachedRoundTripOfItsPeer) {
    CInfoBlock known = CInfoBlock::forPeer(SimulatedPort(kPeerPort));
    known.rtt = 777;
    transport.infoCache().store(known);
    Accept();
    SayData({0});
    EXPECT_EQ(HeardWithin(10 * kMilli).at(0).at(5), 777U);
}

}  // namespace
}  // namespace orx::udt
