#include <fcntl.h>

#include <vector>

#include "real_udp.h"

namespace orx::udt {
namespace {

// Whoever punched a socket may hand it over blocking. The receive worker must still come back to see the port close.
TEST_F(RealUdp, AnAdoptedSocketThatBlocksIsMadeNonBlocking) {
    std::vector<int> descriptors;
    MeetOnAdoptedSockets([&](const platform::Socket& udpSocket) {
        const int descriptor = static_cast<int>(udpSocket.Handle());
        ASSERT_EQ(fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK), 0);
        descriptors.push_back(descriptor);
    });
    for (const int descriptor : descriptors) EXPECT_NE(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
    // Joins the workers.
    cleanup();
}

}  // namespace
}  // namespace orx::udt
