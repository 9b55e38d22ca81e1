// A UDP socket on loopback that plays a server or a peer to the runtime under test.
#pragma once

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "support/vos/test_runtime.h"
#include "support/wire.h"

namespace orx::test {

struct Datagram {
    Bytes bytes;
    platform::Endpoint from;
};

class UdpPeer {
public:
    explicit UdpPeer(platform::Ipv4Address address = platform::kIpv4Loopback, uint16_t port = 0)
        : UdpPeer(platform::Endpoint::Ipv4(address, port)) {}
    explicit UdpPeer(const platform::Endpoint& at) {
        platform::StartNetworking();
        socket_ = platform::Socket::Open(at.family, platform::SocketKind::kDatagram);
        EXPECT_TRUE(socket_.Bind(at));
    }
    ~UdpPeer() {
        socket_.Close();
        platform::StopNetworking();
    }

    platform::Endpoint Address() const { return socket_.LocalEndpoint().value(); }

    void Send(const platform::Endpoint& to, ByteView bytes) const { EXPECT_TRUE(socket_.SendTo(bytes, to).Ok()); }

    // Runs the dispatcher until a datagram comes.
    Datagram Receive(TestRuntime& runtime) const {
        std::optional<Datagram> datagram;
        EXPECT_TRUE(runtime.RunUntil([&] { return (datagram = Poll()).has_value(); })) << "no datagram came";
        return datagram.value_or(Datagram{});
    }

    // What has been sent so far. A marker sent to itself tells when the system has delivered all of that.
    std::vector<Datagram> Drain() const {
        Send(Address(), Hex("00"));
        std::vector<Datagram> datagrams;
        while (socket_.WaitReadable(std::chrono::seconds(60))) {
            const std::optional<Datagram> datagram = Poll();
            if (datagram && datagram->from == Address()) break;
            if (datagram) datagrams.push_back(*datagram);
        }
        return datagrams;
    }

private:
    std::optional<Datagram> Poll() const {
        Datagram datagram{Bytes(2048), {}};
        const platform::IoResult result = socket_.ReceiveFrom(datagram.bytes, datagram.from);
        datagram.bytes.resize(result.bytes);
        return result.Ok() ? std::optional(datagram) : std::nullopt;
    }

    platform::Socket socket_;
};

}  // namespace orx::test
