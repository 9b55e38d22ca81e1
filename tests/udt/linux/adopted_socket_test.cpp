#include <fcntl.h>

#include "real_udp.h"

namespace orx::udt {
namespace {

// Whoever punched a socket may hand it over blocking. The receive worker must still come back to see the port close.
TEST_F(RealUdp, AnAdoptedSocketThatBlocksIsMadeNonBlocking) {
    UDTSOCKET sides[2];
    for (UDTSOCKET& side : sides) {
        side = socket(kIpv4);
        auto udpSocket = platform::Socket::Open(kIpv4, platform::SocketKind::kDatagram);
        ASSERT_TRUE(udpSocket.Bind(Loopback(kIpv4, 0)));
        const int descriptor = static_cast<int>(udpSocket.Handle());
        ASSERT_EQ(fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK), 0);
        setsockopt(side, OPT_RENDEZVOUS, true);
        ASSERT_EQ(bind2(side, std::move(udpSocket)), 0);
        EXPECT_NE(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
    }
    setsockopt(sides[0], OPT_RECV_BLOCKING, false);
    EXPECT_EQ(Failure(connect(sides[0], Loopback(kIpv4, getlocalport(sides[1])))), kSuccess);
    EXPECT_EQ(connect(sides[1], Loopback(kIpv4, getlocalport(sides[0]))), 0);
    EXPECT_TRUE(Eventually([&] { return getsockstate(sides[0]) == UDT_STATE_CONNECTED; }));
    // Joins the workers.
    cleanup();
}

}  // namespace
}  // namespace orx::udt
