// A host with no IPv4 route, on which the server 192.0.2.7 of the installation's table is 2001:db8::7.
#include "natt_fixture.h"
#include "qcomm_fixture.h"
#include "support/linux/private_network.h"

namespace orx::test {
namespace {

using platform::Endpoint;
using platform::SocketKind;

constexpr platform::Ipv4Address kServer = platform::MakeIpv4(192, 0, 2, 7);

struct Ipv6OnlyNetwork {
    Ipv6OnlyNetwork() { network.Ip("address add 2001:db8::7/64 dev lo nodad"); }

    PrivateNetwork network;
    const Endpoint serverAt = Endpoint::Ipv6(platform::ParseIpv6("2001:db8::7").value(), 0);
};

class Ipv6Only : protected Ipv6OnlyNetwork, public TransportTest {
protected:
    Ipv6Only() : TransportTest({.drivenClock = false}) {}
};
class Ipv6OnlyTimer : protected Ipv6OnlyNetwork, public TransportTest {};
class QcommIpv6Only : protected Ipv6OnlyNetwork, public QcommTest {};

template <class Side>
class NattIpv6Only : protected Ipv6OnlyNetwork, public Side {
protected:
    NattIpv6Only() : Side(serverAt) {}
    ~NattIpv6Only() override { IPV6_Init(); }

    // The server's account of a peer that has no IPv4 address.
    Bytes WithPeerAt(const Bytes& message, size_t ipv4Offset, size_t ipv6Offset) const {
        const Bytes ipv6(serverAt.ipv6.begin(), serverAt.ipv6.end());
        return Patched(Patched(message, ipv4Offset, Hex("FFFFFFFF")), ipv6Offset, ipv6);
    }
};
using NattDiallingIpv6Only = NattIpv6Only<NattDialling>;
using NattDialledIpv6Only = NattIpv6Only<NattDialled>;

TEST_F(Ipv6Only, LinksAndCloudSessionsReachTheServerButProxiedStreamsAreNotMapped) {
    using enum TransportStatus;
    PeerServer server(serverAt);
    ASSERT_TRUE(QSOCK_Open(1, kServer, server.Port()));
    Peer peer = server.Accept(*runtime);
    peer.ServeTls(GetTestCredentials().cloudServer);
    ASSERT_TRUE(Until([&] { return peer.Pump(), !qsock[1].events.empty(); }));
    EXPECT_EQ(qsock[1].events[0], QsockEvent::kTlsUp);

    ASSERT_TRUE(QTCP_ClientSocket(kMidQvtp, 1, kServer, server.Port()));
    EXPECT_TRUE(UntilStatuses(1, {kConnected}));
    ASSERT_TRUE(QTCP_ClientSocket(kMidQproxy, 2, kServer, server.Port()));
    EXPECT_TRUE(UntilStatuses(2, {kFailed}));
    ASSERT_TRUE(QUDT_ClientSocket(3, kServer, Listen(kMidQudt), false));
    EXPECT_TRUE(UntilStatuses(3, {kConnecting, kConnected}));
}

TEST_F(Ipv6OnlyTimer, AUdtLinkThatGetsNoAnswerTriesTheFamiliesInTurn) {
    const platform::Socket silent = BoundSocket(SocketKind::kDatagram, serverAt);
    ASSERT_TRUE(QUDT_ClientSocket(1, kServer, PortOf(silent), false));
    for (const auto& [attempts, overIpv6] : {std::pair<size_t, size_t>{2, 1}, {3, 2}}) {
        runtime->Advance(10s);
        ASSERT_TRUE(TickUntil([&, wanted = attempts] { return Get(1, &Script::statuses).size() == wanted; }));
        EXPECT_EQ(runtime->log.Count("QUDT Connecting to IPV6 : 2001:db8::7"), overIpv6);
    }
}

TEST_F(NattDiallingIpv6Only, PunchesAndHandsOverAnIpv6Socket) {
    const auto answerTo = [&](const Datagram& request) {
        return WithPeerAt(Patched(AnswerTo(request), 7, Hex("04")), 12, 48);
    };
    FromServer(answerTo(Dial()));
    EXPECT_EQ(peer.Receive(runtime).bytes, Message(Hex("00000000 02 00 00 05"), session));
    FromPeer("00000000 04 00 00 04");
    FromServer(answerTo(AtServer().at(0)));
    ExpectPathWorks(seen.results.at(0), sessionSocket);
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST_F(NattDialledIpv6Only, AnswersOnlyTheServersAddressAndHandsOverAnIpv6Socket) {
    const Bytes request = WithPeerAt(Forwarded("2A0000 01 01 00 00 07"), 8, 32);
    const Endpoint loopback = Endpoint::Ipv6(platform::kIpv6Loopback, 0);
    Deliver(UdpPeer(loopback), Endpoint::Ipv6(loopback.ipv6, registered.port), request);
    EXPECT_EQ(QCOMM_CountSlots(), 1U);

    FromServer(request);
    sessionSocket = AtServer().at(0).from;
    EXPECT_EQ(peer.Receive(runtime).bytes, Message(Hex("00000000 02 00 00 04"), session));
    FromPeer("00000000 04 00 00 05");
    FromServer(Forwarded("2B0000 01 05 00 00 01"));
    ExpectPathWorks(seen.results.at(0), sessionSocket);
}

TEST_F(QcommIpv6Only, DatagramsReachTheServerAndNattMustAskForIpv6) {
    IPV6_AddMapping(kServer, serverAt.ipv6);
    EXPECT_FALSE(QCOMM_OpenSocket(SocketKind::kDatagram, kKey, kMidNatt));
    Open(kMidNatt, SocketKind::kDatagram, kQcommIpv6Port);

    const platform::Socket server = BoundSocket(SocketKind::kDatagram, serverAt);
    ASSERT_TRUE(QCOMM_SendTo(Open(kMidCs), kServer, PortOf(server), AsBytes("request")));
    server.SendTo(AsBytes("answer"), SenderAt(server));
    EXPECT_EQ(Next().peer, server.LocalEndpoint());
}

}  // namespace
}  // namespace orx::test
