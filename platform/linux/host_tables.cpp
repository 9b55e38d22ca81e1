#include "platform/host_tables.h"

#include <net/if_arp.h>

#include <cerrno>
#include <sstream>

#include "netlink.h"
#include "platform/process.h"
#include "platform/socket_address.h"

namespace orx::platform {
namespace {

using netlink::Attributes;

// Lists one of the kernel's tables; `toRow` gets the fixed part and the attributes of each entry, and may skip it.
template <typename Row, typename Fixed, typename ToRow>
HostTable<Row> List(uint16_t type, const Fixed& filter, ToRow toRow) {
    HostTable<Row> table;
    table.error = netlink::Request(type, NLM_F_DUMP, filter).Run([&](ByteView message) {
        std::optional<Row> row = toRow(netlink::Read<Fixed>(message), Attributes::After<Fixed>(message));
        if (row) table.rows.push_back(std::move(*row));
    });
    return table;
}

Ipv4Address MaskOf(unsigned prefixLength) { return prefixLength == 0 ? 0 : kIpv4Broadcast << (32 - prefixLength); }

// On a point-to-point link IFA_ADDRESS is the far end's, and only then is an IPv6 address given as IFA_LOCAL.
ByteView OwnAddress(const Attributes& attributes) {
    const ByteView local = attributes.Find(IFA_LOCAL);
    return local.empty() ? attributes.Find(IFA_ADDRESS) : local;
}

std::optional<Adapter> ToAdapter(const ifinfomsg& link, const Attributes& attributes) {
    if (link.ifi_type == ARPHRD_LOOPBACK) return std::nullopt;
    const bool isTun = Attributes(attributes.Find(IFLA_LINKINFO)).Text(IFLA_INFO_KIND) == "tun";
    return Adapter{.index = static_cast<InterfaceIndex>(link.ifi_index),
                   .type = link.ifi_type == ARPHRD_ETHER || isTun ? AdapterType::kEthernet : AdapterType::kOther,
                   .description = attributes.Text(IFLA_IFALIAS)};
}

std::optional<Route> ToRoute(const rtmsg& route, const Attributes& attributes) {
    // A route over several paths names no single interface.
    if (route.rtm_table != RT_TABLE_MAIN || route.rtm_type != RTN_UNICAST || attributes.Find(RTA_OIF).empty())
        return std::nullopt;
    return Route{.destination = attributes.Address(RTA_DST),
                 .mask = MaskOf(route.rtm_dst_len),
                 .nextHop = attributes.Address(RTA_GATEWAY),
                 .interfaceIndex = attributes.Number(RTA_OIF),
                 .metric = attributes.Number(RTA_PRIORITY)};
}

}  // namespace

HostTable<Adapter> ReadAdapters() {
    const HostTable<InterfaceAddress> addresses = ReadInterfaceAddresses();
    if (!addresses.Ok()) return {.error = addresses.error};
    HostTable<Adapter> adapters = List<Adapter>(RTM_GETLINK, ifinfomsg{}, ToAdapter);
    for (Adapter& adapter : adapters.rows) {
        for (const InterfaceAddress& address : addresses.rows)
            if (address.interfaceIndex == adapter.index) adapter.addresses.push_back(address);
    }
    return adapters;
}

HostTable<InterfaceIndex> ReadInterfaces() {
    return List<InterfaceIndex>(RTM_GETLINK, ifinfomsg{}, [](const ifinfomsg& link, const Attributes&) {
        return static_cast<InterfaceIndex>(link.ifi_index);
    });
}

HostTable<InterfaceAddress> ReadInterfaceAddresses() {
    return List<InterfaceAddress>(
        RTM_GETADDR, ifaddrmsg{.ifa_family = AF_INET}, [](const ifaddrmsg& entry, const Attributes& attributes) {
            return InterfaceAddress{entry.ifa_index, attributes.Address(IFA_LOCAL), MaskOf(entry.ifa_prefixlen)};
        });
}

HostTable<Endpoint> ReadUnicastAddresses(Family family) {
    const ifaddrmsg filter{.ifa_family = static_cast<uint8_t>(ToNative(family))};
    return List<Endpoint>(RTM_GETADDR, filter,
                          [&](const ifaddrmsg& entry, const Attributes& attributes) -> std::optional<Endpoint> {
                              // A kernel without IPv6 answers with the other families.
                              if (entry.ifa_family != filter.ifa_family) return std::nullopt;
                              if (family == Family::kIpv4) return Endpoint::Ipv4(attributes.Address(IFA_LOCAL), 0);
                              return Endpoint::Ipv6(netlink::Read<Ipv6Address>(OwnAddress(attributes)), 0);
                          });
}

HostTable<Route> ReadRoutes() { return List<Route>(RTM_GETROUTE, rtmsg{.rtm_family = AF_INET}, ToRoute); }

HostTable<Ipv4Address> ReadDnsServers() {
    const auto configuration = ReadWholeFile("/etc/resolv.conf");
    if (!configuration) return {.error = ENOENT};

    HostTable<Ipv4Address> servers;
    std::istringstream lines(*configuration);
    for (std::string line; std::getline(lines, line);) {
        std::string keyword;
        std::string value;
        std::istringstream(line) >> keyword >> value;
        const auto server = ParseIpv4(value);
        if (keyword == "nameserver" && server) servers.rows.push_back(*server);
    }
    return servers;
}

}  // namespace orx::platform
