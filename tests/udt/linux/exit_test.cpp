// The end of connections on ports whose datagrams the system cannot get out.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "support/linux/full_port.h"
#include "support/linux/private_network.h"
#include "udt/api.h"

namespace orx::udt {
namespace {

using namespace std::chrono_literals;
using platform::Endpoint;
using platform::Family;
using test::PortStuffer;

constexpr int kConnections = 4;

// A UDT socket on a loopback port of its own, with a second handle that can fill that port's send buffer.
struct OnStuffablePort {
    UDTSOCKET socket;
    PortStuffer stuffer;
};
std::optional<OnStuffablePort> OpenOnStuffablePort() {
    platform::Socket udp = platform::Socket::Open(Family::kIpv4, platform::SocketKind::kDatagram);
    if (!udp.Bind(Endpoint::Ipv4(platform::kIpv4Loopback, 0))) return std::nullopt;
    PortStuffer stuffer(udp);
    const UDTSOCKET socket = UDT::socket(Family::kIpv4);
    if (UDT::bind2(socket, std::move(udp)) != 0) return std::nullopt;
    return OnStuffablePort{socket, std::move(stuffer)};
}

// A socket's datagrams wait for room only while the port can still send; a close must not, however many there are.
TEST(Exit, ClosingConnectionsWhosePortsCannotSendDoesNotWaitForRoom) {
    const test::PrivateNetwork network;
    const UDTSOCKET listener = UDT::socket(Family::kIpv4);
    ASSERT_EQ(UDT::bind(listener, Endpoint::Ipv4(platform::kIpv4Loopback, 0)), 0);
    ASSERT_EQ(UDT::listen(listener, kConnections), 0);
    const Endpoint server = Endpoint::Ipv4(platform::kIpv4Loopback, static_cast<uint16_t>(UDT::getlocalport(listener)));

    std::vector<OnStuffablePort> clients;
    for (int connection = 0; connection < kConnections; ++connection) {
        std::optional<OnStuffablePort> client = OpenOnStuffablePort();
        ASSERT_TRUE(client);
        ASSERT_EQ(UDT::connect(client->socket, server), 0);
        ASSERT_NE(UDT::accept(listener), kInvalidSocket);
        clients.push_back(std::move(*client));
    }

    ASSERT_TRUE(test::SlowLoopbackDown(test::kLoopbackCrawl));
    for (const OnStuffablePort& client : clients) ASSERT_TRUE(client.stuffer.Fill());

    const auto start = std::chrono::steady_clock::now();
    for (const OnStuffablePort& client : clients) EXPECT_EQ(UDT::close(client.socket), 0);
    UDT::cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A port on which a shutdown found no room in its brief wait cannot send: the closes after it do not wait again.
TEST(Exit, ClosingManyConnectionsOfAPortThatCannotSendWaitsOnce) {
    constexpr int kSharing = 20;
    const test::PrivateNetwork network;
    const std::optional<OnStuffablePort> port = OpenOnStuffablePort();
    ASSERT_TRUE(port);
    const UDTSOCKET listener = port->socket;
    ASSERT_EQ(UDT::listen(listener, kSharing), 0);
    const Endpoint server = Endpoint::Ipv4(platform::kIpv4Loopback, static_cast<uint16_t>(UDT::getlocalport(listener)));

    std::vector<UDTSOCKET> accepted;
    for (int connection = 0; connection < kSharing; ++connection) {
        const UDTSOCKET client = UDT::socket(Family::kIpv4);
        ASSERT_EQ(UDT::connect(client, server), 0);
        accepted.push_back(UDT::accept(listener));
        ASSERT_NE(accepted.back(), kInvalidSocket);
    }

    ASSERT_TRUE(test::SlowLoopbackDown(test::kLoopbackCrawl));
    ASSERT_TRUE(port->stuffer.Fill());
    const auto start = std::chrono::steady_clock::now();
    for (const UDTSOCKET socket : accepted) EXPECT_EQ(UDT::close(socket), 0);
    // A brief wait for each would take 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    UDT::cleanup();
}

// A port that is full at the moment of a close but still sends, as a shared port under bulk data is, takes the
// shutdown a little later; the peer then ends the connection at once instead of after 10 s of silence.
TEST(Exit, AClosingConnectionOnABusyPortStillTellsItsPeer) {
    const test::PrivateNetwork network;
    const UDTSOCKET listener = UDT::socket(Family::kIpv4);
    ASSERT_EQ(UDT::bind(listener, Endpoint::Ipv4(platform::kIpv4Loopback, 0)), 0);
    ASSERT_EQ(UDT::listen(listener, 1), 0);
    const Endpoint server = Endpoint::Ipv4(platform::kIpv4Loopback, static_cast<uint16_t>(UDT::getlocalport(listener)));
    const std::optional<OnStuffablePort> client = OpenOnStuffablePort();
    ASSERT_TRUE(client);
    ASSERT_EQ(UDT::connect(client->socket, server), 0);
    const UDTSOCKET accepted = UDT::accept(listener);
    ASSERT_NE(accepted, kInvalidSocket);

    // A datagram of the stuffer's leaves about every 30 ms.
    ASSERT_TRUE(test::SlowLoopbackDown("400kbit"));
    ASSERT_TRUE(client->stuffer.Fill());
    ASSERT_EQ(UDT::close(client->socket), 0);
    // The stuffed datagrams go first, for a second or two.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (UDT::getsockstate(accepted) == UDT_STATE_CONNECTED && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(UDT::getsockstate(accepted), UDT_STATE_CONNECTED);
    UDT::cleanup();
}

// The same for a socket that is still connecting: its repeated request must not hold up the exit either.
TEST(Exit, EndingAConnectionAttemptWhosePortCannotSendDoesNotWaitForRoom) {
    const test::PrivateNetwork network;
    const platform::Socket silent = platform::Socket::Open(Family::kIpv4, platform::SocketKind::kDatagram);
    ASSERT_TRUE(silent.Bind(Endpoint::Ipv4(platform::kIpv4Loopback, 0)));
    const std::optional<OnStuffablePort> client = OpenOnStuffablePort();
    ASSERT_TRUE(client);
    ASSERT_EQ(UDT::setsockopt(client->socket, OPT_RECV_BLOCKING, false), 0);
    // Not blocking, it is under way.
    ASSERT_EQ(
        UDT::connect(client->socket, Endpoint::Ipv4(platform::kIpv4Loopback, silent.LocalEndpoint().value().port)), -1);
    ASSERT_EQ(UDT::getlasterror_code(), kSuccess);

    ASSERT_TRUE(test::SlowLoopbackDown(test::kLoopbackCrawl));
    ASSERT_TRUE(client->stuffer.Fill());
    // Long enough for the next request, which finds no room.
    std::this_thread::sleep_for(600ms);

    const auto start = std::chrono::steady_clock::now();
    UDT::cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace orx::udt
