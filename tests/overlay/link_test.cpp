#include "capacity.h"
#include "overlay_fixture.h"
#include "transport/ctrans_ack.h"
#include "transport/ctransaction.h"
#include "transport/natt.h"
#include "transport/owner.h"
#include "transport/qcomm.h"
#include "transport/qudt_event.h"
#include "vos/os_timer.h"

namespace orx::test {
namespace {

using Link = OverlayTest;

// A transport's record needs a timer, so while this exists none can be made.
struct NoFreeTimers {
    NoFreeTimers() {
        for (TimerNo timer; (timer = TIMER_Create(kMidEeap, nullptr)) != TimerNo::kNone;) hoard.push_back(timer);
    }
    ~NoFreeTimers() {
        for (const TimerNo timer : hoard) TIMER_Delete(timer);
    }
    std::vector<TimerNo> hoard;
};

// Echoes the node's latest keepalive request, claiming that the answer took `roundTrip`.
void AnswerLatestRequest(ScriptedPeer& peer, std::chrono::microseconds roundTrip) {
    const auto request = std::find_if(peer.keepalives.rbegin(), peer.keepalives.rend(),
                                      [](const WireFrame& frame) { return frame.flags == kLearnFlags; });
    ASSERT_NE(request, peer.keepalives.rend());
    Bytes payload(12);
    ByteWriter(payload)
        .U32(ByteReader(request->payload).U32())
        .U64(VOS_GetMicroseconds() - static_cast<uint64_t>(roundTrip.count()));
    peer.Send({kReplyFlags, 11, peer.address, request->source, payload});
    peer.Sync();
}

// Lets time pass while `peer` answers every half second. It must not answer keepalives by itself.
void LiveWithRoundTrip(TestRuntime& runtime, ScriptedPeer& peer, std::chrono::milliseconds duration,
                       std::chrono::microseconds roundTrip) {
    constexpr std::chrono::milliseconds kStep(500);
    for (; duration.count() > 0; duration -= kStep) {
        runtime.Advance(std::min(duration, kStep));
        peer.Sync();
        AnswerLatestRequest(peer, roundTrip);
    }
}

class AnyLink : public OverlayTest, public testing::WithParamInterface<Security> {};
INSTANTIATE_TEST_SUITE_P(PlainAndTls, AnyLink, testing::Values(Security::kPlain, Security::kTls));

TEST_P(AnyLink, ClientAnnouncesItselfAndComesBackAfterAFault) {
    Start(kAsDevice);
    const bool tls = GetParam() == Security::kTls;
    ScriptedPeer& transit = NewPeer(kTransit, GetParam());
    Configure({TcpTo(kTransit, transit.Listen(), tls)}, {{kHome, kTransit, 1}});
    transit.Accept();

    Bytes expected = Hex("fb78659a 71 50 9c00 00020000 0a000000  00020000 44332211 42 35 02 00");
    expected.resize(16 + 152 + 4);
    ByteWriter(expected, 16 + 60).U8(7).U8(tls);
    ByteWriter(expected, 16 + 96).U32(0x11223344);
    ByteWriter(expected, 16 + 152).U32(0x3721ABEC);
    EXPECT_EQ(transit.Next().Encode(), expected);
    EXPECT_FALSE(IsReachable(kHome) || QVTP_TrackedConnectionsSettled());

    transit.SendBytes(Hex("fb78659a f9 50 0400 0a000000 00020000 ecab2137"));
    transit.Sync();
    EXPECT_TRUE(IsReachable(kHome) && QVTP_TrackedConnectionsSettled());
    EXPECT_TRUE(QVRP_FindDestination(kTransit)->flags.fixedRoute);
    EXPECT_EQ(Log().Asserts(), 0U);

    // Half a frame must not spoil the next stream.
    transit.SendBytes(Hex("fb78659a 31 18 1c00 01030000 00020000"));
    transit.Close();
    ASSERT_TRUE(Runtime().RunUntil([] { return !IsReachable(kHome); }));
    Runtime().Advance(3s);
    transit.Welcome();
    EXPECT_TRUE(IsReachable(kHome));
    EXPECT_GE(Connections().at(0).faultCount, 1U);
}

TEST_P(AnyLink, ServerAcknowledgesKeepsAliveAndForgetsAPeerThatLeaves) {
    Start(kAsTransit);
    ScriptedPeer& device = NewPeer(kDevice, GetParam());
    device.Connect(node->Port());
    device.Announce();
    EXPECT_EQ(device.Next().Encode(), Hex("fb78659a f9 50 0400 0a000000 00020000 ecab2137"));
    device.Sync();

    device.keepalives.clear();
    device.SendBytes(Hex("fb78659a 71 58 1000 00020000 0a000000 09090000 0102030405060708 ecab2137"));
    ASSERT_TRUE(Runtime().RunUntil([&] { return device.Poll(), !device.keepalives.empty(); }));
    EXPECT_EQ(device.keepalives[0].Encode(),
              Hex("fb78659a f1 58 1000 0a000000 00020000 09090000 0102030405060708 ecab2137"));

    device.Announce();
    EXPECT_EQ(device.Next().flags, 0xF9);
    EXPECT_TRUE(IsReachable(kDevice));
    EXPECT_GT(QVTP_GetTotals().receivedBytes, QVTP_GetTotals().sentBytes);

    device.Close();
    ASSERT_TRUE(AwaitConnections(0));
    EXPECT_FALSE(IsReachable(kDevice));
    EXPECT_TRUE(Log().Has("-QVTP Release Adjacent[idx = 0, qvrp = 00000200"));
    EXPECT_EQ(Log().Asserts(), 0U);
}

TEST_P(AnyLink, EndsAConnectionThatBreaksTheRules) {
    Start(kAsHome);
    const WireFrame cases[] = {
        {kPlainFlags, 6, kDevice, kHome, Segment(0)},                           // not announced
        {kLearnFlags, 10, kDevice, 0x0501, Hex("00020000 00000000 42350200")},  // for another node
        {kLearnFlags, 11, kDevice, 0x0501, Bytes(12)},                          // likewise
        {kLearnFlags, 10, kHome, kHome, Hex("01030000 00000000 42350200")},     // from this node
    };
    for (const WireFrame& frame : cases) {
        ScriptedPeer& peer = NewPeer(kDevice, GetParam());
        peer.Connect(node->Port());
        // The second copy finds the connection gone, or going.
        peer.SendBytes(Join({frame.Encode(), frame.Encode()}));
        EXPECT_TRUE(peer.AwaitClosed()) << &frame - cases;
    }
    EXPECT_TRUE(Connections().empty() && inbox.empty());
}

TEST_F(Link, DropsFramesTooShortForTheirClassOrOfNoKnownClass) {
    Start(kAsHome);
    ScriptedPeer& device = Joined(kDevice);
    const std::pair<uint8_t, size_t> cases[] = {{3, 20}, {6, 20}, {8, 64},  {10, 8},
                                                {11, 8}, {9, 24}, {12, 24}, {21, 24}};
    for (const auto& [frameClass, size] : cases) {
        Log().Clear();
        device.Send({kLearnFlags, frameClass, kDevice, kHome, Bytes(size, 1)});
        EXPECT_TRUE(device.Drain().empty() && inbox.empty() && Log().Asserts() > 0) << int{frameClass};
    }
}

TEST_F(Link, ANodeThatReachesItselfOverUdtRefusesItsOwnAnnouncement) {
    Start(kAsHome, {{kMidQudt, QUDT_Init, QUDT_OnMessage}}, {.drivenClock = false});
    uint16_t port = 0;
    ASSERT_TRUE(Runtime().RunUntil([&] {
        port = FindFreePort(platform::SocketKind::kDatagram);
        return QVTP_Start(ListenPorts{.udt = port});
    }));
    Configure({{kHome, platform::kIpv4Loopback, 0, port, 0, 1}}, {{kHome, kHome, 0}});
    EXPECT_TRUE(Runtime().RunUntil([&] { return Log().Has("--QVTP Release Connection[conn = 1, type = 0]"); }));
    EXPECT_TRUE(Log().Has("Server Accept: [host = 0x7f000001:") && Log().Has("ANCDE[conn = 0][UDT]"));
    EXPECT_FALSE(Log().Has("is reachable"));
}

TEST_F(Link, ASecondAnnouncementOfANodeReplacesItsFirstConnection) {
    Start(kAsTransit);
    ScriptedPeer& first = Joined(kDevice);
    ScriptedPeer& second = Joined(kDevice);
    EXPECT_TRUE(first.AwaitClosed());
    Send(kDevice, 1);
    EXPECT_EQ(TagsOf(second.Drain()), std::vector{1});
    EXPECT_EQ(Log().Count("is reachable++++++"), 1U);
}

TEST_F(Link, ConnectionsThatNeverAnnounceGoAfterThirtySeconds) {
    Start(kAsTransit);
    ScriptedPeer& mute = NewPeer(kDevice);
    ScriptedPeer& bound = NewPeer(0x0400);
    mute.Connect(node->Port());
    bound.Connect(node->Port());
    bound.Send({kLearnFlags, 11, bound.address, kTransit, Bytes(12)});
    ASSERT_TRUE(Runtime().RunUntil([&] { return Log().Has("New Adjacent") && Connections().size() == 2; }));

    Runtime().Advance(29900ms);
    EXPECT_EQ(Connections().size(), 2U);
    Runtime().Advance(1100ms);
    EXPECT_TRUE(Connections().empty() && Log().Has("Release Adjacent"));
    EXPECT_TRUE(mute.AwaitClosed() && bound.AwaitClosed());
}

TEST_F(Link, ServerGivesUpAfterThirtySilentSecondsOrFortyFiveWithoutReply) {
    Start(kAsTransit, {}, {.clockStartMillis = UINT32_MAX - 20000ULL});
    ScriptedPeer& silent = Joined(kDevice);
    ScriptedPeer& talking = Joined(0x0400);
    talking.answersKeepalives = false;

    node->Live(29s, {&talking});
    EXPECT_EQ(Connections().size(), 2U);
    node->Live(2s, {&talking});
    EXPECT_EQ(Connections().size(), 1U);
    node->Live(13s, {&talking});
    Runtime().Advance(1500ms);
    EXPECT_TRUE(Connections().empty() && silent.AwaitClosed() && talking.AwaitClosed());
}

TEST_F(Link, ClientRepeatsItsAnnouncementAndIsReplacedWhenUnansweredSilentOrToldTo) {
    Start(kAsDevice);
    ScriptedPeer& transit = NewPeer(kTransit);
    Configure({TcpTo(kTransit, transit.Listen())}, {{kHome, kTransit, 1}});
    const auto id = [] { return Connections().at(0).id; };

    transit.Accept();
    transit.Next();
    Runtime().Advance(3500ms);
    EXPECT_EQ(transit.Next().frameClass, 10);
    Runtime().Advance(16s);
    EXPECT_EQ(id(), 0U);
    Runtime().Advance(1s);
    EXPECT_EQ(id(), 1U);

    transit.Welcome();
    Runtime().Advance(29500ms);
    EXPECT_EQ(id(), 1U);
    Runtime().Advance(1s);
    EXPECT_EQ(id(), 2U);
    EXPECT_FALSE(IsReachable(kHome));

    transit.Welcome();
    QVTP_RequestReconnect();
    Runtime().Advance(500ms);
    EXPECT_EQ(id(), 3U);
    transit.Welcome();
    node->Live(2s, {&transit});
    EXPECT_EQ(id(), 3U);
}

TEST_F(Link, AClientWhoseTransportCouldNotBeMadeTriesAgainAfterTwentySeconds) {
    Start(kAsDevice);
    ScriptedPeer& transit = NewPeer(kTransit);
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(std::vector{TcpTo(kTransit, transit.Listen())}));
    {
        const NoFreeTimers noTimers;
        EXPECT_FALSE(QVTP_Start({}));
    }

