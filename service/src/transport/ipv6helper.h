// Reaches servers and peers, which are configured by IPv4 address, from a network that offers IPv6 only.
#pragma once

#include <optional>

#include "platform/address.h"

namespace orx {

// Starts afresh with the installation's server table. Called by appX_Init before other threads map addresses.
void IPV6_Init();

// Adds a mapping that never expires, or changes the IPv6 address of a known one. Any thread.
void IPV6_AddMapping(platform::Ipv4Address ipv4, const platform::Ipv6Address& ipv6);

// Called by the adapter glue: from now on the host's name resolution is the tunnel's, so it is no longer asked.
void IPV6_SetTunnelStarted();

// Whether the host has a routable IPv6 address and no IPv4 address but loopback and the tunnel's. Reads the system's
// tables at every call, so ask once per socket. Any thread.
bool IPV6_IsIpv6OnlyNetwork();

// The IPv6 address that leads to `ipv4` (host order), if one is known or the resolver offers one. Any thread.
std::optional<platform::Ipv6Address> IPV6_MapIpv4(platform::Ipv4Address ipv4);

}  // namespace orx
