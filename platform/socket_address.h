// Private to the platform layer: what the two back ends share of the Berkeley socket interface.
#pragma once

#include <cstring>

#include "native_socket.h"
#include "platform/socket.h"

namespace orx::platform {

inline NativeSocket ToNative(const Socket& socket) { return static_cast<NativeSocket>(socket.Handle()); }
inline int ToNative(Family family) { return family == Family::kIpv4 ? AF_INET : AF_INET6; }

template <typename Value>
bool SetOption(const Socket& socket, int level, int name, const Value& value) {
    return setsockopt(ToNative(socket), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// An endpoint as the system takes it, or room for the system to write one.
struct SocketAddress {
    union {
        sockaddr_in6 ipv6{};
        sockaddr_in ipv4;
    };
    socklen_t length = sizeof ipv6;

    SocketAddress() = default;

    explicit SocketAddress(const Endpoint& endpoint) {
        if (endpoint.family == Family::kIpv4) {
            ipv4.sin_family = AF_INET;
            ipv4.sin_port = htons(endpoint.port);
            ipv4.sin_addr.s_addr = htonl(endpoint.ipv4);
            length = sizeof ipv4;
        } else {
            ipv6.sin6_family = AF_INET6;
            ipv6.sin6_port = htons(endpoint.port);
            std::memcpy(&ipv6.sin6_addr, endpoint.ipv6.data(), endpoint.ipv6.size());
        }
    }

    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&ipv6); }

    Endpoint ToEndpoint() const {
        if (ipv6.sin6_family == AF_INET) return Endpoint::Ipv4(ntohl(ipv4.sin_addr.s_addr), ntohs(ipv4.sin_port));
        Endpoint endpoint = Endpoint::Any(Family::kIpv6, ntohs(ipv6.sin6_port));
        std::memcpy(endpoint.ipv6.data(), &ipv6.sin6_addr, endpoint.ipv6.size());
        return endpoint;
    }
};

// Classifies one of the system's error numbers.
IoResult ResultOfError(int error);

// The result of a call that returns a byte count, or a negative number on failure.
inline IoResult ResultOfCall(ptrdiff_t returned) {
    return returned >= 0 ? IoResult{.bytes = static_cast<size_t>(returned)} : ResultOfError(LastSocketError());
}

}  // namespace orx::platform