    Runtime().Advance(19500ms);
    EXPECT_FALSE(Log().Has("create new connection"));
    Runtime().Advance(500ms);
    transit.Welcome();
    EXPECT_TRUE(IsReachable(kTransit));
}

TEST_F(Link, ALostDialStartsAgainAndCountsAsSettledForTenMinutes) {
    Start(kAsDevice, {{kMidCtrans, CTRANS_Init},
                      {kMidCtransAck, CTRANS_ACK_Init},
                      {kMidNatt, NATT_Init, NATT_OnMessage},
                      {kMidQcomm, QCOMM_Init, QCOMM_OnMessage}});
    Configure({{.PeerQvrpAddress = kHome}}, {{kHome, kHome, 0}});
    // Another owner's dial to the same node takes the place of the connection's.
    ASSERT_TRUE(NATT_IsDigging(kMidQvtp, 0) && NATT_StartDig(kMidEeap, 0, kHome));
    Runtime().Advance(19500ms);
    EXPECT_FALSE(NATT_IsDigging(kMidQvtp, 0));
    Runtime().Advance(500ms);
    EXPECT_TRUE(NATT_IsDigging(kMidQvtp, 0));

    Runtime().Advance(580s);
    EXPECT_TRUE(QVTP_TrackedConnectionsSettled());
    Runtime().Advance(10ms);
    EXPECT_FALSE(QVTP_TrackedConnectionsSettled());
    EXPECT_EQ(Log().Count("[00000301:cid=0:0]"), 1U);
}

TEST_F(Link, ReportsCongestionAndItsEnd) {
    Start(kAsTransit);
    ScriptedPeer& device = Joined(kDevice);
    node->Live(4s, {&device});
    EXPECT_TRUE(Log().Has("[---alarm:0:30:Congestion-Restore][p1=0,p2=0,p3=1,p4=1,p5=2233]"));
    {
        const StalledTransports stalled;
        Runtime().Advance(9s);
    }
    EXPECT_EQ(Log().Count("[---alarm:1:30:Congestion-Local]"), 1U);
}

TEST_F(Link, OnASlowLinkOnlyTheTimerEndsCongestionAndOnlyAfterFifteenSeconds) {
    Start(kAsTransit);
    ScriptedPeer& device = NewPeer(kDevice);
    device.answersKeepalives = false;
    device.Join(node->Port());
    LiveWithRoundTrip(Runtime(), device, 15500ms, 1500ms);
    EXPECT_FALSE(Log().Has("Congestion-Restore"));
    LiveWithRoundTrip(Runtime(), device, 1s, 1500ms);
    EXPECT_EQ(Log().Count("[---alarm:0:30:Congestion-Restore][p1=0,p2=0,p3=1,p4=6,p5=2233]"), 1U);
    EXPECT_FALSE(Log().Has("Congestion-Restore:0"));
}

TEST_F(Link, AQuickReplyEndsCongestionFromTheSeventhSecond) {
    Start(kAsTransit);
    ScriptedPeer& device = NewPeer(kDevice);
    device.answersKeepalives = false;
    device.Join(node->Port());
    // Slow answers keep the timer's rule for quick links out of the way.
    LiveWithRoundTrip(Runtime(), device, 6s, 1500ms);
    LiveWithRoundTrip(Runtime(), device, 500ms, 100ms);
    EXPECT_FALSE(Log().Has("Congestion-Restore"));
    LiveWithRoundTrip(Runtime(), device, 500ms, 100ms);
    EXPECT_EQ(Log().Count("[---alarm:0:30:Congestion-Restore:0][p1=0,p2=0,p3=1,p4=3,p5=5230]"), 1U);
}

TEST_F(Link, AServerLearnsWhatAnAnnouncementCarriesAndCountsTheBytesThatItLacksAsZero) {
    Start(kAsTransit);
    // The device's bwprior is 9; its session timestamp stands at 4 and again, as another value, at 96.
    Bytes whole = Hex("00020000 78563412 42 35 02 00");
    whole.resize(152);
    ByteWriter(whole, 60).U8(5).U8(9);
    ByteWriter(whole, 96).U32(0xAABBCCDD);
    const struct {
        size_t payloadBytes;
        uint8_t capabilities;  // bit 1: the timestamp at 4 counts
        uint8_t fwprior;
        uint32_t peerTimestamp;
    } cases[] = {
        {152, 0x02, 9, 0x12345678},  // whole, the timestamp at 4
        {152, 0x00, 9, 0xAABBCCDD},  // whole, the timestamp at 96
        {100, 0x00, 9, 0xAABBCCDD},  // ends after the second timestamp
        {98, 0x00, 9, 0x0000CCDD},   // half of the second timestamp
        {96, 0x00, 9, 0},            // ends before the second timestamp
        {62, 0x02, 9, 0x12345678},   // ends after bwprior
        {61, 0x02, 0, 0x12345678},   // ends just before bwprior
        {12, 0x02, 0, 0x12345678},   // the least that is taken
        {12, 0x00, 0, 0},            // the least, with the timestamp at 96
    };
    for (const auto& each : cases) {
        Bytes payload = whole;
        payload[10] = each.capabilities;
        payload.resize(each.payloadBytes);
        Bytes frame = Hex("fb78659a 71 50 0000 00020000 0a000000");
        ByteWriter(frame, 6).U16(static_cast<uint16_t>(each.payloadBytes + 4));
        frame = Join({frame, payload, Hex("ecab2137")});

        ScriptedPeer& device = NewPeer(kDevice);
        device.Connect(node->Port());
        device.SendBytes(frame);
        const std::vector<WireFrame> answers = device.Drain();
        ASSERT_EQ(answers.size(), 1U) << each.payloadBytes;
        EXPECT_EQ(answers[0].flags, 0xF9) << each.payloadBytes;
        const ConnectionSnapshot connection = Connections().back();
        EXPECT_EQ(connection.fwprior, each.fwprior) << each.payloadBytes;
        EXPECT_EQ(connection.peerTimestamp, each.peerTimestamp) << each.payloadBytes;
    }
    EXPECT_EQ(Log().Asserts(), 0U);
}

TEST_F(Link, AssertsAConnectedReportOnlyForAConnectionThatItDoesNotKnow) {
    Start(kAsTransit);
    const auto report = TRANSPORT_GetOwner(kMidQvtp).onStatus;
    const TransportLink stranger{.transport = kMidQtcp, .owner = kMidQvtp, .appId = 5};
    const TransportLink listener{.transport = kMidQtcp, .owner = kMidQvtp, .appId = kConnectionCapacity};
    EXPECT_TRUE(report(stranger, TransportStatus::kFailed) && report(stranger, TransportStatus::kClosed) &&
                report(listener, TransportStatus::kConnected));
    EXPECT_EQ(Log().Asserts(), 0U);
    EXPECT_TRUE(report(stranger, TransportStatus::kConnected));
    EXPECT_TRUE(Log().Has("ConnectinId:5, status:3"));
}

TEST_F(Link, AChangedConnectionIsLoggedAsNewEvenWhenItCannotBeOpened) {
    Start(kAsDevice);
    ScriptedPeer& transit = NewPeer(kTransit);
    std::vector connections{TcpTo(kTransit, transit.Listen())};
    Configure(connections, {{kHome, kTransit, 1}});
    const std::string line = "[type = 1][0][ip = 7f000001]";
    EXPECT_EQ(Log().Count("create new connection " + line), 1U);

    connections[0].Port += 1;
    {
        const NoFreeTimers noTimers;
        ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(connections));
    }
    EXPECT_TRUE(Log().Has(line + " create_connection failed!!!!!!!!!"));
    EXPECT_EQ(Log().Count("create new connection " + line), 2U);
}

