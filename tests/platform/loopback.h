// Sockets on loopback, for the tests that both back ends must pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "platform/socket.h"

namespace orx::platform {

// For what must happen, and for what must not.
inline constexpr std::chrono::milliseconds kPatience{60000};
inline constexpr std::chrono::milliseconds kMoment{30};

inline constexpr Endpoint kLoopbackV4 = Endpoint::Ipv4(kIpv4Loopback, 0);
inline constexpr Endpoint kLoopbackV6 = Endpoint::Ipv6(kIpv6Loopback, 0);

class NetworkTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(StartNetworking()); }
    static void TearDownTestSuite() { StopNetworking(); }
};

inline Socket Bound(SocketKind kind, const Endpoint& local = kLoopbackV4) {
    Socket socket = Socket::Open(local.family, kind);
    EXPECT_TRUE(socket.Bind(local)) << SystemErrorText(LastSocketError());
    return socket;
}

inline Endpoint EndpointOf(const Socket& socket) { return socket.LocalEndpoint().value(); }

}  // namespace orx::platform
