// One channel against a scripted peer.
#include "capacity.h"
#include "channel_rig.h"
#include "common/node.h"
#include "overlay/dtct.h"
#include "vos/os_timer.h"

namespace orx::test::stream {
namespace {

using namespace std::chrono_literals;
using enum FRAME_CLASS;
using eeap::PacketNo;

constexpr SessionIndex kSession = 5;

// What the owner has been told.
struct Heard {
    int writable = 0;
    std::optional<StreamEnd> end;
    std::optional<ChannelIndex> opened;
    Bytes request;
    bool refuses = false;
} heard;

std::vector<PacketNo> NumbersOf(const std::vector<Sent>& segments) {
    std::vector<PacketNo> numbers;
    for (const Sent& segment : segments) numbers.push_back(segment.wForwardPN);
    return numbers;
}

class Channel : public ChannelRig {
protected:
    void SetUp() override { Restart(); }

    void Restart() {
        Start();
        heard = {};
        peer = {};
        EEAP_SetOwner({.onRemoteConnect =
                           [](ChannelIndex index, ByteView request, QvrpAddr) {
                               heard.opened = index;
                               heard.request = Copy(request);
                               return heard.refuses ? std::nullopt : std::optional(kSession);
                           },
                       .onWritable = [](SessionIndex) { ++heard.writable; },
                       .onData = [](SessionIndex) {},
                       .onReleased = [](SessionIndex, StreamEnd end) { heard.end = end; }});
    }

    void Connect() { channel = std::get<ChannelIndex>(EEAP_Connect(kSession, Hex("c0 c1 c2"), kTargetAddress)); }
    void Open() {
        Connect();
        peer.Ack(0);
        TakeSent();
        heard = {};
    }
    void Accept() {
        peer = {.isOpener = true, .remoteNo = 0xFFFF};
        peer.Write(Hex("c0 c1 c2"));
        peer.remoteNo = 0;
        channel = heard.opened.value();
    }

    size_t WriteSegments(size_t count) const {
        return EEAP_Write(channel, kSession, Pattern(count * kSegmentBytes)) / kSegmentBytes;
    }
    Bytes Read(size_t limit = 1 << 20) const {
        Bytes bytes(limit);
        bytes.resize(EEAP_ReadCopy(channel, kSession, bytes));
        return bytes;
    }
    void Wait(std::chrono::seconds time) const {
        for (auto left = 2 * time.count(); left > 0; --left) runtime->Jump(500ms);
    }

