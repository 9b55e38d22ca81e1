#include "fake_owner.h"
#include "support/transport/peer.h"

namespace orx::test {
namespace {

using enum QsockEvent;
using Events = std::vector<QsockEvent>;
using platform::kIpv4Loopback;
using namespace std::string_literals;

class Qsock : public TransportTest {
protected:
    // Opens a session under the next owner key and plays its server up to the first event.
    Peer Open(const Credential& credential) {
        PeerServer server;
        session = QSOCK_Open(++key, kIpv4Loopback, server.Port()).value();
        Peer peer = server.Accept(*runtime);
        peer.ServeTls(credential);
        peer.unsent = "hello";
        EXPECT_TRUE(Until([&] { return peer.Pump(), !qsock[key].events.empty(); }));
        return peer;
    }

    uint32_t key = 0;
    QsockSession session;
};

TEST_F(Qsock, AcceptsOnlyThePinnedServerOrAVouchedOneUnderTheDomain) {
    const TestCredentials& known = GetTestCredentials();
    const Credential stranger = MakeCredential({.commonName = "Test authority", .isAuthority = true});
    const auto named = [&](const std::string& name) { return MakeCredential({name, &known.authority}); };
    const struct {
        const char* what;
        Credential credential;
        QsockEvent event;
    } cases[] = {
        {"vouched", known.cloudServer, kTlsUp},
        {"in capitals", named("API.Cloud.TEST"), kTlsUp},
        {"pinned", known.pinnedServer, kTlsUp},
        {"the pinned name", MakeCredential({"pinned"}), kTlsError},
        {"self-signed", MakeCredential({"api.cloud.test"}), kTlsError},
        {"unknown authority", MakeCredential({"api.cloud.test", &stranger}), kTlsError},
        {"expired", MakeCredential({.commonName = "api.cloud.test", .issuer = &known.authority, .expired = true}),
         kTlsError},
        {"suffix in the middle", named("api.cloud.test.evil.example"), kTlsError},
        {"no dot", named("evilcloud.test"), kTlsError},
        {"NUL", named("api.cloud.test\0.evil.example"s), kTlsError},
    };
    for (const auto& [what, credential, event] : cases) {
        SCOPED_TRACE(what);
        Peer peer = Open(credential);
        EXPECT_EQ(QSOCK_Send(session, AsBytes("request")), event == kTlsUp);
        ASSERT_TRUE(Until([&, event = event] {
            peer.Pump();
            return event == kTlsUp ? !qsock[key].data.empty() && !peer.received.empty()
                                   : peer.input != Peer::Input::kOpen;
        }));
        EXPECT_EQ(qsock[key].events, Events{event});
        EXPECT_EQ(qsock[key].data, event == kTlsUp ? "hello" : "");
        EXPECT_EQ(peer.received, event == kTlsUp ? "request" : "");
    }
}

TEST_F(Qsock, CarriesBulkDataAndThenReportsTheServersClose) {
    Peer peer = Open(GetTestCredentials().cloudServer);
    const std::string bytes = Pattern(2'000'000);
    peer.unsent += bytes;
    ASSERT_TRUE(QSOCK_Send(session, AsBytes(bytes)));
    ASSERT_TRUE(Until([&] { return peer.Pump(), peer.received.size() >= bytes.size(); }));
    peer.CloseTls();
    ASSERT_TRUE(Until([&] { return peer.Pump(), qsock[key].events.size() > 1; }));
    EXPECT_TRUE(peer.received == bytes);
    EXPECT_TRUE(qsock[key].data == "hello" + bytes);
    EXPECT_EQ(qsock[key].events, (Events{kTlsUp, kClosed}));
    EXPECT_FALSE(QSOCK_Close(session, key));
    EXPECT_EQ(runtime->log.Asserts(), 0U);
}

TEST_F(Qsock, SilenceEndsAHandshakeAfter15SecondsAndASessionAfter90) {
    Peer peer = Open(GetTestCredentials().cloudServer);
    ASSERT_TRUE(Until([&] { return peer.Pump(), qsock[key].data == "hello"; }));
    PeerServer server;
    ASSERT_TRUE(QSOCK_Open(99, kIpv4Loopback, server.Port()));
    Peer silent = server.Accept(*runtime);
    ASSERT_TRUE(Until([&] { return silent.Read(), !silent.received.empty(); }));

    runtime->Advance(14s);
    EXPECT_EQ(qsock[99].events, Events{});
    runtime->Advance(1s);
    EXPECT_EQ(qsock[99].events, Events{kTimeout});

    EXPECT_TRUE(QSOCK_Send(session, AsBytes("sending does not count")));
    runtime->Advance(74s);
    EXPECT_EQ(qsock[key].events, Events{kTlsUp});
    runtime->Advance(1s);
    EXPECT_EQ(qsock[key].events, (Events{kTlsUp, kTimeout}));
}

TEST_F(Qsock, RefusedSessionsEndOnceEachAndFreeTheirPlaces) {
    const platform::Socket deaf = BoundSocket(platform::SocketKind::kStream);
    for (key = 0; key < kQsockSessionCapacity; ++key) ASSERT_TRUE(QSOCK_Open(key, kIpv4Loopback, PortOf(deaf)));
    EXPECT_FALSE(QSOCK_Open(key, kIpv4Loopback, PortOf(deaf)));

    ASSERT_TRUE(Until([&] { return qsock.size() == kQsockSessionCapacity; }));
    EXPECT_EQ(QTCP_CountConnections(), 2 * kQsockSessionCapacity) << "each is tried twice";
    EXPECT_TRUE(TickUntil([] { return QTCP_CountConnections() == 0; }));
    for (const auto& [owner, log] : qsock) EXPECT_EQ(log.events, Events{kTransportFailed});
    EXPECT_TRUE(QSOCK_Open(key, kIpv4Loopback, PortOf(deaf)));
}

}  // namespace
}  // namespace orx::test
