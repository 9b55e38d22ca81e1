#include "support/linux/full_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace orx::test {

bool SlowLoopbackDown(std::string_view rate) {
    const std::string command =
        "PATH=$PATH:/sbin tc qdisc add dev lo root tbf rate " + std::string(rate) + " burst 1600 limit 100000000";
    return std::system(command.c_str()) == 0;
}

PortStuffer::PortStuffer(const platform::Socket& socket) : handle_(dup(static_cast<int>(socket.Handle()))) {}

PortStuffer::PortStuffer(PortStuffer&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PortStuffer::~PortStuffer() {
    if (handle_ >= 0) close(handle_);
}

bool PortStuffer::Fill() const {
    const std::vector<uint8_t> datagram(1400);
    sockaddr_in discard{.sin_family = AF_INET, .sin_port = htons(9), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    for (int sent = 0; sent < 100'000; ++sent) {
        if (sendto(handle_, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&discard),
                   sizeof discard) < 0) {
            return errno == EAGAIN;
        }
    }
    return false;
}

}  // namespace orx::test
