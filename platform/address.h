// IP addresses and endpoints as plain values, with their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orx::platform {

// In host byte order: 10.0.0.1 is 0x0A000001.
using Ipv4Address = uint32_t;
// In network byte order.
using Ipv6Address = std::array<uint8_t, 16>;

constexpr Ipv4Address MakeIpv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return Ipv4Address{a} << 24 | Ipv4Address{b} << 16 | Ipv4Address{c} << 8 | d;
}

inline constexpr Ipv4Address kIpv4Any = 0;
inline constexpr Ipv4Address kIpv4Loopback = MakeIpv4(127, 0, 0, 1);
inline constexpr Ipv4Address kIpv4Broadcast = MakeIpv4(255, 255, 255, 255);
inline constexpr Ipv6Address kIpv6Any{};
inline constexpr Ipv6Address kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

enum class Family : uint8_t { kIpv4, kIpv6 };

// An address with a port in host order. The address field of the other family is zero.
struct Endpoint {
    Family family = Family::kIpv4;
    uint16_t port = 0;
    Ipv4Address ipv4 = kIpv4Any;
    Ipv6Address ipv6 = kIpv6Any;

    static constexpr Endpoint Ipv4(Ipv4Address address, uint16_t port) { return {Family::kIpv4, port, address}; }
    static constexpr Endpoint Ipv6(const Ipv6Address& address, uint16_t port) {
        return {Family::kIpv6, port, kIpv4Any, address};
    }
    // The wildcard address of a family; port 0 lets the system choose.
    static constexpr Endpoint Any(Family family, uint16_t port = 0) { return {family, port}; }

    bool operator==(const Endpoint&) const = default;
};

// Accepts exactly four decimal numbers of 0 to 255, without leading zeros, signs or blanks.
std::optional<Ipv4Address> ParseIpv4(std::string_view text);
// Accepts the forms of RFC 4291, without brackets or a zone.
std::optional<Ipv6Address> ParseIpv6(std::string_view text);

std::string FormatIpv4(Ipv4Address address);
std::string FormatIpv6(const Ipv6Address& address);
// "192.0.2.1:80" or "[2001:db8::1]:80".
std::string FormatEndpoint(const Endpoint& endpoint);

// The first 96 bits of `prefix` followed by `address`.
Ipv6Address EmbedIpv4(const Ipv6Address& prefix, Ipv4Address address);
// The last 32 bits of `address`.
Ipv4Address EmbeddedIpv4(const Ipv6Address& address);

// A dual-stack socket knows an IPv4 peer in this form: ::ffff:a.b.c.d.
Ipv6Address ToV4Mapped(Ipv4Address address);

}  // namespace orx::platform
