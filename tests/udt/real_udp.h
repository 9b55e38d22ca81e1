// The public API over the system's loopback.
#pragma once

#include <chrono>
#include <thread>

#include "helpers.h"
#include "udt/api.h"

namespace orx::udt {

inline bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class RealUdp : public testing::Test {
protected:
    static constexpr platform::Family kIpv4 = platform::Family::kIpv4;
    static constexpr platform::Family kIpv6 = platform::Family::kIpv6;

    struct Pair {
        UDTSOCKET client;
        UDTSOCKET server;
    };

    ~RealUdp() override { cleanup(); }

    static platform::Endpoint Loopback(platform::Family family, int port) {
        return family == kIpv4 ? platform::Endpoint::Ipv4(platform::kIpv4Loopback, port)
                               : platform::Endpoint::Ipv6(platform::kIpv6Loopback, port);
    }

    static UDTSOCKET Listen(platform::Family family) {
        const UDTSOCKET listener = socket(family);
        EXPECT_EQ(bind(listener, platform::Endpoint::Any(family)), 0);
        EXPECT_EQ(listen(listener, 1024), 0);
        return listener;
    }

    static Pair Connect(UDTSOCKET listener, platform::Family clientFamily = kIpv4) {
        const UDTSOCKET client = socket(clientFamily);
        const bool connected = connect(client, Loopback(clientFamily, getlocalport(listener))) == 0;
        EXPECT_TRUE(connected) << getlasterror_code();
        return {client, connected ? accept(listener) : kInvalidSocket};
    }

    // The error of a call that must fail.
    static int Failure(int result) { return result == -1 ? getlasterror_code() : 999; }

    // Gives each of two rendezvous sockets of the transport a UDP socket of its own, bound to loopback, which
    // `prepare` may change before it is handed over, and connects the two to each other.
    static void MeetOnAdoptedSockets(const std::function<void(const platform::Socket&)>& prepare) {
        UDTSOCKET sides[2];
        for (UDTSOCKET& side : sides) {
            // The transport's first socket also starts the system's networking, which the UDP socket needs.
            side = socket(kIpv4);
            auto udpSocket = platform::Socket::Open(kIpv4, platform::SocketKind::kDatagram);
            ASSERT_TRUE(udpSocket.Bind(Loopback(kIpv4, 0)));
            prepare(udpSocket);
            setsockopt(side, OPT_RENDEZVOUS, true);
            ASSERT_EQ(bind2(side, std::move(udpSocket)), 0);
        }
        setsockopt(sides[0], OPT_RECV_BLOCKING, false);
        EXPECT_EQ(Failure(connect(sides[0], Loopback(kIpv4, getlocalport(sides[1])))), kSuccess);
        EXPECT_EQ(connect(sides[1], Loopback(kIpv4, getlocalport(sides[0]))), 0);
        EXPECT_TRUE(Eventually([&] { return getsockstate(sides[0]) == UDT_STATE_CONNECTED; }));
    }
};

}  // namespace orx::udt
