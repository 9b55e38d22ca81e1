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
};

}  // namespace orx::udt
