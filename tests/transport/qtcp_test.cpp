#include "fake_owner.h"
#include "support/environment.h"
#include "support/transport/peer.h"

namespace orx::test {
namespace {

using enum TransportStatus;
using platform::kIpv4Loopback;

constexpr AppId kId = 7;
constexpr size_t kBulkBytes = 4'000'000;

class Qtcp : public TransportTest {
protected:
    using TransportTest::TransportTest;

    void SetUp() override {
        TransportTest::SetUp();
        server.emplace();
    }

    TransportLink Dial(MID owner, TcpConnectMode mode = TcpConnectMode::kPlain, AppId id = kId) {
        return QTCP_ClientSocket(owner, id, kIpv4Loopback, server->Port(), mode).value();
    }

    Peer Connect(MID owner, AppId id = kId) {
        link = Dial(owner, TcpConnectMode::kPlain, id);
        Peer peer = server->Accept(*runtime);
        EXPECT_TRUE(UntilStatuses(id, {kConnected}));
        return peer;
    }

    // Sends to a peer that does not read, until the pulls have stopped. On a busy machine the worker may be kept from
    // running for a good part of a second, so that is how long they must have stopped for.
    void Congest(const std::string& bytes) {
        Send(link, bytes);
        for (size_t before = 0; std::exchange(before, PullsLeft(kId)) != PullsLeft(kId);) Idle(1s);
        ASSERT_GT(PullsLeft(kId), 0U);
    }

    [[nodiscard]] bool ReadToEnd(Peer& peer) {
        return Until([&] { return peer.Pump(), peer.input != Peer::Input::kOpen; });
    }
    static bool AllGone() { return QTCP_CountConnections() == 0 && QTCP_CountSockets() == 0; }

