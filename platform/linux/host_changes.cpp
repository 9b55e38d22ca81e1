#include "platform/host_changes.h"

#include <sys/socket.h>

#include <bit>

#include "netlink.h"

namespace orx::platform {
namespace {

uint8_t PrefixLength(Ipv4Address mask) { return static_cast<uint8_t>(std::countl_one(mask)); }

// Without a gateway, a new route leads straight onto its link, and a deletion takes a route through any gateway.
netlink::Request RouteRequest(uint16_t type, Ipv4Address destination, Ipv4Address mask, Ipv4Address gateway) {
    const bool adding = type == RTM_NEWROUTE;
    rtmsg route{.rtm_family = AF_INET,
                .rtm_dst_len = PrefixLength(mask),
                .rtm_table = RT_TABLE_MAIN,
                .rtm_scope = RT_SCOPE_NOWHERE,
                .rtm_type = RTN_UNICAST};
    if (adding) {
        route.rtm_protocol = RTPROT_STATIC;
        route.rtm_scope = gateway == kIpv4Any ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    }
    netlink::Request request(type, adding ? NLM_F_CREATE : 0, route);
    request.AddAddress(RTA_DST, destination);
    if (gateway != kIpv4Any) request.AddAddress(RTA_GATEWAY, gateway);
    return request;
}

}  // namespace

void AddRoute(Ipv4Address destination, Ipv4Address mask, Ipv4Address gateway, InterfaceIndex interfaceIndex) {
    netlink::Request request = RouteRequest(RTM_NEWROUTE, destination, mask, gateway);
    request.AddNumber(RTA_OIF, interfaceIndex);
    request.Run();
}

void DeleteRoute(Ipv4Address destination, Ipv4Address mask, Ipv4Address gateway) {
    RouteRequest(RTM_DELROUTE, destination, mask, gateway).Run();
}

void AddHostRoute(Ipv4Address host, Ipv4Address gateway, InterfaceIndex interfaceIndex) {
    AddRoute(host, kIpv4Broadcast, gateway, interfaceIndex);
}

void DeleteHostRoute(Ipv4Address host) { DeleteRoute(host, kIpv4Broadcast, kIpv4Any); }

void SetAdapterAddress(InterfaceIndex adapter, Ipv4Address address, Ipv4Address mask) {
    netlink::Request request(
        RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE,
        ifaddrmsg{.ifa_family = AF_INET, .ifa_prefixlen = PrefixLength(mask), .ifa_index = adapter});
    request.AddAddress(IFA_LOCAL, address);
    request.AddAddress(IFA_ADDRESS, address);
    request.Run();
}

// The resolver and the firewall belong to the system's administrator, and only routes have a metric.
void SetAdapterDnsServer(InterfaceIndex /*adapter*/, Ipv4Address /*server*/) {}
int SetInterfaceMetric(InterfaceIndex /*interfaceIndex*/, uint32_t /*metric*/) { return 0; }
void BlockDns(InterfaceIndex /*interfaceIndex*/) {}
void FlushDnsCache() {}

}  // namespace orx::platform
