#include "platform/address.h"

#include <algorithm>
#include <charconv>

#include "native_socket.h"

namespace orx::platform {
namespace {

constexpr size_t kEmbeddedIpv4Offset = 12;
constexpr Ipv6Address kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::optional<uint8_t> ParseOctet(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    uint8_t octet = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), octet);
    return error == std::errc{} && end == text.data() + text.size() ? std::optional(octet) : std::nullopt;
}

}  // namespace

std::optional<Ipv4Address> ParseIpv4(std::string_view text) {
    if (std::ranges::count(text, '.') != 3) return std::nullopt;
    Ipv4Address address = 0;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('.', start), text.size());
        const auto octet = ParseOctet(text.substr(start, end - start));
        if (!octet) return std::nullopt;
        address = address << 8 | *octet;
        start = end + 1;
    }
    return address;
}

std::optional<Ipv6Address> ParseIpv6(std::string_view text) {
    // The systems differ in what else they put up with: brackets, zones, an early NUL.
    if (text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
    Ipv6Address address{};
    if (inet_pton(AF_INET6, std::string(text).c_str(), address.data()) != 1) return std::nullopt;
    return address;
}

std::string FormatIpv4(Ipv4Address address) {
    std::string text = std::to_string(address >> 24);
    for (const int shift : {16, 8, 0}) text.append(".").append(std::to_string(address >> shift & 0xFF));
    return text;
}

std::string FormatIpv6(const Ipv6Address& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(AF_INET6, address.data(), text.data(), text.size());
    return text.data();
}

std::string FormatEndpoint(const Endpoint& endpoint) {
    const std::string host =
        endpoint.family == Family::kIpv4 ? FormatIpv4(endpoint.ipv4) : "[" + FormatIpv6(endpoint.ipv6) + "]";
    return host + ":" + std::to_string(endpoint.port);
}

Ipv6Address EmbedIpv4(const Ipv6Address& prefix, Ipv4Address address) {
    Ipv6Address result = prefix;
    for (size_t i = result.size(); i-- > kEmbeddedIpv4Offset; address >>= 8) result[i] = static_cast<uint8_t>(address);
    return result;
}

Ipv4Address EmbeddedIpv4(const Ipv6Address& address) {
    const uint8_t* tail = &address[kEmbeddedIpv4Offset];
    return MakeIpv4(tail[0], tail[1], tail[2], tail[3]);
}

Ipv6Address ToV4Mapped(Ipv4Address address) { return EmbedIpv4(kV4MappedPrefix, address); }

}  // namespace orx::platform
