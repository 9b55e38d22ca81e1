#include "fake_owner.h"
#include "support/linux/private_network.h"
#include "support/transport/peer.h"

namespace orx::test {
namespace {

using enum TransportStatus;

class SilentHost : protected PrivateNetwork, public TransportTest {};

TEST_F(SilentHost, AnUnansweredConnectFailsAfterTenSecondsAndIsMadeAgain) {
    Ip("link add near type veth peer name far\n"
       "address add 192.0.2.1/24 dev near\n"
       "link set near up\n"
       "link set far up\n"
       "neighbour add 192.0.2.9 lladdr 02:00:00:00:00:09 dev near");
    PeerServer server(platform::Endpoint::Any(platform::Family::kIpv4));
    ASSERT_TRUE(QTCP_ClientSocket(kMidQvtp, 1, platform::MakeIpv4(192, 0, 2, 9), server.Port()));
    runtime->Advance(9s);
    Idle();
    EXPECT_EQ(Get(1, &Script::statuses), Statuses{});
    runtime->Advance(1s);
    ASSERT_TRUE(UntilStatuses(1, {kFailed}));
    ASSERT_TRUE(Until([] { return QTCP_CountSockets() == 0; }));

    Ip("address add 192.0.2.9/32 dev lo");
    runtime->Advance(1s);
    EXPECT_TRUE(UntilStatuses(1, {kFailed, kConnected}));
}

}  // namespace
}  // namespace orx::test
