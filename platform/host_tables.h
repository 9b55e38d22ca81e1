// Snapshots of the host's network configuration. Any thread may read them; each call asks the system afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/address.h"

namespace orx::platform {

using InterfaceIndex = uint32_t;

// Rows in the system's own order, or the system's number for why they could not be read.
template <typename Row>
struct HostTable {
    std::vector<Row> rows{};
    int error = 0;
    bool outOfMemory = false;  // no buffer could be had for the rows; `error` says the same in the system's words

    bool Ok() const { return error == 0; }
};

struct InterfaceAddress {
    InterfaceIndex interfaceIndex = 0;
    Ipv4Address address = 0;
    Ipv4Address mask = 0;
};

enum class AdapterType : uint8_t { kEthernet, kWireless, kOther };

// On Linux the description is the interface's alias, and a TUN device counts as Ethernet.
struct Adapter {
    InterfaceIndex index = 0;
    AdapterType type = AdapterType::kOther;
    std::string description{};
    std::vector<InterfaceAddress> addresses{};
};

struct Route {
    Ipv4Address destination = 0;
    Ipv4Address mask = 0;
    Ipv4Address nextHop = 0;
    InterfaceIndex interfaceIndex = 0;
    uint32_t metric = 0;
};

// Every adapter but loopback.
HostTable<Adapter> ReadAdapters();
// Every interface that can carry IPv4, loopback and disconnected ones included.
HostTable<InterfaceIndex> ReadInterfaces();
// The IPv4 addresses of all interfaces.
HostTable<InterfaceAddress> ReadInterfaceAddresses();
// The host's unicast addresses of one family, as endpoints with port 0.
HostTable<Endpoint> ReadUnicastAddresses(Family family);
HostTable<Route> ReadRoutes();
// The IPv4 servers that the system's resolver asks.
HostTable<Ipv4Address> ReadDnsServers();

}  // namespace orx::platform