TEST_F(Link, ListsAConfiguredAdjacentThatHasBeenSilentForAMinute) {
    Start(kAsDevice);
    ScriptedPeer& transit = NewPeer(kTransit);
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(std::vector{TcpTo(kTransit, transit.Listen()), TcpTo(kHome, 1)}));
    Runtime().Advance(60s);
    EXPECT_TRUE(QVTP_ListSilentAdjacents().empty());
    Runtime().Advance(1s);
    EXPECT_EQ(QVTP_ListSilentAdjacents(), std::vector{kTransit});
    ASSERT_TRUE(QVTP_Start({}));
    transit.Welcome();
    EXPECT_TRUE(QVTP_ListSilentAdjacents().empty());
}

TEST_F(Link, ReloadsChangeOnlyWhatDiffers) {
    Start(kAsDevice);
    ScriptedPeer& staying = NewPeer(kTransit);
    ScriptedPeer& leaving = NewPeer(kOtherTransit);
    std::vector connections{TcpTo(kTransit, staying.Listen()), TcpTo(kOtherTransit, leaving.Listen())};
    std::vector<CS_ROUTE> routes{{kHome, kTransit, 1}, {kHome, kOtherTransit, 1}};
    Configure(connections, routes);
    staying.Welcome();
    leaving.Welcome();

    EXPECT_TRUE(QVTP_CsRemoveConnection(connections.back()));
    connections.pop_back();
    routes.pop_back();
    Configure(connections, routes);
    EXPECT_TRUE(leaving.AwaitClosed());
    EXPECT_FALSE(QVRP_FindDestination(kOtherTransit));
    Send(kHome, 1);
    EXPECT_EQ(TagsOf(staying.Drain()), std::vector{1});

    ScriptedPeer& moved = NewPeer(kTransit);
    connections[0].Port = moved.Listen();
    Configure(connections, routes);
    EXPECT_TRUE(staying.AwaitClosed() && !IsReachable(kHome));
    moved.Welcome();

    constexpr QvrpAddr kNewHome = 0x0701;
    QVRP_CsReleaseRoutes(routes, kNewHome);
    EXPECT_TRUE(moved.AwaitClosed() && Connections().empty() && !QVRP_FindDestination(kHome));
    Configure(connections, {{kNewHome, kTransit, 1}});
    moved.Welcome();
    EXPECT_TRUE(IsReachable(kNewHome));
    EXPECT_EQ(Log().Asserts(), 0U);
}

}  // namespace
}  // namespace orx::test
