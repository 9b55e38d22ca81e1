// A host with no IPv4 route, on which the server 192.0.2.7 of the installation's table is 2001:db8::7.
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
class QcommIpv6Only : protected Ipv6OnlyNetwork, public QcommTest {};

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