    std::optional<PeerServer> server;
    TransportLink link;
};

TEST_F(Qtcp, CarriesBulkDataBothWaysWithASlowPeer) {
    const struct {
        MID owner;
        TcpConnectMode mode;
        size_t chunkBytes;
    } cases[] = {{kMidQvtp, TcpConnectMode::kPlain, 1360},
                 {kMidQvtp, TcpConnectMode::kTls, 1360},
                 {kMidQproxy, TcpConnectMode::kPlain, 1316},
                 {kMidHttpc, TcpConnectMode::kPlain, 1316}};
    const std::string up = Pattern(BulkBytes(kBulkBytes), 1);
    const std::string down = Pattern(up.size(), 2);
    AppId id = 0;
    for (const auto& [owner, mode, chunkBytes] : cases) {
        SCOPED_TRACE(++id);
        link = Dial(owner, mode, id);
        Peer peer = server->Accept(*runtime);
        if (mode == TcpConnectMode::kTls) peer.ServeTls(GetTestCredentials().node);
        Send(link, up);
        peer.unsent = down;
        ASSERT_TRUE(Until([&] {
            peer.Read(5000);
            peer.Write();
            return peer.received.size() >= up.size() && ReceivedBytes(id) >= down.size();
        }));
        EXPECT_TRUE(peer.received == up);
        EXPECT_TRUE(Get(id, &Script::received) == down);
        EXPECT_EQ(Get(id, &Script::largestChunk), chunkBytes);

        mode == TcpConnectMode::kTls ? peer.CloseTls() : peer.socket.Close();
        EXPECT_TRUE(UntilStatuses(id, {kConnected, kClosed}));
    }
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

TEST_F(Qtcp, AnOwnerThatTakesLittleGetsEveryByteBeforeTheClose) {
    Set(kId, &Script::room, 0);
    Peer peer = Connect(kMidQproxy);
    const std::string bytes = Pattern(50'000);
    peer.unsent = bytes;
    ASSERT_TRUE(Until([&] { return peer.Write(); }));
    peer.socket.Close();

    for (int round = 0; ReceivedBytes(kId) < bytes.size(); ++round) {
        ASSERT_EQ(Get(kId, &Script::statuses), Statuses{kConnected});
        const size_t goal = std::min(ReceivedBytes(kId) + 999, bytes.size());
        Set(kId, &Script::room, 999);
        // The rest also comes by itself, for an owner that has nothing to wake it.
        round == 3 ? runtime->Advance(1s) : static_cast<void>(QTCP_ResumeRecv(link));
        ASSERT_TRUE(Until([&] { return ReceivedBytes(kId) == goal; }));
    }
    EXPECT_TRUE(Get(kId, &Script::received) == bytes);
    EXPECT_TRUE(UntilStatuses(kId, {kConnected, kClosed}));
}

TEST_F(Qtcp, APauseOutlastsAMinuteOnlyWhileTheOwnerIsBlocked) {
    Peer peer = Connect(kMidQproxy);
    Set(kId, &Script::writeBlocked, true);
    ASSERT_TRUE(QTCP_PauseRecv(link));
    peer.unsent = "held";
    peer.Write();
    runtime->Advance(70s);
    Idle();
    EXPECT_EQ(ReceivedBytes(kId), 0U);

    Set(kId, &Script::writeBlocked, false);
    runtime->Advance(1s);
    EXPECT_TRUE(Until([&] { return Get(kId, &Script::received) == "held"; }));
}

// An owner that reads slowly keeps the input from showing the peer's end, so only the send can.
TEST_F(Qtcp, AFailedSendPullsNoMoreAndFailsOnceTheOwnerHasWhatThePeerSent) {
    const struct {
        AppId id;
        bool ownerCatchesUp;
        std::string received;
    } cases[] = {{1, true, "the answer"}, {2, false, "t"}};
    for (const auto& [id, ownerCatchesUp, received] : cases) {
        SCOPED_TRACE(id);
        runtime->log.Clear();
        Set(id, &Script::room, 1);
        Peer peer = Connect(kMidQproxy, id);
        peer.unsent = "the answer";
        peer.Write();
        ASSERT_TRUE(Until([&] { return ReceivedBytes(id) == 1; }));
        peer.Reset();
        Send(link, Pattern(kBulkBytes));
        ASSERT_TRUE(Until([&] { return runtime->log.Count("Error:") == 1; }));

        const size_t left = PullsLeft(id);
        EXPECT_GT(left, 0U);
        Send(link, "more");
        Idle();
        EXPECT_EQ(Get(id, &Script::statuses), Statuses{kConnected});
        const auto ended = [&] { return Get(id, &Script::statuses).size() == 2; };
        if (ownerCatchesUp) {
            Set(id, &Script::room, SIZE_MAX);
            QTCP_ResumeRecv(link);
            ASSERT_TRUE(Until(ended));
        } else {
            ASSERT_TRUE(TickUntil(ended));
        }
        EXPECT_EQ(Get(id, &Script::received), received);
        ASSERT_TRUE(TickUntil(AllGone));
        EXPECT_EQ(PullsLeft(id), left + 1);
        EXPECT_EQ(runtime->log.Count("Error:"), 1U);
        EXPECT_EQ(Get(id, &Script::statuses), (Statuses{kConnected, kFailed}));
    }
}

// The port may report the failed send before the receive that holds the answer, or after it; both come up here.
TEST_F(Qtcp, AnAnswerThatComesWithTheResetReachesTheOwnerBeforeTheFailure) {
    const std::string answer = Pattern(576, 3);
    constexpr AppId kRounds = 20;
    for (AppId id = 1; id <= kRounds; ++id) {
        SCOPED_TRACE(id);
        Peer peer = Connect(kMidQproxy, id);
        Send(link, Pattern(kBulkBytes));
        ASSERT_TRUE(Until([&] { return PullsLeft(id) > 0 && peer.socket.WaitReadable(0ms); }));
        peer.unsent = answer;
        ASSERT_TRUE(peer.Write());
        peer.Reset();
        ASSERT_TRUE(UntilStatuses(id, {kConnected, kFailed}));
        EXPECT_TRUE(Get(id, &Script::received) == answer) << ReceivedBytes(id) << " bytes";
    }
    EXPECT_TRUE(TickUntil(AllGone));
}

TEST_F(Qtcp, ACloseDeliversAllThatWasPulledThoughThePeerIsLateAndStillTalks) {
    Set(kId, &Script::room, 0);
    Peer peer = Connect(kMidQproxy);
    peer.unsent = Pattern(40'000);
    peer.Write();
    const std::string bytes = Pattern(3 * kBulkBytes);
    Congest(bytes);
    ASSERT_TRUE(QTCP_Close(link));
    ASSERT_TRUE(TickUntil([] { return QTCP_CountConnections() == 0; }));
    runtime->Advance(10s);

    peer.unsent = "more";
    peer.Write();
    ASSERT_TRUE(ReadToEnd(peer));
    EXPECT_EQ(peer.input, Peer::Input::kClosed);
    const size_t pulls = (bytes.size() + kSegmentChunkBytes - 1) / kSegmentChunkBytes - PullsLeft(kId);
    EXPECT_EQ(peer.received.size(), pulls * kSegmentChunkBytes);
    EXPECT_TRUE(bytes.starts_with(peer.received));
    EXPECT_EQ(Get(kId, &Script::statuses), Statuses{kConnected});

    peer.socket.Close();
    EXPECT_TRUE(Until(AllGone));
}

TEST_F(Qtcp, ACloseGivesUpOnAPeerThatNeverReads) {
    Peer peer = Connect(kMidQproxy);
    Congest(Pattern(3 * kBulkBytes));
    QTCP_Close(link);
    ASSERT_TRUE(TickUntil([] { return QTCP_CountConnections() == 0; }));
    runtime->Advance(120s);
    ASSERT_TRUE(TickUntil(AllGone));
    ASSERT_TRUE(ReadToEnd(peer));
    EXPECT_EQ(peer.input, Peer::Input::kReset);
}

TEST_F(Qtcp, ACloseDoesNotSwallowAnEndlessDownload) {
    Peer peer = Connect(kMidQproxy);
    QTCP_Close(link);
    peer.unsent = Pattern(kBulkBytes);
    EXPECT_TRUE(Until([&] { return peer.Write(), QTCP_CountSockets() == 0; }));
}

TEST_F(Qtcp, AnAbortOrAFailedPullResetsThePeer) {
    Peer aborted = Connect(kMidQproxy, 1);
    ASSERT_TRUE(QTCP_Abort(link));
    Peer failed = Connect(kMidQproxy, 2);
    Set(2, &Script::failsWhenEmpty, true);
    Send(link, "cut");
    for (Peer* peer : {&aborted, &failed}) {
        ASSERT_TRUE(ReadToEnd(*peer));
        EXPECT_EQ(peer->input, Peer::Input::kReset);
    }
    EXPECT_TRUE(UntilStatuses(2, {kConnected, kFailed}));
    EXPECT_EQ(Get(1, &Script::statuses), Statuses{kConnected});
}

TEST_F(Qtcp, StoppingResetsProxiedStreams) {
    Peer peer = Connect(kMidQproxy);
    runtime.reset();
    ASSERT_TRUE(peer.socket.WaitReadable(60s));
    peer.Read();
    EXPECT_EQ(peer.input, Peer::Input::kReset);
}

TEST_F(Qtcp, StoppingReportsAWorkerThatDoesNotEndAndStillWaitsForIt) {
    static platform::Event pulling, released;
    Set(kId, &Script::holdsNextPull, Script::Hold{&pulling, &released});
    link = Dial(kMidHttpc);
    const Peer peer = server->Accept(*runtime);
    ASSERT_TRUE(pulling.WaitFor(60s));

    const StopReport report = TearDownWhileHeld(released, "ASSERT[40:");
    ASSERT_TRUE(report.after);
    EXPECT_GE(*report.after, 1s);
}

TEST_F(Qtcp, ARefusedOrResetConnectionFailsAndIsFreed) {
    const platform::Socket deaf = BoundSocket(platform::SocketKind::kStream);
    ASSERT_TRUE(QTCP_ClientSocket(kMidHttpc, 1, kIpv4Loopback, PortOf(deaf)));
    EXPECT_TRUE(UntilStatuses(1, {kFailed}));
    Connect(kMidHttpc).Reset();
    EXPECT_TRUE(UntilStatuses(kId, {kConnected, kFailed}));
    EXPECT_TRUE(TickUntil(AllGone));
}

TEST_F(Qtcp, AnOverlayLinkIsMadeAgainUntilItIsClosed) {
    link = Dial(kMidQvtp, TcpConnectMode::kTls);
    const Peer silent = server->Accept(*runtime);
    runtime->Advance(9s);
    Idle();
    EXPECT_EQ(Get(kId, &Script::statuses), Statuses{});
    runtime->Advance(1s);
    ASSERT_TRUE(UntilStatuses(kId, {kFailed}));

    ASSERT_TRUE(Until([] { return QTCP_CountSockets() == 0; }));
    runtime->Advance(1s);
    Peer peer = server->Accept(*runtime);
    peer.ServeTls(GetTestCredentials().node);
    Send(link, "again");
    ASSERT_TRUE(Until([&] { return peer.Pump(), peer.received == "again"; }));
    EXPECT_TRUE(UntilStatuses(kId, {kFailed, kConnected}));

    QTCP_Close(link);
    peer.socket.Close();
    EXPECT_TRUE(TickUntil(AllGone));
    EXPECT_EQ(Get(kId, &Script::statuses).size(), 2U);
}

TEST_F(Qtcp, ANodeWithAnotherCertificateGetsNoDataAndGivesNone) {
    link = Dial(kMidQvtp, TcpConnectMode::kTls);
    Send(link, "secret");
    Peer peer = server->Accept(*runtime);
    peer.ServeTls(MakeCredential({.commonName = "node"}));
    peer.unsent = "forged";
    ASSERT_TRUE(ReadToEnd(peer));
    EXPECT_TRUE(UntilStatuses(kId, {kFailed}));
    EXPECT_EQ(peer.received, "");
    EXPECT_EQ(ReceivedBytes(kId), 0U);
}

TEST_F(Qtcp, OnePortServesPlainAndTlsPeers) {
    const uint16_t port = Listen(kMidQtcp);
    EXPECT_EQ(Get(kListenerId, &Script::statuses), Statuses{kListening});
    AppId id = kFirstAcceptedId;
    for (const std::string& first : {Pattern(100), std::string("\x16\x03\x01")}) {
        Peer peer = Peer::ConnectTo(port);
        peer.unsent = first;
        peer.Write();
        EXPECT_TRUE(Until([&] { return Get(id, &Script::received) == first; }));
        ++id;
    }

    link = QTCP_ClientSocket(kMidQvtp, kId, kIpv4Loopback, port, TcpConnectMode::kTls).value();
    Send(link, "sealed");
    ASSERT_TRUE(Until([&] { return Get(id, &Script::received) == "sealed"; }));
    Set(kId, &Script::refusesData, true);
    Send(accepted.back(), "no frame");
    EXPECT_TRUE(UntilStatuses(kId, {kConnected, kClosed}));

    Peer stranger = Peer::ConnectTo(port);
    stranger.unsent = "GET / HTTP/1.1\r\n\r\n";
    stranger.Write();
    EXPECT_TRUE(UntilStatuses(id + 1, {kFailed}));
    EXPECT_TRUE(runtime->log.Has("QTCP:SSL_ERROR_SSL"));
}

TEST_F(Qtcp, AForgottenConnectionIsClosedAtTheSecondMiss) {
    Peer peer = Connect(kMidQvtp);
    Set(kId, &Script::bound, false);
    runtime->Advance(1s);
    EXPECT_TRUE(QTCP_ResumeRecv(link));
    runtime->Advance(1s);
    EXPECT_FALSE(QTCP_ResumeRecv(link));
    EXPECT_TRUE(ReadToEnd(peer));
    EXPECT_EQ(Get(kId, &Script::statuses), Statuses{kConnected});
}

TEST_F(Qtcp, AFullTableRefusesAndAnOldLinkNeverNamesTheNextUserOfItsIndex) {
    const uint32_t recordBlocks = BLOCK_CountUsed(BlockType::kAppCb);
    const platform::Socket deaf = BoundSocket(platform::SocketKind::kStream);
    const auto dial = [&] { return QTCP_ClientSocket(kMidHttpc, kId, kIpv4Loopback, PortOf(deaf)); };
    const TransportLink first = dial().value();
    for (uint32_t count = 1; count < kTcpConnectionCapacity; ++count) {
        ASSERT_TRUE(dial());
        // Dead records stay until their timer fires, so few sockets are needed at a time.
        if (count % 250 == 0) {
            ASSERT_TRUE(Until([&] { return Get(kId, &Script::statuses).size() > count; }));
        }
    }
    EXPECT_FALSE(dial());
    ASSERT_TRUE(TickUntil(AllGone));
    EXPECT_TRUE(Until([&] { return BLOCK_CountUsed(BlockType::kAppCb) == recordBlocks; }));
    EXPECT_TRUE(Until([] { return BLOCK_CountUsed(BlockType::kMessage) == 0; }));

    link = Dial(kMidHttpc);
    ASSERT_EQ(link.index, first.index);
    EXPECT_FALSE(QTCP_Close(first));
    TransportLink foreign = link;
    foreign.owner = kMidQproxy;
    EXPECT_FALSE(QTCP_Close(foreign));
    EXPECT_TRUE(QTCP_Close(link));
}

class QtcpWithFewBlocks : public Qtcp {
protected:
    QtcpWithFewBlocks() : Qtcp({.packetBlocks = 64}) {}
};

TEST_F(QtcpWithFewBlocks, AShortPoolSlowsThePeerDownAndLosesNothing) {
    Peer peer = Connect(kMidQvtp);
    std::vector<MsgPtr> hoard;
    while (BLOCK_GetUsage(BlockType::kMessage, BlockClass::k1552).Free() > 4)
        hoard.push_back(MSG_Alloc(kMidQvtp, 1400));
    const std::string bytes = Pattern(500'000);
    peer.unsent = bytes;
    peer.Write();
    Idle();
    EXPECT_EQ(ReceivedBytes(kId), 0U);

    hoard.clear();
    ASSERT_TRUE(Until([&] { return peer.Write(), ReceivedBytes(kId) >= bytes.size(); }));
    EXPECT_TRUE(Get(kId, &Script::received) == bytes);
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

}  // namespace
}  // namespace orx::test
