// The socket calls that read the same on both systems.
#include "platform/socket.h"

#include <algorithm>

#include "platform/socket_address.h"

namespace orx::platform {
namespace {

constexpr int kOn = 1;
constexpr int kOff = 0;

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.Release();
    }
    return *this;
}

bool Socket::SetReuseAddress() const { return SetOption(*this, SOL_SOCKET, SO_REUSEADDR, kOn); }

bool Socket::SetDualStack() const { return SetOption(*this, IPPROTO_IPV6, IPV6_V6ONLY, kOff); }

bool Socket::SetNoDelay() const { return SetOption(*this, IPPROTO_TCP, TCP_NODELAY, kOn); }

bool Socket::SetResetOnClose(bool on) const {
    return SetOption(*this, SOL_SOCKET, SO_LINGER, linger{.l_onoff = on, .l_linger = 0});
}

bool Socket::SetMulticastInterface(Ipv4Address localAddress) const {
    return SetOption(*this, IPPROTO_IP, IP_MULTICAST_IF, SocketAddress(Endpoint::Ipv4(localAddress, 0)).ipv4.sin_addr);
}

bool Socket::Bind(const Endpoint& local) const {
    SocketAddress address(local);
    return bind(ToNative(*this), address.Get(), address.length) == 0;
}

bool Socket::Listen(int backlog) const { return listen(ToNative(*this), backlog) == 0; }

bool Socket::ShutdownSend() const { return shutdown(ToNative(*this), kShutdownSend) == 0; }

std::optional<Endpoint> Socket::LocalEndpoint() const {
    SocketAddress address;
    if (getsockname(ToNative(*this), address.Get(), &address.length) != 0) return std::nullopt;
    return address.ToEndpoint();
}

std::optional<Endpoint> Socket::PeerEndpoint() const {
    SocketAddress address;
    if (getpeername(ToNative(*this), address.Get(), &address.length) != 0) return std::nullopt;
    return address.ToEndpoint();
}

IoResult Socket::Send(ByteView bytes) const {
    return ResultOfCall(send(ToNative(*this), reinterpret_cast<const char*>(bytes.data()),
                             static_cast<NativeLength>(bytes.size()), kSendFlags));
}

IoResult Socket::Receive(MutableBytes buffer) const {
    return ResultOfCall(
        recv(ToNative(*this), reinterpret_cast<char*>(buffer.data()), static_cast<NativeLength>(buffer.size()), 0));
}

IoResult Socket::SendTo(ByteView datagram, const Endpoint& to) const {
    SocketAddress address(to);
    return ResultOfCall(sendto(ToNative(*this), reinterpret_cast<const char*>(datagram.data()),
                               static_cast<NativeLength>(datagram.size()), kSendFlags, address.Get(), address.length));
}

Resolution Resolve(const std::string& host, Family family) {
    addrinfo hints{};
    hints.ai_family = ToNative(family);
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    if (const int error = getaddrinfo(host.c_str(), nullptr, &hints, &answers)) return {.error = error};

    SocketAddress address;
    std::memcpy(address.Get(), answers->ai_addr, std::min<size_t>(answers->ai_addrlen, address.length));
    freeaddrinfo(answers);
    return {.endpoint = address.ToEndpoint()};
}

}  // namespace orx::platform
