/*
 * Lets a shell check that the parent's descriptor number is not an open socket in the child.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback.h"

namespace orx::platform {
namespace {

TEST(Inheritance, AChildProcessGetsNoSocket) {
    const Socket socket = Bound(SocketKind::kDatagram);
    EXPECT_EQ(std::system(("test ! -S /proc/self/fd/" + std::to_string(socket.Handle())).c_str()), 0);
}

}  // namespace
}  // namespace orx::platform
