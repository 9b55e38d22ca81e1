#include "fake_owner.h"
#include "support/environment.h"
#include "support/transport/peer.h"
#include "transport/reserved_ports.h"

namespace orx::test {
namespace {

using enum TransportStatus;
using platform::kIpv4Loopback;
using platform::SocketKind;

constexpr AppId kId = 7;

// The UDT transport paces its packets by the clock, so only the tests of time limits can drive it.
class Qudt : public TransportTest {
protected:
    Qudt() : TransportTest({.drivenClock = false}) {}

    TransportLink Connect(uint16_t port, bool useTls, AppId id = kId) {
        const size_t before = accepted.size();
        const TransportLink link = QUDT_ClientSocket(id, kIpv4Loopback, port, useTls).value();
        EXPECT_TRUE(UntilStatuses(id, {kConnecting, kConnected}));
        EXPECT_TRUE(Until([&] { return accepted.size() > before; }));
        return link;
    }

    void ExchangeBulk(TransportLink one, TransportLink other, size_t size) {
        const std::string up = Pattern(size, 1);
        const std::string down = Pattern(size, 2);
        Send(other, down);
        Send(one, up);
        ASSERT_TRUE(Until([&] { return ReceivedBytes(other.appId) >= size && ReceivedBytes(one.appId) >= size; }));
        EXPECT_TRUE(Get(other.appId, &Script::received) == up);
        EXPECT_TRUE(Get(one.appId, &Script::received) == down);
        EXPECT_LE(Get(one.appId, &Script::largestChunk), 1360U);
    }
};
using QudtTimer = TransportTest;

TEST_F(Qudt, StoppingReportsATaskThatDoesNotEndAndStillWaitsForIt) {
    const TransportLink link = Connect(Listen(kMidQudt), false);
    static platform::Event pulling, released;
    Set(kId, &Script::holdsNextPull, Script::Hold{&pulling, &released});
    ASSERT_TRUE(QUDT_NotifySend(link));
    ASSERT_TRUE(pulling.WaitFor(60s));

    const StopReport report = TearDownWhileHeld(released, "ASSERT[41:");
    ASSERT_TRUE(report.after);
    EXPECT_GE(*report.after, 1010ms);
    EXPECT_EQ(report.count, 1U);
}

std::string Frame(char frameClass, char fragmentId) {
    std::string frame = Pattern(4) + std::string(60, '\0');
    frame[5] = static_cast<char>(frameClass << 3);
    frame[32] = fragmentId;
    return frame;
}

TEST_F(Qudt, OnePortCarriesBulkDataPlainAndUnderTls) {
    const uint16_t port = Listen(kMidQudt);
    for (const bool useTls : {false, true}) {
        const TransportLink link = Connect(port, useTls, useTls ? 1 : 2);
        ExchangeBulk(link, accepted.back(), BulkBytes(8'000'000));
        EXPECT_TRUE(UntilStatuses(link.appId, {kConnecting, kConnected}));
    }
}

TEST_F(Qudt, OnlyWholePacketFramesTakeTheSecondStream) {
    const TransportLink link = Connect(Listen(kMidQudt), true);
    Send(link, Frame(6, 0));
    ASSERT_TRUE(Until([&] { return ReceivedBytes(kFirstAcceptedId) > 0; }));

    ASSERT_TRUE(QUDT_SetDatagramMode(link));
    for (const std::string& frame : {Frame(6, 0), Frame(6, 1), Frame(7, 0), Frame(3, 0)}) Send(link, frame);
    const std::string stream = Frame(6, 0) + Frame(6, 1) + Frame(3, 0);
    const std::vector<std::string> datagrams = {Frame(6, 0), Frame(7, 0)};
    EXPECT_TRUE(Until([&] { return Get(kFirstAcceptedId, &Script::received) == stream; }));
    EXPECT_TRUE(Until([&] { return Get(kFirstAcceptedId, &Script::datagrams) == datagrams; }));
}

TEST_F(Qudt, ARefusedStreamEndsAndTheClientComesBackUntilItIsClosed) {
    const uint16_t port = Listen(kMidQudt);
    const TransportLink link = Connect(port, false);
    Set(kFirstAcceptedId, &Script::refusesData, true);
    Send(link, Pattern(100));
    EXPECT_TRUE(UntilStatuses(kFirstAcceptedId, {kClosed}));
    ASSERT_TRUE(UntilStatuses(kId, {kConnecting, kConnected, kFailed, kConnecting, kConnected}));
    EXPECT_TRUE(EEPP_IsPortReserved(port)) << "an accepted socket gave up its listener's port";

    Send(link, Pattern(100));
    ASSERT_TRUE(Until([&] { return ReceivedBytes(kFirstAcceptedId + 1) == 100; }));
    EXPECT_TRUE(QUDT_Close(link));
    EXPECT_TRUE(Until([] { return QUDT_CountConnections() == 1; }));
    EXPECT_EQ(Get(kId, &Script::statuses).size(), 5U);
}

TEST_F(Qudt, DatagramModeOutlastsAReconnection) {
    const TransportLink link = Connect(Listen(kMidQudt), false);
    ASSERT_TRUE(QUDT_SetDatagramMode(link));
    Set(kFirstAcceptedId, &Script::refusesData, true);
    Send(link, Pattern(100));
    ASSERT_TRUE(UntilStatuses(kId, {kConnecting, kConnected, kFailed, kConnecting, kConnected}));
    ASSERT_TRUE(Until([&] { return accepted.size() == 2; }));

    for (const std::string& frame : {Frame(6, 0), Frame(6, 1)}) Send(link, frame);
    EXPECT_TRUE(Until([&] { return Get(kFirstAcceptedId + 1, &Script::received) == Frame(6, 1); }));
    EXPECT_EQ(Get(kFirstAcceptedId + 1, &Script::datagrams), std::vector{Frame(6, 0)});
}

TEST_F(Qudt, TwoPunchedSocketsMeetAndGiveTheirTagsBack) {
    platform::Socket left = BoundSocket(SocketKind::kDatagram);
    platform::Socket right = BoundSocket(SocketKind::kDatagram);
    const uint16_t leftPort = PortOf(left);
    const auto one = QUDT_NATT_ClientSocket(1, kIpv4Loopback, PortOf(right), {}, std::move(left), 11).value();
    const auto other = QUDT_NATT_ClientSocket(2, kIpv4Loopback, leftPort, {}, std::move(right), 22).value();
    ExchangeBulk(one, other, 500'000);
    ASSERT_TRUE(Until([&] { return nattTags.size() == 2; }));
    EXPECT_EQ(nattTags[0] + nattTags[1], 33U);
    EXPECT_TRUE(EEPP_IsPortReserved(leftPort));

    QUDT_Close(one);
    EXPECT_TRUE(UntilStatuses(2, {kConnecting, kConnected, kFailed}));
    EXPECT_TRUE(Until([] { return QUDT_CountConnections() == 0; }));
    EXPECT_FALSE(EEPP_IsPortReserved(leftPort));
}

TEST_F(QudtTimer, ASilentPeerIsDialledAgainButARendezvousIsNot) {
    const platform::Socket silent = BoundSocket(SocketKind::kDatagram);
    ASSERT_TRUE(QUDT_ClientSocket(1, kIpv4Loopback, PortOf(silent), false));
    ASSERT_TRUE(QUDT_NATT_ClientSocket(2, kIpv4Loopback, PortOf(silent), {}, BoundSocket(SocketKind::kDatagram), 5));
    runtime->Advance(10s);
    ASSERT_TRUE(TickUntil([&] {
        return std::ranges::count(Get(1, &Script::statuses), kConnecting) > 1 && QUDT_CountConnections() == 1;
    }));
    EXPECT_EQ(Get(2, &Script::statuses), (Statuses{kConnecting, kFailed}));
    EXPECT_TRUE(nattTags.empty());

    Set(1, &Script::bound, false);
    EXPECT_TRUE(TickUntil([] { return QUDT_CountConnections() == 0; }));
}

TEST_F(QudtTimer, AnAttemptWhoseReportTheOwnerRefusesIsGivenUpWithItsSocket) {
    const platform::Socket silent = BoundSocket(SocketKind::kDatagram);
    for (const AppId id : {1, 2, 3}) Set(id, &Script::refusesStatuses, true);
    EXPECT_FALSE(QUDT_ClientSocket(1, kIpv4Loopback, PortOf(silent), false));
    platform::Socket punched = BoundSocket(SocketKind::kDatagram);
    const uint16_t punchedPort = PortOf(punched);
    EXPECT_FALSE(QUDT_NATT_ClientSocket(2, kIpv4Loopback, PortOf(silent), {}, std::move(punched), 5));
    EXPECT_EQ(QUDT_CountConnections(), 0U);
    EXPECT_FALSE(EEPP_IsPortReserved(punchedPort));

    // The first attempt is reported, and the next one is not.
    Set(3, &Script::refusesStatuses, false);
    ASSERT_TRUE(QUDT_ClientSocket(3, kIpv4Loopback, PortOf(silent), false));
    Set(3, &Script::refusesStatuses, true);
    runtime->Advance(10s);
    EXPECT_TRUE(TickUntil([] { return QUDT_CountConnections() == 0; }));
    EXPECT_EQ(Get(3, &Script::statuses), Statuses{kConnecting});
}

}  // namespace
}  // namespace orx::test
