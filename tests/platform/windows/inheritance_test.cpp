/*
 * Reads the handle flags of an open socket: with the inherit flag clear, a child process does not
 * get the handle even when inheritance is enabled.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "loopback.h"

namespace orx::platform {
namespace {

using Inheritance = NetworkTest;

TEST_F(Inheritance, AChildProcessGetsNoSocket) {
    const Socket socket = Bound(SocketKind::kDatagram);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket.Handle()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0U);
}

}  // namespace
}  // namespace orx::platform
