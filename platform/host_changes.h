// Changes to the host's network configuration. They need administrator rights and block until they are done.
//
// Everything is given as numbers, so no caller's text can reach a command line. A change without a result is best
// effort: a route that is already there, or already gone, is as good as success.
//
// On Linux only routes and the adapter's address change; the system's resolver and firewall are left alone.
#pragma once

#include <cstdint>

#include "platform/address.h"
#include "platform/host_tables.h"

namespace orx::platform {

void AddRoute(Ipv4Address destination, Ipv4Address mask, Ipv4Address gateway, InterfaceIndex interfaceIndex);
void DeleteRoute(Ipv4Address destination, Ipv4Address mask, Ipv4Address gateway);
void AddHostRoute(Ipv4Address host, Ipv4Address gateway, InterfaceIndex interfaceIndex);
void DeleteHostRoute(Ipv4Address host);

void SetAdapterAddress(InterfaceIndex adapter, Ipv4Address address, Ipv4Address mask);
void SetAdapterDnsServer(InterfaceIndex adapter, Ipv4Address server);
// Replaces the automatic IPv4 metric. Returns 0, or the system's error number.
int SetInterfaceMetric(InterfaceIndex interfaceIndex, uint32_t metric);

// Blocks outgoing UDP and TCP to port 53 on one interface, over IPv4 and IPv6, until the process ends.
void BlockDns(InterfaceIndex interfaceIndex);
void FlushDnsCache();

}  // namespace orx::platform
