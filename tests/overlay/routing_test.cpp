#include <atomic>
#include <thread>

#include "common/public.h"
#include "overlay/qvrp/for_qvtp.h"
#include "overlay_fixture.h"

namespace orx::test {
namespace {

using Routing = OverlayTest;

constexpr QvrpAddr kOtherDevice = 0x0400;

uint32_t MessagesInUse() { return BLOCK_CountUsed(BlockType::kMessage); }

// Through the first adjacent: the first time makes the next hop, the second brings it to life.
bool StudyTwice(QvrpAddr address) {
    for (int time = 0; time < 2; ++time) {
        if (!QVRP_StudyRoute(0, address)) return false;
    }
    return true;
}

// A latency probe with sequence number `sequence`, whose first hop record holds `pathWord` and `sentAtMicros`.
Bytes LatencyPayload(uint16_t sequence, uint32_t pathWord = 0, uint64_t sentAtMicros = 0) {
    Bytes payload(68);
    ByteWriter(payload, 25).U8(1);
    ByteWriter(payload, 32).U16(sequence).U16(0).U32(kTestSessionTimestamp);
    ByteWriter(payload, 56).U32(pathWord).U64(sentAtMicros);
    return payload;
}

TEST_F(Routing, DeliversByClassAndShedsBulkWhenBlocksRunShort) {
    Start(kAsDevice, {}, {.packetBlocks = 400});
    ScriptedPeer& transit = Joined(kTransit);
    const auto deliveredTo = [&](uint8_t frameClass) {
        inbox.clear();
        const WireFrame frame{kPlainFlags, frameClass, kHome, kDevice, Bytes(68), 4};
        transit.Send(frame);
        transit.Sync();
        return inbox.size() == 1 && inbox[0].frame == frame.Encode() ? inbox[0].module : MAX_MID_NUM;
    };
    const struct {
        uint8_t frameClass;
        MID module;
        bool shed;
    } cases[] = {{1, kMidEeap, false}, {2, kMidEeap, true}, {3, kMidEeap, true}, {5, kMidEeap, false},
                 {6, kMidEepp, true},  {7, kMidEepp, true}, {8, kMidDtct, false}};
    for (const auto& each : cases) EXPECT_EQ(deliveredTo(each.frameClass), each.module);
    EXPECT_TRUE(QVRP_GetUaTraffic().frames == 1 && QVRP_GetUaTraffic().peerCompensates);

    Send(kDevice + 1, 9);
    Runtime().Pump();
    EXPECT_EQ(inbox.back().frame, (WireFrame{kPlainFlags, kDataClass, kDevice, kDevice + 1, Segment(9)}.Encode()));

    std::vector<MsgPtr> hoard;
    while (BLOCK_HasFreeTenth()) hoard.push_back(MSG_Alloc(kMidEeap, 1000));
    for (const auto& each : cases) EXPECT_EQ(deliveredTo(each.frameClass), each.shed ? MAX_MID_NUM : each.module);
}

TEST_F(Routing, ServesPrioritiesInOrderAndDestinationsInTurn) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    Teach(peer, kDevice);
    Teach(peer, kOtherDevice);
    {
        const StalledTransports stalled;
        for (const uint8_t priority : {3, 1, 0, 2}) Send(kDevice, priority, priority);
        for (const uint8_t tag : {10, 11}) Send(kOtherDevice, tag, 3);
    }
    EXPECT_EQ(TagsOf(peer.Drain()), (std::vector{0, 10, 1, 11, 2, 3}));
}

TEST_F(Routing, ARefusedFrameStaysWithItsSenderAndAnUnroutableOneIsFreed) {
    Start(kAsTransit);
    MsgPtr message = MakeFrame(own, kDevice, Segment(1));
    EXPECT_FALSE(QVRP_Send(4, message));
    EXPECT_TRUE(message && QVRP_Send(1, message));
    EXPECT_EQ(MessagesInUse(), 0U);
}

TEST_F(Routing, SkipsCancelledFramesAndOldPacketsButSendsAKeptFrameAgain) {
    Start(kAsTransit);
    ScriptedPeer& device = Joined(kDevice);
    KeptFrame kept(MakeFrame(own, kDevice, Segment(1)));
    {
        const StalledTransports stalled;
        KeptFrame cancelled(MakeFrame(own, kDevice, Segment(2)));
        EXPECT_TRUE(QVRP_Send(1, kept) && QVRP_Send(1, cancelled) && kept.IsQueued());
        EXPECT_FALSE(QVRP_Send(1, kept));
        Send(kDevice, 3, 1, 0, FRAME_CLASS::kIpPacket);
        Runtime().Advance(10ms);
        Send(kDevice, 4, 1, 0, FRAME_CLASS::kDns);
        Runtime().Advance(14990ms);
    }
    EXPECT_EQ(TagsOf(device.Drain()), (std::vector{1, 4}));
    EXPECT_EQ(kept.SendStamp(), VOS_Ticks());
    EXPECT_TRUE(QVRP_Send(1, kept));
    EXPECT_EQ(TagsOf(device.Drain()), std::vector{1});
    kept.Reset();
    EXPECT_EQ(MessagesInUse(), 0U);
}

TEST_F(Routing, KeepsToTheSendBudgetAndCompensatesAStarvedDestination) {
    Start(kAsHome);
    ScriptedPeer& device = Joined(kDevice);
    ASSERT_TRUE(QVRP_SetDestinationInfo(kDevice, {.sendThreshold = 50000, .sendBudget = 10000}, true));
    for (uint8_t tag = 0; tag < 100; ++tag) Send(kDevice, tag, 1, 1000);
    EXPECT_EQ(TagsOf(device.Drain()), (std::vector{0, 1}));
    Send(kDevice, 200, 0);
    EXPECT_EQ(TagsOf(device.Drain()), std::vector{200});
    Runtime().Advance(200ms);
    EXPECT_EQ(TagsOf(device.Drain()), (std::vector{2, 3}));

    node->Live(2s, {&device});
    EXPECT_EQ(device.Drain().back().subType, 0);
    node->Live(1200ms, {&device});
    EXPECT_TRUE(Log().Has("@@@@@@QVRP[00000200] Statistics is to Compensate"));
    EXPECT_EQ(device.Drain().back().subType, 4);
}

TEST_F(Routing, ProbesConfiguredRoutesAheadOfDataAndWhenIdle) {
    Start(kAsDevice);
    ScriptedPeer& transit = NewPeer(kTransit);
    Configure({TcpTo(kTransit, transit.Listen())}, {{kHome, kTransit, 1}});
    transit.Welcome();
    const Bytes probe = Hex("fb78659a 71 88 1400 00020000 01030000  01030000 01000000 00000000 44332211 ecab2137");
    Send(kHome, 1);
    EXPECT_EQ(transit.Next().Encode(), probe);
    EXPECT_EQ(transit.Next().frameClass, kDataClass);

    node->Live(19s, {&transit});
    EXPECT_TRUE(transit.Drain().empty());
    node->Live(4s, {&transit});
    EXPECT_EQ(transit.Next().Encode(), probe);
}

TEST_F(Routing, MovesWaitingFramesToTheOtherPathWhenTheOneInUseIsLost) {
    Start(kAsHome);
    ScriptedPeer& direct = Joined(kDevice);
    ScriptedPeer& transit = Joined(kTransit);
    node->Live(8s, {&transit});
    Teach(transit, kDevice);
    {
        const StalledTransports stalled;
        Send(kDevice, 1);
        Runtime().Advance(23s);
    }
    EXPECT_EQ(TagsOf(transit.Drain()), std::vector{1});
    EXPECT_TRUE(direct.AwaitClosed() && direct.frames.empty());
}

TEST_F(Routing, FixedRoutesFollowTheLatencyThatProbesMeasure) {
    Start(kAsDevice);
    ScriptedPeer& quick = NewPeer(kTransit);
    ScriptedPeer& slow = NewPeer(kOtherTransit);
    Configure({TcpTo(kTransit, quick.Listen()), TcpTo(kOtherTransit, slow.Listen())},
              {{kHome, kTransit, 5}, {kHome, kOtherTransit, 6}});
    quick.Welcome();
    slow.Welcome();
    QVRP_SetDestinationFlags(kHome, {.fixedRoute = true});
    const auto answer = [](ScriptedPeer& peer, uint16_t sequence, uint64_t millis) {
        peer.Send({kPlainFlags, 8, kHome, kDevice, LatencyPayload(sequence, 0, VOS_GetMicroseconds() - millis * 1000)});
        peer.Drain();
    };
    answer(quick, 1, 40);
    answer(quick, 1, 900);
    answer(quick, 2, 80);
    answer(slow, 2, 2500);
    Send(kHome, 1);
    EXPECT_EQ(TagsOf(quick.Drain()), std::vector{1});
    EXPECT_TRUE(slow.Drain().empty());
    EXPECT_EQ(QVRP_FindDestination(kHome)->leastCost, 50U);

    // DTCT is not here to vouch for the sample, so it counts as stale.
    const MsgPtr request = MakeFrame(kDevice, kHome, LatencyPayload(3));
    QVRP_BuildHeader(*request, kDevice, kHome, FRAME_CLASS::kLatencyProbe, true);
    QVRP_SendDirect(*request, 0);
    EXPECT_EQ(quick.Next().payload, LatencyPayload(3, 5 << 24 | 15050));
    EXPECT_EQ(slow.Next().payload, LatencyPayload(3, 6 << 24 | 17500));

    node->Live(15s, {&quick, &slow});
    answer(slow, 4, 2500);
    Send(kHome, 2);
    EXPECT_EQ(TagsOf(slow.Drain()), std::vector{2});
    EXPECT_TRUE(quick.Drain().empty());

    node->Live(31s, {&quick, &slow});
    Send(kHome, 3);
    EXPECT_FALSE(IsReachable(kHome));
    quick.Send({kPlainFlags, 8, kHome, kDevice, LatencyPayload(5, 0, VOS_GetMicroseconds())});
    EXPECT_EQ(TagsOf(quick.Drain()), std::vector{3});
}

TEST_F(Routing, MarksALatencyRequestWithTheConnectionToAnswerOn) {
    Start(kAsHome);
    Joined(kTransit);
    ScriptedPeer& device = Joined(kDevice);
    device.Send({kLearnFlags, 8, kDevice, kHome, LatencyPayload(1, 77)});
    device.Sync();
    EXPECT_EQ(inbox.at(0).frame, (WireFrame{kLearnFlags, 8, kDevice, kHome, LatencyPayload(1, 0xFFFF0001)}.Encode()));
    QVRP_SetDestinationFlags(kDevice, {.fixedRoute = true});
    {
        const StalledTransports stalled;
        Send(kDevice, 1, 0);
        for (const uint8_t tag : {2, 3}) {
            Bytes payload = LatencyPayload(1);
            payload[kModuleHeaderBytes - 1] = tag;
            EXPECT_TRUE(QVTP_QueueProbe(1, *MakeFrame(kHome, kDevice, payload, FRAME_CLASS::kLatencyProbe)));
        }
    }
    EXPECT_EQ(TagsOf(device.Drain()), (std::vector{3, 1}));
    EXPECT_EQ(QVRP_FindDestination(kDevice)->leastCost, 77U);
}

TEST_F(Routing, RelaysBetweenNodesAndLogsAnUnknownPairOncePerBurst) {
    Start(kAsTransit);
    ScriptedPeer& device = Joined(kDevice, Security::kTls);
    ScriptedPeer& home = Joined(kHome - 1);
    const WireFrame data{kLearnFlags, kDataClass, kDevice, kHome, Segment(1, 1316)};
    device.Send(data);
    EXPECT_EQ(home.Next().Encode(), data.Encode());

    WireFrame lying{kPlainFlags, kDataClass, kHome, kDevice, Segment(2, 100)};
    lying.payload.resize(28);
    home.Send(lying);
    home.Send({kPlainFlags, 6, kHome, kDevice, Segment(3)});
    EXPECT_EQ(TagsOf({device.Next()}), std::vector{3});
    EXPECT_TRUE(Log().Has("[100,32]"));

    for (const auto pause : {0s, 25s, 25s, 61s}) {
        node->Live(pause, {&device});
        device.Send({kPlainFlags, 6, kDevice, 0x0901, Segment(4)});
        device.Sync();
    }
    EXPECT_EQ(Log().Count("00000200->00000901"), 2U);
}

TEST_F(Routing, ATransitNodeRewritesRouteProbesAndNoticesARestart) {
    Start(kAsTransit);
    ScriptedPeer& device = Joined(kDevice);
    ScriptedPeer& home = Joined(kHome - 1);
    device.Send({kLearnFlags, kRouteProbeClass, kDevice, kHome});
    EXPECT_EQ(home.Next().Encode(),
              Hex("fb78659a 71 88 1400 00020000 01030000  00020000 03000000 ffffffff 00000000 ecab2137"));

    // With their budgets spent, frames wait for both nodes.
    for (const QvrpAddr address : {kDevice, kHome}) {
        QVRP_SetDestinationInfo(address, {.sendBudget = 1, .peerStamp = 1000}, true);
        for (uint8_t tag = 0; tag < 3; ++tag) Send(address, tag, 1, 100);
    }
    device.Send({kPlainFlags, kDataClass, kDevice, kHome, Segment(9)});
    const auto queuedAfterProbe = [&](std::string_view stamp) {
        device.Send(
            {kLearnFlags, kRouteProbeClass, kDevice, kHome, Hex("01030000 01000000 00000000" + std::string(stamp))});
        device.Sync();
        home.Sync();
        return std::pair(QVRP_GetQueueLength(1, kDevice), QVRP_GetQueueLength(1, kHome));
    };
    EXPECT_EQ(queuedAfterProbe("e8030000"), std::pair(2U, 4U));
    EXPECT_EQ(queuedAfterProbe("e9030000"), std::pair(0U, 3U));
}

TEST_F(Routing, ATransitNodesReportTakesItsHopOutOfUse) {
    Start(kAsHome);
    ScriptedPeer& broken = Joined(kTransit);
    ScriptedPeer& working = Joined(kOtherTransit);
    Teach(broken, kDevice);
    Teach(working, kDevice);
    broken.Send({kLearnFlags, kRouteProbeClass, kDevice, kHome, Hex("00020000 02000000 ffffffff 00000000")});
    broken.Sync();
    Send(kDevice, 1);
    EXPECT_TRUE(broken.Drain().empty());
    EXPECT_EQ(TagsOf(working.Drain()), std::vector{1});
}

TEST_F(Routing, AHopThatDiesWhileFramesWaitForItCostsTheDestinationOnlyIfItWasTheLast) {
    Start(kAsHome, {}, {.clockStartMillis = 200'000});
    ScriptedPeer& first = Joined(kTransit);
    ScriptedPeer& second = Joined(kOtherTransit);
    const WireFrame lost{kPlainFlags, kRouteProbeClass, kDevice, kHome, Hex("00020000 02000000 ffffffff 00000000")};
    const auto reportLoss = [&](AdjacentIndex adjacent) {
        QVRP_Receive(adjacent, lost.Encode());
        Runtime().Pump();
    };
    Teach(first, kDevice);
    {
        const StalledTransports stalled;
        Send(kDevice, 1);
        for (int frame = 0; frame < 2; ++frame) QVRP_StudyRoute(1, kDevice);
        reportLoss(0);
    }
    EXPECT_TRUE(TagsOf(first.Drain()).empty());
    EXPECT_EQ(TagsOf(second.Drain()), std::vector{1});
    Runtime().Advance(200ms);
    EXPECT_TRUE(IsReachable(kDevice));
    {
        const StalledTransports stalled;
        Send(kDevice, 2);
        reportLoss(1);
    }
    second.Sync();
    Runtime().Advance(200ms);
    EXPECT_FALSE(QVRP_FindDestination(kDevice));
}

TEST_F(Routing, FramesForAConfiguredDestinationWaitThreeMinutesForAPath) {
    Start(kAsDevice);
    ScriptedPeer& transit = NewPeer(kTransit);
    Configure({TcpTo(kTransit, transit.Listen())}, {{kHome, kTransit, 1}});
    transit.Welcome();
    // No latency probe has vouched for the only hop.
    QVRP_SetDestinationFlags(kHome, {.fixedRoute = true});
    node->Live(31s, {&transit});
    Send(kHome, 1);
    node->Live(148s, {&transit});
    EXPECT_EQ(QVRP_GetQueueLength(1, kHome), 1U);
    node->Live(2s, {&transit});
    EXPECT_TRUE(QVRP_FindDestination(kHome) && QVRP_GetQueueLength(1, kHome) == 0);
}

TEST_F(Routing, OnlyTheLatestLatencyProbeInTransitWaitsAndNotForLong) {
    Start(kAsTransit);
    ScriptedPeer& device = Joined(kDevice);
    ScriptedPeer& home = Joined(kHome - 1);
    QVRP_SetDestinationInfo(kHome, {.sendBudget = 1}, true);
    Send(kHome, 1, 1, 100);
    home.Drain();
    for (const uint16_t sequence : {1, 2}) device.Send({kLearnFlags, 8, kDevice, kHome, LatencyPayload(sequence)});
    device.Sync();
    Runtime().Advance(200ms);
    const std::vector<WireFrame> relayed = home.Drain();
    ASSERT_EQ(relayed.size(), 1U);
    EXPECT_EQ(relayed[0].payload, LatencyPayload(2));

    home.Close();
    ASSERT_TRUE(AwaitConnections(1));
    device.Send({kLearnFlags, 8, kDevice, kHome, LatencyPayload(3)});
    device.Sync();
    node->Live(29s, {&device});
    EXPECT_EQ(MessagesInUse(), 1U);
    node->Live(6s, {&device});
    EXPECT_EQ(MessagesInUse(), 0U);
}

TEST_F(Routing, LearnedRoutesAgeAndConfiguredDestinationsStay) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(std::vector{TcpTo(0x0E, 1)}));
    ASSERT_TRUE(QVRP_CsApplyRoutes(std::vector<CS_ROUTE>{{kHome, 0x0E, 1}}));
    Teach(peer, kDevice);
    Teach(peer, kOtherDevice);

    node->Live(60s, {&peer});
    Send(kOtherDevice, 1);
    peer.Sync();
    node->Live(1s, {&peer});
    Send(kOtherDevice, 2);
    EXPECT_EQ(TagsOf(peer.Drain()), std::vector{1});

    node->Live(28s, {&peer});
    EXPECT_TRUE(IsReachable(kDevice));
    node->Live(2s, {&peer});
    EXPECT_FALSE(IsReachable(kDevice));
    node->Live(88s, {&peer});
    EXPECT_TRUE(QVRP_FindDestination(kDevice + 1));
    node->Live(2s, {&peer});
    EXPECT_FALSE(QVRP_FindDestination(kDevice) || QVRP_FindDestination(kOtherDevice));
    EXPECT_TRUE(QVRP_FindDestination(kHome) && IsReachable(kOtherTransit));
    EXPECT_EQ(MessagesInUse(), 0U);
}

TEST_F(Routing, ServesAFullTableOfDestinationsOnOneConnection) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    std::vector<QvrpAddr> addresses;
    for (QvrpAddr address = 0x1000; StudyTwice(address); address += 2) {
        addresses.push_back(address);
    }
    addresses.push_back(kOtherTransit);
    ASSERT_EQ(addresses.size(), 1000U);
    {
        const StalledTransports stalled;
        for (const QvrpAddr address : addresses) Send(address, 1);
    }
    EXPECT_EQ(peer.Drain().size(), 1000U);
}

