#include <thread>

#include "capacity.h"
#include "natt_fixture.h"
#include "udt/api.h"

namespace orx::test {
namespace {

TEST_F(Natt, OnlyAHomeNodeKeepsItsRegistrationFresh) {
    runtime.Advance(31s);
    EXPECT_TRUE(server.Drain().empty());

    REMOTE_NA_QVRP_ADDR = kHomeProxyAddress;
    runtime.Advance(30s);
    const std::vector<Datagram> registrations = server.Drain();
    ASSERT_EQ(registrations.size(), 2U);
    EXPECT_EQ(registrations[1].bytes, Hex("00000000 00000000 0103000A"));
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

// An ended slot keeps its key for some seconds, and an open in that time gets it back, closing.
TEST_F(Natt, ReplacesAServerSocketThatEndedJustBeforeAnUpkeep) {
    REMOTE_NA_QVRP_ADDR = kHomeProxyAddress;
    constexpr uint32_t kServerSocketKey = kNattCapacity;
    const QcommSlot lost = QCOMM_OpenSocket(platform::SocketKind::kDatagram, kServerSocketKey, kMidNatt).value();
    runtime.Pump();
    server.Drain();
    runtime.Advance(13s);
    // As a worker ends a slot whose receives keep failing.
    std::thread([&] {
        EXPECT_TRUE(QCOMM_CloseSocket(kMidNatt, kServerSocketKey, lost));
        MSG_Post(kMidQcomm, kMidNatt, kDefaultMessageType,
                 QCOMM_EVENT{lost, kServerSocketKey, kMidNatt, QcommEvent::kReceiveFailed});
    }).join();

    runtime.Advance(3s);
    EXPECT_TRUE(server.Drain().empty());
    runtime.Advance(15s);
    const std::vector<Datagram> registrations = server.Drain();
    ASSERT_FALSE(registrations.empty());
    EXPECT_EQ(registrations.back().bytes, Hex("00000000 00000000 0103000A"));
    EXPECT_NE(registrations.back().from, registered);
    EXPECT_EQ(QCOMM_CountSlots(), 1U);
}

TEST_F(NattDialling, PunchesAndHandsOverTheSocket) {
    const Datagram request = Dial();
    EXPECT_EQ(request.bytes, Message(Join({Slice(request.bytes, 0, 3), Hex("01 01 00 00 07")}), session));
    EXPECT_EQ(Slice(session, 0, 8), Hex("0103000A 0105000A"));
    EXPECT_NE(sessionSocket, registered);
    EXPECT_TRUE(NATT_IsDigging(kMidQvtp, kConnection));

    FromServer(AnswerTo(request));
    EXPECT_EQ(seen.hostRoutes, std::vector{peer.Address().ipv4});
    EXPECT_EQ(peer.Receive(runtime).bytes, Message(Hex("00000000 02 00 00 05"), session));
    FromPeer("00000000 03 00 00 04");
    EXPECT_EQ(peer.Receive(runtime).bytes, Message(Hex("00000000 04 00 00 05"), session));

    FromPeer("00000000 04 00 00 04");
    FromPeer("00000000 04 00 00 04");
    const std::vector<Datagram> succeeds = AtServer();
    ASSERT_EQ(succeeds.size(), 1U);
    EXPECT_EQ(Slice(succeeds[0].bytes, 3, 5), Hex("01 05 00 00 05"));
    EXPECT_TRUE(seen.results.empty());

    FromServer(AnswerTo(succeeds[0]));
    ASSERT_EQ(seen.results.size(), 1U);
    EXPECT_EQ(seen.results[0].connectionKey, kConnection);
    EXPECT_FALSE(NATT_IsDigging(kMidQvtp, kConnection));
    ExpectNoSessionLeft();
    ExpectPathWorks(seen.results[0], sessionSocket);
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST_F(NattDialling, StartsAgainWhenThePeerStaysSilent) {
    FromServer(AnswerTo(Dial()));
    runtime.Advance(9900ms);
    EXPECT_EQ(peer.Drain().size(), 20U);
    EXPECT_TRUE(AtServer().empty());

    runtime.Advance(200ms);
    const Datagram request = AtServer().at(0);
    EXPECT_NE(request.from, sessionSocket);
    EXPECT_NE(Slice(request.bytes, 20, 12), session);
}

TEST_F(NattDialling, StartsAgainWhenAWrongAnswerEndsItsSucceed) {
    FromServer(Patched(AnswerTo(DialUntilSucceed()), 20, Hex("FF")));
    runtime.Advance(20100ms);
    EXPECT_TRUE(seen.results.empty());
    EXPECT_EQ(Slice(AtServer().at(0).bytes, 4, 1), Hex("01"));
}

TEST_F(NattDialling, StartsAgainWhenTheServerDoesNotAnswerItsSucceed) {
    DialUntilSucceed();
    runtime.Advance(4900ms);
    const std::vector<Datagram> repeats = AtServer();
    ASSERT_EQ(repeats.size(), 9U);
    for (const Datagram& repeat : repeats) EXPECT_EQ(Slice(repeat.bytes, 4, 1), Hex("05"));

    runtime.Advance(200ms);
    const Datagram request = AtServer().at(0);
    EXPECT_EQ(Slice(request.bytes, 4, 1), Hex("01"));
    EXPECT_NE(request.from, sessionSocket);
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST_F(NattDialling, AsksASilentServerForOneMinuteInFiveAndLeaksNothing) {
    Dial();
    runtime.Advance(4900ms);
    EXPECT_EQ(AtServer().size(), 9U);
    runtime.Advance(50s);
    AtServer();
    runtime.Advance(5s);
    EXPECT_FALSE(AtServer().empty());
    runtime.Advance(6s);
    AtServer();

    runtime.Advance(230s);
    EXPECT_TRUE(AtServer().empty());
    EXPECT_TRUE(NATT_IsDigging(kMidQvtp, kConnection));
    EXPECT_TRUE(runtime.RunUntil([] { return QCOMM_CountSlots() <= 3; }));
    runtime.Advance(30s);
    EXPECT_FALSE(AtServer().empty());
}

TEST_F(NattDialling, ANewDialSilencesTheOldOne) {
    const Datagram first = Dial();
    const Datagram second = Dial();
    FromServer(AnswerTo(first));
    runtime.Advance(2s);
    EXPECT_TRUE(peer.Drain().empty());
    for (const Datagram& repeat : AtServer()) EXPECT_EQ(repeat.from, second.from);
}

TEST_F(NattDialling, ALateTagSparesTheNextUserOfItsRecord) {
    FromServer(AnswerTo(DialUntilSucceed()));
    const std::string firstRecord = "[NattNo:" + std::to_string(ByteReader(session, 8).U32()) + " ";
    // Records are handed out in turn. The pauses let the closed sockets go.
    for (int dial = 1; runtime.log.Count(firstRecord) < 2; ++dial) {
        ASSERT_TRUE(NATT_StartDig(kMidQvtp, kConnection, kOtherNode));
        if (dial % 100 == 0) runtime.Advance(4s);
    }
    NATT_PostConnected(seen.results.at(0).tag);
    runtime.Pump();
    EXPECT_TRUE(NATT_IsDigging(kMidQvtp, kConnection));
}

TEST_F(NattDialled, AnswersPunchesAndHandsOverTheSocket) {
    FromServer(Forwarded("2A0000 01 01 00 00 03"));
    const Datagram answer = AtServer().at(0);
    sessionSocket = answer.from;
    EXPECT_EQ(answer.bytes, Forwarded("2A0000 01 01 00 00 02"));
    EXPECT_EQ(seen.hostRoutes, std::vector{peer.Address().ipv4});
    EXPECT_EQ(peer.Receive(runtime).bytes, Message(Hex("00000000 02 00 00 04"), session));

    FromServer(Forwarded("2A0000 02 01 00 00 03"));
    const Datagram repeat = AtServer().at(0);
    EXPECT_EQ(repeat.bytes, Forwarded("2A0000 02 01 00 00 02"));
    EXPECT_EQ(repeat.from, sessionSocket);

    FromServer(Forwarded("2B0000 01 05 00 00 01"));
    EXPECT_EQ(peer.Receive(runtime).bytes, Message(Hex("00000000 02 00 00 04"), session)) << "no Check has come yet";
    EXPECT_TRUE(seen.results.empty());

    for (int check = 0; check < 3; ++check) FromPeer("00000000 04 11 00 05");
    EXPECT_EQ(peer.Drain().at(2).bytes, Message(Hex("00000000 04 11 00 04"), session));
    FromServer(Forwarded("2B0000 02 05 00 00 01"));
    EXPECT_EQ(AtServer().at(0).bytes, Join({Forwarded("2B0000 02 05 00 03 00"), Bytes(3)}));
    ASSERT_EQ(seen.results.size(), 1U);
    EXPECT_EQ(seen.results[0].connectionKey, kNattPassiveKey);

    NATT_PostConnected(seen.results[0].tag);
    runtime.Pump();
    ExpectNoSessionLeft();
    ExpectPathWorks(seen.results[0], sessionSocket);
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

// The server may take the session's public address from the sender of each answer. By the time of a repeat the
// session's socket belongs to the UDT transport, which sends it for as long as the connection lasts.
TEST_F(NattDialled, RepeatsItsSucceedAnswerFromTheSocketItGaveAwayUntilItsConnectionCloses) {
    BeDialled();
    FromPeer("00000000 04 00 00 05");
    FromServer(Forwarded("2B0000 01 05 00 00 01"));
    const Datagram answer = AtServer().at(0);
    EXPECT_EQ(answer.from, sessionSocket);
    const struct Transport {
        ~Transport() { UDT::cleanup(); }
        const udt::UDTSOCKET connection = UDT::socket(platform::Family::kIpv4);
    } udt;
    ASSERT_EQ(UDT::bind2(udt.connection, std::move(seen.results.at(0).socket)), 0);

    FromServer(Forwarded("2B0000 02 05 00 00 01"));
    const Datagram repeat = AtServer().at(0);
    EXPECT_EQ(repeat.bytes, answer.bytes);
    EXPECT_EQ(repeat.from, sessionSocket);
    EXPECT_EQ(seen.results.size(), 1U);

    UDT::close(udt.connection);
    FromServer(Forwarded("2B0000 03 05 00 00 01"));
    EXPECT_TRUE(AtServer().empty());
    EXPECT_EQ(runtime.log.Asserts(), 0U);
    runtime.Advance(7s);
    ExpectNoSessionLeft();
}

TEST_F(NattDialled, EndsItsSessionForASucceedOfAnother) {
    constexpr QvrpAddr kNewAddress = 0x0A000302;
    const struct {
        const char* what;
        size_t offset;
        Bytes patch;
        QvrpAddr thisNode;
        const char* logged;
    } cases[] = {
        {"another number", 28, Hex("0A"), kThisNode, nullptr},
        {"a new address of this node", 24, Le(kNewAddress, 4), kNewAddress, "0a000302:0a000301"},
    };
    for (const auto& [what, offset, patch, thisNode, logged] : cases) {
        SCOPED_TRACE(what);
        LOCAL_QVRP_ADDR_NA = kThisNode;
        BeDialled();
        FromPeer("00000000 04 00 00 05");
        LOCAL_QVRP_ADDR_NA = thisNode;
        runtime.log.Clear();
        FromServer(Patched(Forwarded("2B0000 01 05 00 00 01"), offset, patch));
        EXPECT_EQ(runtime.log.Asserts(), 1U);
        EXPECT_TRUE(logged == nullptr || runtime.log.Has(logged));
        EXPECT_FALSE(NATT_IsDigging(kMidQvtp, kNattPassiveKey));

        LOCAL_QVRP_ADDR_NA = kThisNode;
        FromServer(Forwarded("2B0000 02 05 00 00 01"));
        EXPECT_TRUE(seen.results.empty());
        EXPECT_TRUE(AtServer().empty());
    }
    ExpectNoSessionLeft();
}

TEST_F(NattDialled, FollowsThePortFromWhichThePeerReallyDigs) {
    BeDialled();
    const UdpPeer remapped;
    Deliver(remapped, sessionSocket, Message(Hex("00000000 02 00 00 05"), Patched(session, 8, Hex("0A"))));
    EXPECT_TRUE(remapped.Drain().empty()) << "that was another session's";
    Deliver(remapped, sessionSocket, Message(Hex("00000000 02 00 00 05"), session));
    EXPECT_EQ(remapped.Receive(runtime).bytes, Message(Hex("00000000 03 00 00 04"), session));
}

TEST_F(NattDialled, GivesUpWithoutACheckOrASucceed) {
    for (const bool checked : {false, true}) {
        BeDialled();
        if (checked) FromPeer("00000000 04 00 00 05");
        runtime.Advance(checked ? 16900ms : 9900ms);
        EXPECT_TRUE(NATT_IsDigging(kMidQvtp, kNattPassiveKey));
        runtime.Advance(200ms);
        EXPECT_FALSE(NATT_IsDigging(kMidQvtp, kNattPassiveKey));
    }
    ExpectNoSessionLeft();
}

TEST_F(NattDialled, OpensNothingForABrokenRequest) {
    const Bytes request = Forwarded("2A0000 01 01 00 00 07");
    FromServer(Slice(request, 0, 63));
    FromServer(Slice(Forwarded("2A0000 01 01 00 00 03"), 0, 31));
    FromServer(Patched(request, 24, Le(kOtherNode, 4)));
    FromServer(Patched(request, 8, Hex("FFFFFFFF")));
    FromServer(Patched(request, 4, Hex("09")));
    EXPECT_EQ(runtime.log.Asserts(), 5U);
    EXPECT_EQ(QCOMM_CountSlots(), 1U);
    EXPECT_TRUE(seen.hostRoutes.empty());
}

TEST_F(NattDialled, BelievesAnyPortOfTheServerButNoOtherAddress) {
    const Bytes request = Forwarded("2A0000 01 01 00 00 03");
    const UdpPeer otherPort;
    Deliver(otherPort, registered, request);
    EXPECT_EQ(seen.hostRoutes.size(), 1U);

    seen.server = Endpoint::Ipv4(platform::MakeIpv4(127, 0, 0, 2), server.Address().port);
    NATT_Start();
    FromServer(Patched(request, 28, Hex("0A")));
    EXPECT_EQ(seen.hostRoutes.size(), 1U);
    EXPECT_EQ(QCOMM_CountSlots(), 2U);
}

}  // namespace
}  // namespace orx::test
