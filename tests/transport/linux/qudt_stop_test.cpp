// QUDT's stop while a connection attempt's port cannot get its datagrams out.
#include "fake_owner.h"
#include "support/linux/full_port.h"
#include "support/linux/private_network.h"
#include "support/transport/peer.h"

namespace orx::test {
namespace {

using enum TransportStatus;
using platform::SocketKind;

class QudtStop : protected PrivateNetwork, public TransportTest {
protected:
    QudtStop() : TransportTest({.drivenClock = false}) {}
};

// The transport repeats an attempt's request under the attempt's lock, which the task's close of the attempt needs,
// so a request that waited for room would hold up the task's end.
TEST_F(QudtStop, AnAttemptWhosePortCannotSendDoesNotHoldUpTheStop) {
    const platform::Socket silent = BoundSocket(SocketKind::kDatagram);
    platform::Socket punched = BoundSocket(SocketKind::kDatagram);
    const PortStuffer stuffer(punched);
    ASSERT_TRUE(QUDT_NATT_ClientSocket(1, platform::kIpv4Loopback, PortOf(silent), {}, std::move(punched), 5));
    ASSERT_TRUE(UntilStatuses(1, {kConnecting}));

    ASSERT_TRUE(SlowLoopbackDown(kLoopbackCrawl));
    ASSERT_TRUE(stuffer.Fill());
    // Long enough for the next request, which finds no room.
    Idle(600ms);

    const auto stopping = std::chrono::steady_clock::now();
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
}

}  // namespace
}  // namespace orx::test