TEST_F(Routing, AFullTableOfDestinationsTakesNewOnesOnceTheOldHaveAged) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    // Until the table refuses one: the peer's own destination is the thousandth.
    const auto fill = [](QvrpAddr first) {
        size_t taken = 0;
        for (QvrpAddr address = first; StudyTwice(address); address += 2) {
            ++taken;
        }
        return taken;
    };
    ASSERT_EQ(fill(0x1000), 999U);
    EXPECT_GE(Log().Asserts(), 1U);

    // Learned routes that nothing refreshes go, and their destinations with them.
    node->Live(181s, {&peer});
    EXPECT_FALSE(QVRP_FindDestination(0x1000));
    EXPECT_TRUE(IsReachable(kOtherTransit));
    Log().Clear();
    ASSERT_EQ(fill(0x3000), 999U);
    Send(0x3000, 1);
    Send(kOtherTransit, 2);
    EXPECT_EQ(TagsOf(peer.Drain()), (std::vector{1, 2}));
    EXPECT_EQ(MessagesInUse(), 0U);
}

TEST_F(Routing, CountsDevicesAndTheirTraffic) {
    Start(kAsHome);
    ScriptedPeer& transit = Joined(kTransit);
    for (const QvrpAddr address : {kDevice, kOtherDevice, 0x0600U, 0x0801U}) Teach(transit, address);
    QVRP_SetDestinationInfo(kDevice, {.peerKind = 5, .flags = {.fixedRoute = true, .accounting = true}}, true);
    QVRP_SetDestinationInfo(kOtherDevice, {.peerKind = 8, .flags = {.accounting = true}}, true);
    node->Live(5s, {&transit});
    EXPECT_TRUE(QVRP_GetUaCensus().ua_num == 3 && QVRP_GetUaCensus().ua_load == 9);

    Send(kDevice, 1, 1, 100);
    Send(0x0600, 1);
    for (const QvrpAddr source : {kDevice, 0x0600U}) transit.Send({kPlainFlags, 1, source, kHome, Segment(0)});
    transit.Sync();
    EXPECT_EQ(QVRP_DumpTrafficCounters(), "0.0.2.0,128,28,0");
    EXPECT_EQ(QVRP_DumpTrafficCounters(), "");
}