    ChannelPeer peer;
    ChannelIndex channel = 0;
};

TEST_F(Channel, OpenerSpeaksTheWireFormat) {
    Connect();
    EXPECT_EQ(TakeSent().at(0).frame, Hex("fb78659a 71 18 2000 00030000 01030000"
                                          "18 01 0300 0000 ffff 0000 ffff 0100 0000 44332211 88776655"
                                          "c0c1c2 00 ecab2137"));
    EXPECT_EQ(EEAP_Write(channel, kSession, Hex("aa")), 0U) << "the peer's number is not known yet";

    Inject(
        Hex("fb78659a 31 18 2000 01030000 00030000"
            "18 01 0200 4d00 0000 0100 0000 0200 0100 88776655 44332211 d2d3 0000 ecab2137"));
    EXPECT_EQ(heard.writable, 1);
    runtime->Advance(1100ms);
    EXPECT_EQ(TakeSent().at(0).frame, Hex("fb78659a 71 10 2000 00030000 01030000"
                                          "18 01 0200 0000 4d00 e9fd ffff 0100 0000 44332211 88776655"
                                          "0000 0000 ecab2137"));

    peer = {.consumed = 0, .next = 2};
    peer.Resend(0, Hex("d0d1"));
    EXPECT_EQ(Read(), Hex("d0d1d2d3"));
    runtime->Advance(1s);
    EXPECT_EQ(TakeSent().at(0).frame, Hex("fb78659a 71 08 1c00 00030000 01030000"
                                          "18 01 0000 0000 4d00 e8fd 0100 0100 0200 44332211 88776655 ecab2137"));

    EEAP_Disconnect(channel, kSession, StreamEnd::kComplete);
    EXPECT_EQ(TakeSent().at(0).frame, Hex("fb78659a 71 28 1c00 00030000 01030000"
                                          "00 01 0000 0000 4d00 eafd ffff 0000 0000 44332211 88776655 ecab2137"));
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

TEST_F(Channel, AnswersAConnectRequestOnceAndForAll) {
    Accept();
    EXPECT_EQ(heard.request, Hex("c0c1c2"));
    const Bytes answer =
        Hex("fb78659a 31 08 1c00 01030000 00030000"
            "18 01 0000 0000 4d00 e8fd 0000 0100 0100 44332211 88776655 ecab2137");
    EXPECT_EQ(TakeSent().at(0).frame, answer);

    peer.remoteNo = 0xFFFF;
    peer.sendTimes = 2;
    peer.Resend(0, Hex("c0c1c2"));
    EXPECT_EQ(TakeSent().at(0).frame, answer);
    EXPECT_EQ(EEAP_CountChannels(), 1U);
    EXPECT_TRUE(Read().empty());
}

TEST_F(Channel, RepliesWithOneReleaseASecondToWhatItRefuses) {
    heard.refuses = true;
    Accept();
    EXPECT_EQ(TakeSent().at(0).frame, Hex("fb78659a 31 28 1c00 01030000 00030000"
                                          "00 01 0000 ffff 4d00 eafd 0000 0000 0000 44332211 88776655 ecab2137"));
    EXPECT_EQ(EEAP_CountChannels(), 0U);
    peer.Ack(0);
    EXPECT_TRUE(TakeSent().empty());

    runtime->Advance(1010ms);
    heard = {};
    peer = {.isOpener = true, .remoteNo = 0xFFFF, .remoteInstance = kOwnStamp - 1};
    peer.Write(Hex("c0"));
    EXPECT_EQ(TakeSent(kRelease).at(0).senderInstance, kOwnStamp);
    EXPECT_FALSE(heard.opened) << "it was meant for an earlier run";
}

TEST_F(Channel, DropsMalformedSegmentsWithoutAnAnswer) {
    Open();
    peer.next = 1;
    const Bytes good = peer.Frame(kData, 0, Hex("01020304"));
    for (const Bytes& bad : {Patched(good, 16, Hex("19")), Patched(good, 18, Hex("0500")),
                             Patched(good, 18, Hex("0000")), Patched(good, 18, Hex("ffff"))}) {
        EXPECT_FALSE(Inject(bad));
    }
    peer.Resend(1, Hex("05"));  // beyond what the peer says it has sent
    peer.next = 12000;          // too far ahead to believe
    peer.Resend(1, Hex("05"));
    peer.next = 1;
    Inject(good);
    EXPECT_EQ(Read(), Hex("01020304"));
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(Channel, ConnectSaysWhyItFails) {
    const auto error = [] { return std::get<ConnectError>(EEAP_Connect(kSession, Hex("c0"), kTargetAddress)); };
    for (uint32_t count = 0; count < 2000; ++count) Connect();
    EXPECT_EQ(error(), ConnectError::kNoFreeChannel);
    REMOTE_NA_QVRP_ADDR = 0x0501;
    EXPECT_EQ(error(), ConnectError::kHomeNodeUnknown);
    DTCT_SetHomeNodeStamp(0);
    EXPECT_EQ(error(), ConnectError::kHomeNodeNotHeard);
    REMOTE_NA_QVRP_ADDR = kHomeProxyAddress;
    EXPECT_EQ(error(), ConnectError::kNoHomeNode);
}

TEST_F(Channel, AFullTableStillServesItsChannelsAndHasRoomAgainOnceOneHasGone) {
    Open();
    for (SessionIndex session = kSession + 1; EEAP_CountChannels() < kChannelCapacity; ++session) {
        ASSERT_TRUE(std::holds_alternative<ChannelIndex>(EEAP_Connect(session, Hex("c0"), kTargetAddress)));
    }
    TakeSent();
    EXPECT_EQ(std::get<ConnectError>(EEAP_Connect(kSession, Hex("c0"), kTargetAddress)), ConnectError::kNoFreeChannel);

    peer.Write(Hex("d0d1"));
    EXPECT_EQ(Read(), Hex("d0d1"));
    EXPECT_EQ(WriteSegments(2), 2U);
    EXPECT_EQ(NumbersOf(TakeSent(kData)), (std::vector<PacketNo>{1, 2}));

    peer.Ack(3);
    EEAP_Disconnect(channel, kSession, StreamEnd::kComplete);
    peer.Release();
    EXPECT_EQ(EEAP_CountChannels(), kChannelCapacity - 1);
    EXPECT_TRUE(std::holds_alternative<ChannelIndex>(EEAP_Connect(kSession, Hex("c0"), kTargetAddress)));
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

// Each of the things that a new channel takes runs out in turn.
TEST_F(Channel, AConnectThatFindsNoRoomLeavesNothingBehindAndTheNextOneWorks) {
    const struct {
        const char* what;
        Scarce scarce;
        ConnectError error;
    } cases[] = {
        {"record blocks", Scarce::kRecordBlocks, ConnectError::kNoFreeChannel},
        {"timers", Scarce::kTimers, ConnectError::kNoFreeChannel},  // a record comes with its timer
        {"message blocks", Scarce::kMessageBlocks, ConnectError::kNoMemory},
    };
    for (const auto& [what, scarce, error] : cases) {
        Restart();
        const uint32_t recordBlocks = BLOCK_CountUsed(BlockType::kAppCb);
        std::optional<Hoard> hoard(std::in_place, scarce);
        const auto refused = EEAP_Connect(kSession, Hex("c0"), kTargetAddress);
        hoard.reset();
        EXPECT_EQ(std::get<ConnectError>(refused), error) << what;
        EXPECT_EQ(EEAP_CountChannels(), 0U) << what;
        EXPECT_EQ(BLOCK_CountUsed(BlockType::kAppCb), recordBlocks) << what;
        runtime->Advance(1s);
        Connect();
        peer.remoteNo = TakeSent().at(0).wSenderNo;
        peer.Ack(0);
        peer.Write(Hex("d0"));
        EXPECT_EQ(Read(), Hex("d0")) << what;
    }
}

TEST_F(Channel, TakesNoMoreThanItsWindow) {
    Open();
    EXPECT_EQ(WriteSegments(1300), 1199U);
    peer.Ack(78);
    EXPECT_EQ(WriteSegments(1), 0U);
    EXPECT_EQ(heard.writable, 0);
    peer.Ack(79);
    EXPECT_EQ(heard.writable, 1);
    EXPECT_EQ(WriteSegments(100), 79U);
}

TEST_F(Channel, NarrowsItsWindowAsMemoryRunsShortAndRecovers) {
    const struct {
        uint32_t freePercent;
        size_t taken;
    } cases[] = {{45, 599}, {15, 16}, {5, 0}};
    for (const auto& [freePercent, taken] : cases) {
        Restart();
        Open();
        std::vector<MsgPtr> ballast = LeaveFree(freePercent);
        EXPECT_EQ(WriteSegments(700), taken);
        if (taken == 16) {
            EXPECT_TRUE(TakeSent().back().acknowledgeNow) << "so few would not be acknowledged unasked";
        }
        ballast.clear();
        runtime->Advance(510ms);
        EXPECT_EQ(heard.writable, 1) << freePercent;
    }
}

TEST_F(Channel, HoldsBackAndLetsGoWithThePeersReceiveState) {
    Open();
    peer.flags = 0x08;
    peer.Ack(0);
    EXPECT_EQ(WriteSegments(1), 0U);
    runtime->Advance(510ms);
    EXPECT_TRUE(TakeSent(kAck).at(0).acknowledgeNow) << "the all-clear may have been lost";
    peer.flags = 0x18;
    peer.Ack(0);
    EXPECT_EQ(heard.writable, 1);

    std::vector<MsgPtr> ballast = LeaveFree(5);
    peer.Write(Hex("01"));
    Read();
    EXPECT_FALSE(TakeSent(kAck).at(0).senderReceiving);
    ballast.clear();
    runtime->Advance(510ms);
    EXPECT_TRUE(TakeSent(kAck).at(0).senderReceiving);
}

// Asking a paused peer again and again costs both ends frames and memory, but the word that it receives again may have
// been lost.
TEST_F(Channel, AsksAPausedPeerLessAndLessOftenAndStillHearsThatItGoesOn) {
    Connect();
    Wait(10s);  // an answer that is slow to come is no pause of the peer's
    TakeSent();
    peer.flags = 0x08;
    peer.Ack(0);
    heard = {};
    runtime->Jump(500ms);
    const std::vector<Sent> asked = TakeSent(kAck);
    ASSERT_EQ(asked.size(), 1U) << "the first question comes soon";
    EXPECT_TRUE(asked[0].acknowledgeNow);
    const auto pause = [&](std::chrono::milliseconds time) {
        size_t frames = 0;
        for (auto left = time / 500ms; left > 0 && heard.writable == 0; --left) {
            runtime->Jump(500ms);
            for (const Sent& segment : TakeSent()) {
                frames += segment.acknowledgeNow ? 2 : 1;
                if (segment.acknowledgeNow) peer.Ack(peer.consumed);  // as the peer answers
            }
        }
        return frames;
    };
    EXPECT_LE(pause(60s), 24U);
    EXPECT_EQ(heard.writable, 0);

    // Right after a question, so that the next one is the longest gap away.
    for (bool isAsked = false; !isAsked;) {
        runtime->Jump(500ms);
        for (const Sent& segment : TakeSent()) isAsked |= segment.acknowledgeNow;
    }
    peer.Ack(peer.consumed);
    peer.flags = 0x18;  // and the segment that says so is lost
    pause(8500ms);
    EXPECT_EQ(heard.writable, 1);
}

TEST_F(Channel, AcknowledgesAsItIsReadWithoutWaitingForTheTimer) {
    Open();
    for (int count = 0; count < 200; ++count) peer.Write(Hex("01"));
    Read(79);
    EXPECT_TRUE(TakeSent().empty());
    Read(1);
    EXPECT_EQ(TakeSent(kAck).at(0).wBackwardPN, 79);

    Read(100);
    peer.flags |= 0x20;
    peer.Ack(0);
    TakeSent();
    Read();
    EXPECT_EQ(TakeSent(kAck).at(0).wBackwardPN, 199) << "the peer asked to hear of the last one";
}

TEST_F(Channel, ResendsWhatANackListsAndNeverWhatItPassesOver) {
    Open();
    WriteSegments(8);
    TakeSent();
    peer.consumed = 3;
    peer.Nack({5, 7});
    EXPECT_TRUE(TakeSent().empty()) << "they may have crossed the NACK";
    runtime->Advance(300ms);
    peer.Nack({2, 5, 7, 9});
    const std::vector<Sent> resent = TakeSent();
    ASSERT_EQ(NumbersOf(resent), (std::vector<PacketNo>{5, 7}));
    EXPECT_EQ(resent[0].data, Pattern(kSegmentBytes, 4 * kSegmentBytes));

    runtime->Advance(1500ms);
    const std::vector<Sent> byTimer = TakeSent(kData);
    ASSERT_EQ(NumbersOf(byTimer), std::vector<PacketNo>{5});
    EXPECT_TRUE(byTimer[0].retransmission);
    EXPECT_EQ(byTimer[0].bSendTimes, 2);
}

TEST_F(Channel, AsksForALostTailAlthoughNothingIsOutOfOrder) {
    Open();
    runtime->Advance(1s);
    peer.next = 700;
    peer.sendTimes = 2;
    peer.Resend(0, Hex("01"));
    const Bytes list = TakeSent(kNack).at(0).data;
    ASSERT_EQ(list.size(), 1000U);
    EXPECT_EQ(Slice(list, 0, 4), Hex("0100 0200"));
    runtime->Advance(1100ms);
    EXPECT_EQ(TakeSent(kNack).size(), 1U);
    runtime->Advance(60s);
    const size_t repeats = TakeSent(kNack).size();
    EXPECT_LE(repeats, 10U) << "nothing arrives, so asking again is in vain";
    EXPECT_GE(repeats, 6U) << "but the list may have been lost";

    runtime->Advance(500ms);
    peer.Resend(1, Hex("02"));
    EXPECT_EQ(TakeSent(kNack).size(), 1U) << "a resent segment shows that others are lost";
    peer.sendTimes = 1;
    peer.Resend(2, Hex("03"));  // as the sender answers a NACK
    runtime->Advance(1s);
    EXPECT_EQ(TakeSent(kNack).size(), 1U) << "the sender is at work on the gaps";
}

TEST_F(Channel, ClosesOnlyWhenAllIsConsumedAndThePeerHasConfirmed) {
    Open();
    WriteSegments(3);
    EEAP_Disconnect(channel, kSession, StreamEnd::kComplete);
    runtime->Advance(2s);
    for (const Sent& segment : TakeSent()) EXPECT_TRUE(segment.frameClass != kRelease && segment.senderConnected);

    peer.Ack(3);
    EXPECT_EQ(TakeSent(kRelease).at(0).wBackwardPN, 2);
    runtime->Advance(1600ms);
    EXPECT_EQ(TakeSent(kRelease).at(0).wBackwardPN, 2);
    peer.ReleaseNaming(0xFFFF);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(EEAP_CountChannels(), 0U);
    EXPECT_FALSE(heard.end);
}

// A session that gives up on a connection that was never answered must not hold a channel for minutes. One that
// closes it still delivers what it has written.
TEST_F(Channel, LetsGoOfAConnectThatWasNeverAnsweredUnlessItIsToBeDelivered) {
    Connect();
    TakeSent();
    EEAP_Disconnect(channel, kSession, StreamEnd::kCut);
    EXPECT_EQ(TakeSent(kRelease).size(), 1U);
    Wait(8s);
    EXPECT_EQ(TakeSent(kRelease).size(), 5U) << "in case one was lost";
    EXPECT_EQ(EEAP_CountChannels(), 0U);
    peer.remoteNo = 0xFFFF;
    peer.Ack(0);
    Wait(10s);
    EXPECT_EQ(TakeSent(kRelease).size(), 1U) << "the late answer is refused";
    EXPECT_EQ(heard.writable, 0);
    EXPECT_FALSE(heard.end);

    Restart();
    Connect();
    EEAP_Disconnect(channel, kSession, StreamEnd::kComplete);
    Wait(10s);
    EXPECT_EQ(EEAP_CountChannels(), 1U);
    EXPECT_TRUE(TakeSent(kRelease).empty());
    peer.Ack(0);
    EXPECT_EQ(TakeSent(kRelease).at(0).wBackwardPN, 0xFFFF) << "a complete stream of the request alone";
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

// A RELEASE may overtake the connect request, and the home node then answers it before it has the channel. The channel
// comes after all, and the device's RELEASE has to reach it; the device tells the two answers apart by their number.
TEST_F(Channel, GoesOnReleasingAfterAnAnswerThatCameBeforeThePeersChannel) {
    Connect();
    EEAP_Disconnect(channel, kSession, StreamEnd::kCut);
    TakeSent();
    peer.ownNo = 0xFFFF;
    peer.ReleaseNaming(0xFFFF);
    EXPECT_EQ(EEAP_CountChannels(), 1U);
    peer.ownNo = 77;
    peer.Ack(0);
    EXPECT_EQ(TakeSent(kRelease).at(0).wReceiverNo, 77);
    peer.ReleaseNaming(0xFFFF);
    EXPECT_EQ(EEAP_CountChannels(), 0U);
    EXPECT_FALSE(heard.end);

    Restart();
    Accept();
    const eeap::ChannelNo ownNo = TakeSent().at(0).wSenderNo;
    peer.remoteNo = 0xFFFF;
    peer.ReleaseNaming(0);
    EXPECT_EQ(heard.end, StreamEnd::kCut);
    EXPECT_EQ(TakeSent(kRelease).at(0).wSenderNo, ownNo) << "the confirmation of a RELEASE that did not name it";
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

TEST_F(Channel, WaitsForTheTailOfAPeerThatSaysItIsNoLongerConnected) {
    Open();
    peer.next = 3;
    peer.flags = 0x10;
    peer.Resend(0, Hex("01"));
    peer.Resend(2, Hex("03"));
    EXPECT_EQ(Read(), Hex("01"));
    EXPECT_EQ(WriteSegments(2000), 2000U) << "nobody reads these";
    EXPECT_TRUE(TakeSent(kRelease).empty());

    peer.Resend(1, Hex("02"));
    EXPECT_EQ(TakeSent(kRelease).size(), 1U);
    EXPECT_FALSE(heard.end);
    EXPECT_EQ(Read(), Hex("0203"));
    runtime->Pump();
    EXPECT_EQ(heard.end, StreamEnd::kComplete);
    EXPECT_EQ(EEAP_CountChannels(), 0U);
}

TEST_F(Channel, TellsACompleteStreamFromACutOne) {
    const struct {
        const char* what;
        int received;
        PacketNo backward;
        uint32_t instance;
        StreamEnd end;
    } cases[] = {
        {"nothing was sent", 0, 0xFFFF, kPeerStamp, StreamEnd::kComplete},
        {"one segment", 1, 0xFFFF, kPeerStamp, StreamEnd::kComplete},
        {"three segments", 3, 1, kPeerStamp, StreamEnd::kComplete},
        {"given up before any data", 0, 0, kPeerStamp, StreamEnd::kCut},
        {"the last one is missing", 3, 2, kPeerStamp, StreamEnd::kCut},
        {"the peer restarted", 3, 1, kPeerStamp + 1, StreamEnd::kCut},
    };
    for (const auto& [what, received, backward, instance, end] : cases) {
        SCOPED_TRACE(what);
        Restart();
        Open();
        for (int count = 0; count < received; ++count) peer.Write(Hex("01"));
        Read();
        peer.instance = instance;
        peer.ReleaseNaming(backward);
        EXPECT_EQ(heard.end, end);
        EXPECT_EQ(EEAP_CountChannels(), 0U);
        EXPECT_EQ(TakeSent(kRelease).size(), instance == kPeerStamp ? 1U : 0U) << "a new run may use the number anew";
        EXPECT_EQ(DTCT_GetHomeNodeStamp(), instance);
    }
}

TEST_F(Channel, DoesNotTakeTheEchoOfAPeerThatGaveUpForAClose) {
    Open();
    for (int count = 0; count < 3; ++count) peer.Write(Hex("01"));
    Read();
    Wait(90s);
    WriteSegments(1);
    peer.ReleaseNaming(1);
    EXPECT_EQ(heard.end, StreamEnd::kCut);
}

TEST_F(Channel, DoesNotTakeTheEchoOfAPeerKnownToHaveRestartedForAClose) {
    Open();
    peer.Write(Hex("01"));
    peer.Write(Hex("02"));
    Read();
    DTCT_SetHomeNodeStamp(kPeerStamp + 1);
    runtime->Advance(510ms);
    peer.ReleaseNaming(0);
    EXPECT_EQ(heard.end, StreamEnd::kCut);
    EXPECT_TRUE(TakeSent(kRelease).empty());
}

TEST_F(Channel, DoesNotTakeAPeerThatTiresOfAPausedReaderForOneThatCloses) {
    Open();
    peer.Write(Hex("01"));
    peer.sendTimes = 250;
    peer.Resend(0, Hex("01"));
    peer.Release();
    EXPECT_EQ(heard.end, StreamEnd::kCut);
}

TEST_F(Channel, StopsRepeatingAReleaseThatCouldEndThePeersNextChannel) {
    for (const bool restarted : {true, false}) {
        Restart();
        Open();
        EEAP_Disconnect(channel, kSession, StreamEnd::kComplete);
        EXPECT_EQ(TakeSent(kRelease).size(), 1U);
        if (restarted) {
            DTCT_SetHomeNodeStamp(kPeerStamp + 1);
        } else {
            peer.remoteNo = 1;
            Open();
        }
        runtime->Advance(3s);
        EXPECT_TRUE(TakeSent(kRelease).empty());
        EXPECT_EQ(EEAP_CountChannels(), restarted ? 0U : 1U);
    }
}

TEST_F(Channel, IsNotEndedByTheSegmentsOfAnotherChannelOrRun) {
    Open();
    ChannelPeer otherChannel = peer;
    otherChannel.ownNo = 78;
    ChannelPeer toEarlierRun = peer;
    toEarlierRun.remoteInstance = kOwnStamp - 1;
    for (ChannelPeer stale : {otherChannel, toEarlierRun}) {
        stale.Write(Hex("01"));
        stale.Release();
    }
    EXPECT_FALSE(heard.end);
    EXPECT_TRUE(Read().empty());
}

TEST_F(Channel, NoticesARestartedPeer) {
    Open();
    DTCT_SetHomeNodeStamp(kPeerStamp + 1);
    runtime->Advance(510ms);
    EXPECT_EQ(TakeSent(kAck).size(), 1U) << "to which the new run will reply";

    Restart();
    Accept();
    peer = {.isOpener = true, .remoteNo = 0xFFFF, .instance = kPeerStamp + 1};
    peer.Write(Hex("d0"));
    EXPECT_EQ(heard.end, StreamEnd::kCut);
    EXPECT_EQ(heard.request, Hex("d0"));
    EXPECT_EQ(EEAP_CountChannels(), 1U);
}

TEST_F(Channel, OutwaitsAPausedReaderButNotASilentPeer) {
    Open();
    WriteSegments(1);
    for (int round = 0; round < 100; ++round) {
        Wait(5s);
        peer.Ack(0);
    }
    EXPECT_FALSE(heard.end);

    Wait(400s);
    EXPECT_EQ(heard.end, StreamEnd::kCut);
    EXPECT_EQ(TakeSent(kRelease).at(0).wBackwardPN, 1) << "one more than a complete stream would name";
    EXPECT_EQ(EEAP_CountChannels(), 0U);
}

TEST_F(Channel, KeepsAnIdleStreamForHalfAnHour) {
    Open();
    Wait(1790s);
    EXPECT_EQ(NumbersOf(TakeSent()), std::vector<PacketNo>(14, 65000));
    EXPECT_FALSE(heard.end);
    Wait(21s);
    EXPECT_EQ(heard.end, StreamEnd::kCut);
    EXPECT_EQ(EEAP_CountChannels(), 0U);
}

TEST_F(Channel, GivesUpOnAnOpenerThatNeverAsksOrHasLeftTheOverlay) {
    peer = {.isOpener = true, .remoteNo = 0xFFFF, .next = 1};
    peer.Write(Hex("01"));
    Wait(59s);
    EXPECT_EQ(EEAP_CountChannels(), 1U);
    Wait(12s);
    EXPECT_EQ(EEAP_CountChannels(), 0U);

    Restart();
    Accept();
    LOCAL_QVRP_ADDR_UA = 0;
    Wait(75s);
    EXPECT_FALSE(heard.end);
    Wait(10s);
    EXPECT_EQ(heard.end, StreamEnd::kCut);
}

TEST_F(Channel, TracesOnlyBulkTransfers) {
    EEAP_SetTrace(true);
    Open();
    for (PacketNo number = 1; number <= 10000; ++number) {
        EEAP_Write(channel, kSession, Hex("01020304"));
        peer.Ack(number);
        TakeSent();
    }
    EXPECT_EQ(runtime->log.Count("push["), 1U);
    EXPECT_TRUE(
        runtime->log.Has("<<EEAP-C:0[rc=77][qvrp=00000301]>>push[F=10000, L=4, H=10000, T=10001, D1=0x04030201"));
}

}  // namespace
}  // namespace orx::test::stream
