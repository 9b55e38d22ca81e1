// The seam between the transport and the network. Tests and fuzzers put a network of their own behind it.
#pragma once

#include <chrono>
#include <memory>
#include <span>

#include "platform/address.h"
#include "platform/socket.h"

namespace orx::udt {

// What a send does when the socket has no room: waits for it, waits a moment, or gives up at once.
enum class IfFull { kWait, kWaitBriefly, kReturn };

// One UDP port. Any thread may send; one thread receives.
class CChannel {
public:
    virtual ~CChannel() = default;

    virtual uint16_t port() const = 0;
    // Returns how many of the datagrams, from the first, the socket took. With kWait it waits for room if it must, and
    // a datagram that still cannot be sent is lost like any other. An interrupted channel waits no more.
    virtual size_t sendto(std::span<const platform::OutgoingDatagram> datagrams, IfFull ifFull) = 0;
    // Fills the first entries with datagrams that have already arrived, and returns their number.
    virtual size_t recvfrom(std::span<platform::IncomingDatagram> datagrams) = 0;
    virtual void waitForInput(std::chrono::milliseconds limit) = 0;
    // Ends the waits in progress, because the port is closing.
    virtual void interrupt() = 0;
};

struct UdpBufferSizes {
    int sendBytes = 0;
    int receiveBytes = 0;
};

// Makes channels; both functions throw when they cannot.
class Network {
public:
    virtual ~Network() = default;

    virtual std::unique_ptr<CChannel> open(const platform::Endpoint& local, UdpBufferSizes sizes) = 0;
    virtual std::unique_ptr<CChannel> attach(platform::Socket bound, UdpBufferSizes sizes) = 0;
};

// The system's UDP sockets.
std::unique_ptr<Network> MakeUdpNetwork();

}  // namespace orx::udt