// Mostly for the sanitizers: a sender cancels, rewrites and resends while transports copy and links come and go.
TEST_F(Routing, SurvivesLinksComingAndGoingUnderTraffic) {
    Start(kAsTransit);
    std::atomic<bool> stop = false;
    std::thread sender([&] {
        std::array<KeptFrame, 16> window;
        for (uint32_t turn = 0; !stop; ++turn) {
            if (turn % window.size() == 0) Pause();
            KeptFrame& frame = window[turn % window.size()];
            if (!frame || (turn % 7 == 0 && QVRP_GetQueueLength(1, kDevice) < 200)) {
                frame = KeptFrame(MakeFrame(own, kDevice, Segment(0, 1000)));
            }
            if (frame.IsQueued()) continue;
            ByteWriter(FRAME_Payload(*frame)).Bytes(Segment(turn, 1000));
            EXPECT_TRUE(QVRP_Send(1, frame));
        }
    });

    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        ScriptedPeer device(Runtime(), kDevice, round % 2 == 0 ? Security::kPlain : Security::kTls);
        device.Connect(node->Port());
        device.Announce();
        device.Next();
        for (int count = 0; count < 30; ++count) {
            device.Send({kLearnFlags, 6, 0x1000U + 2 * count, kDevice, Segment(0, 500)});
            const Bytes payload = device.Next().payload;
            const bool intact =
                payload.size() > kModuleHeaderBytes &&
                std::all_of(payload.begin() + 4, payload.end(), [&](uint8_t byte) { return byte == payload[4]; });
            EXPECT_TRUE(intact);
        }
        if (round % 4 == 0) QVTP_CsRemoveConnection(TcpTo(kDevice, 0));
        Runtime().Advance(200ms);
    }
    stop = true;
    sender.join();

    ASSERT_TRUE(AwaitConnections(0));
    Runtime().Advance(181s);
    EXPECT_EQ(MessagesInUse(), 0U);
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kQueueElement) + BLOCK_CountUsed(BlockType::kSmallRecord), 0U);
}

}  // namespace
}  // namespace orx::test
