#include "transport/ipv6helper.h"

#include "bytes.h"
#include "common/installation.h"
#include "platform/host_tables.h"
#include "platform/socket.h"
#include "transport/ipv6helper/mapper.h"
#include "vos/os_print.h"

namespace orx {
namespace {

using platform::Family;
using platform::Ipv4Address;
using platform::Ipv6Address;

// The helper has no init phase, and the transports' threads may ask it before IPV6_Init.
ipv6helper::Mapper mapper;

bool IPV6_HasGlobalAddress() {
    const auto addresses = platform::ReadUnicastAddresses(Family::kIpv6);
    if (addresses.Ok()) return ipv6helper::HasGlobalIpv6(addresses.rows);
    return VOS_Assert(kMidSystem, "GetUnicastIpAddressTable error\n%s\n",
                      platform::SystemErrorText(addresses.error).c_str());
}

void LogResolved(Ipv4Address ipv4, const Ipv6Address& ipv6) {
    ByteReader in(ipv6);
    const uint32_t words[] = {in.U32(), in.U32(), in.U32(), in.U32()};
    VOS_Log(kMidSystem, "ipv4:%08x -> ipv6: %08x:%08x:%08x:%08x", SwapBytes(ipv4), words[0], words[1], words[2],
            words[3]);
}

std::optional<Ipv6Address> AskResolver(Ipv4Address ipv4) {
    const auto answer = platform::Resolve(platform::FormatIpv4(ipv4), Family::kIpv6).endpoint;
    if (!answer || answer->family != Family::kIpv6) return std::nullopt;
    LogResolved(ipv4, answer->ipv6);
    return answer->ipv6;
}

}  // namespace

void IPV6_Init() {
    mapper.Reset();
    for (const auto& [ipv4Text, ipv6Text] : INSTALLATION_Get().ipv6Servers) {
        const auto ipv4 = platform::ParseIpv4(ipv4Text);
        const auto ipv6 = platform::ParseIpv6(ipv6Text);
        if (ipv4 && ipv6) IPV6_AddMapping(*ipv4, *ipv6);
    }
}

void IPV6_AddMapping(Ipv4Address ipv4, const Ipv6Address& ipv6) { mapper.AddPermanent(ipv4, ipv6); }

void IPV6_SetTunnelStarted() { mapper.StopResolving(); }

bool IPV6_IsIpv6OnlyNetwork() {
    if (!IPV6_HasGlobalAddress()) return false;
    const auto addresses = platform::ReadUnicastAddresses(Family::kIpv4);
    if (!addresses.Ok()) VOS_Assert(kMidSystem, "GetUnicastIpAddressTable error\n");
    return !ipv6helper::HasNativeIpv4(addresses.rows);
}

std::optional<Ipv6Address> IPV6_MapIpv4(Ipv4Address ipv4) {
    return mapper.Map(ipv4, VOS_Seconds(), {.isIpv6Only = IPV6_IsIpv6OnlyNetwork, .resolve = AskResolver});
}

}  // namespace orx
