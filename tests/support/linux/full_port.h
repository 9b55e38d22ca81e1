// Ports whose datagrams the system takes slowly, or not at all: a slowed loopback, and a send buffer kept full.
#pragma once

#include <string_view>

#include "platform/socket.h"

namespace orx::test {

// A rate at which loopback takes a datagram only every few minutes.
inline constexpr std::string_view kLoopbackCrawl = "8bit";

// Slows loopback down to `rate` (in tc's terms, such as "400kbit"), for the rest of the private network's life.
bool SlowLoopbackDown(std::string_view rate);

// A second handle of a UDP socket that the transport owns, which fills the socket's send buffer.
class PortStuffer {
public:
    explicit PortStuffer(const platform::Socket& socket);
    PortStuffer(PortStuffer&& other) noexcept;
    PortStuffer(const PortStuffer&) = delete;
    PortStuffer& operator=(const PortStuffer&) = delete;
    ~PortStuffer();

    // True once the socket has refused a datagram for want of room.
    bool Fill() const;

private:
    int handle_;
};

}  // namespace orx::test
