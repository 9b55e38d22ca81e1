#include "tunnel/host_config.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "common/keyed_set.h"
#include "platform/host_changes.h"
#include "tunnel/qdns.h"
#include "vos/os_print.h"

namespace orx {
namespace {

using platform::InterfaceIndex;
using platform::Ipv4Address;
using platform::kIpv4Any;

constexpr Ipv4Address kAdapterMask = platform::MakeIpv4(255, 255, 255, 0);
// Two routes for half the address space each outrank the default route and leave it in place.
constexpr Ipv4Address kHalfSpaceMask = platform::MakeIpv4(128, 0, 0, 0);
constexpr Ipv4Address kLowerHalf = kIpv4Any;
constexpr Ipv4Address kUpperHalf = platform::MakeIpv4(128, 0, 0, 0);
constexpr uint32_t kAdapterMetric = 1;
constexpr InterfaceIndex kNoInterface = 0xFFFFFFFF;
constexpr int kIpv4FamilyNumber = 2;
constexpr size_t kLongestServerList = 1023;

// Outlives a run, since the host cleans up after the runtime has gone. The mutex is held across the system's work,
// so that a clean-up cannot slip between the adding of a route and its entry.
struct AddedRoutes {
    std::mutex mutex;
    KeyedSet<Ipv4Address, NoValue> addresses;
    bool adding = true;
};

AddedRoutes addedRoutes;
HostConfigHooks hostHooks;
bool configuredByPoll = false;

bool IsTapAdapter(const platform::Adapter& adapter) {
    const auto mentions = [&](const char* name) { return adapter.description.find(name) != std::string::npos; };
    return adapter.type == platform::AdapterType::kEthernet &&
           (mentions("TAP-Win32 Adapter") || mentions("TAP-Windows Adapter"));
}

// The greatest metric wins, and the later of two equal ones.
std::optional<DefaultGateway> ChooseGateway(const std::vector<platform::Route>& routes) {
    const platform::Route* chosen = nullptr;
    for (const platform::Route& route : routes) {
        if (route.destination != kIpv4Any || route.mask != kIpv4Any || route.nextHop == kTunGatewayAddress) continue;
        if (chosen == nullptr || route.metric >= chosen->metric) chosen = &route;
    }
    if (chosen == nullptr) return std::nullopt;
    return DefaultGateway{chosen->nextHop, chosen->interfaceIndex};
}

// Makes the adapter the preferred interface, and the only one that DNS queries can leave through.
void LWIP_ConfigureInterfaces(InterfaceIndex adapter) {
    const auto interfaces = platform::ReadInterfaces();
    if (!interfaces.Ok()) VOS_Assert(kMidLwip, "GetIpInterfaceTable error\n");
    for (const InterfaceIndex index : interfaces.rows) {
        if (index != adapter) {
            platform::BlockDns(index);
        } else if (const int error = platform::SetInterfaceMetric(adapter, kAdapterMetric)) {
            VOS_Assert(kMidLwip, "SetIpInterfaceEntry:%d,%d\n", error, kIpv4FamilyNumber);
        }
    }
}

bool HasAdapterAddress() {
    const auto addresses = platform::ReadInterfaceAddresses();
    if (addresses.outOfMemory) return VOS_Assert(kMidLwip, "Memory allocation failed for GetIpAddrTable\n");
    if (!addresses.Ok()) return VOS_Assert(kMidLwip, "GetIpAddrTable failed with error %d\n", addresses.error);
    return std::ranges::any_of(addresses.rows, [](const platform::InterfaceAddress& row) {
        return row.address == kTunAdapterAddress && row.interfaceIndex != kNoInterface;
    });
}

std::string JoinEachOnce(const std::vector<Ipv4Address>& servers) {
    std::string list;
    for (auto server = servers.begin(); server != servers.end(); ++server) {
        const bool isRepeat = std::find(servers.begin(), server, *server) != server;
        const std::string item = (list.empty() ? "" : ",") + platform::FormatIpv4(*server);
        if (!isRepeat && list.size() + item.size() <= kLongestServerList) list += item;
    }
    return list;
}

}  // namespace

void LWIP_SetHostConfigHooks(const HostConfigHooks& hooks) { hostHooks = hooks; }

void LWIP_DeleteStaleRoutes() {
    platform::DeleteRoute(kIpv4Any, kIpv4Any, kTunGatewayAddress);
    platform::DeleteRoute(kUpperHalf, kHalfSpaceMask, kTunGatewayAddress);
    platform::DeleteRoute(kLowerHalf, kHalfSpaceMask, kTunGatewayAddress);

    configuredByPoll = false;
    const std::lock_guard lock(addedRoutes.mutex);
    addedRoutes.adding = true;
}

std::optional<InterfaceIndex> LWIP_FindTapAdapter() {
    const auto adapters = platform::ReadAdapters();
    if (!adapters.Ok()) VOS_Assert(kMidLwip);
    const auto tap = std::ranges::find_if(adapters.rows, IsTapAdapter);
    return tap != adapters.rows.end() ? std::optional(tap->index) : std::nullopt;
}

std::optional<DefaultGateway> LWIP_GetDefaultGateway() {
    const auto routes = platform::ReadRoutes();
    if (routes.outOfMemory) {
        VOS_Assert(kMidLwip, "Error allocating memory\n");
    } else if (!routes.Ok()) {
        VOS_Assert(kMidLwip, "\tGetIpForwardTable failed.\n");
    }
    return ChooseGateway(routes.rows);
}

void LWIP_AddHostRoute(Ipv4Address address) {
    if (address == kIpv4Any || address == platform::kIpv4Broadcast) return;
    const std::lock_guard lock(addedRoutes.mutex);
    if (!addedRoutes.adding || addedRoutes.addresses.Contains(address)) return;

    const auto gateway = LWIP_GetDefaultGateway();
    if (!gateway || addedRoutes.addresses.Put(address) == nullptr) {
        VOS_Assert(kMidLwip);
        return;
    }
    platform::AddHostRoute(address, gateway->address, gateway->interfaceIndex);
}

void LWIP_DeleteHostRoute(Ipv4Address address) {
    const std::lock_guard lock(addedRoutes.mutex);
    if (!addedRoutes.addresses.Contains(address)) return;
    if (!LWIP_GetDefaultGateway()) {
        VOS_Assert(kMidLwip);
        return;
    }
    platform::DeleteHostRoute(address);
    addedRoutes.addresses.Erase(address);
}

void LWIP_CleanupHostRoutes() {
    const std::lock_guard lock(addedRoutes.mutex);
    for (const auto& route : addedRoutes.addresses) platform::DeleteHostRoute(route.key);
    addedRoutes.addresses.Clear();
    addedRoutes.adding = false;
}

bool LWIP_ConfigureTunRoutes() {
    const auto adapter = LWIP_FindTapAdapter();
    if (!adapter) return VOS_Assert(kMidLwip);

    platform::SetAdapterDnsServer(*adapter, kTunGatewayAddress);
    platform::SetAdapterAddress(*adapter, kTunAdapterAddress, kAdapterMask);
    platform::AddRoute(kLowerHalf, kHalfSpaceMask, kTunGatewayAddress, *adapter);
    platform::AddRoute(kUpperHalf, kHalfSpaceMask, kTunGatewayAddress, *adapter);
    LWIP_ConfigureInterfaces(*adapter);
    if (hostHooks.bypassAddresses != nullptr) std::ranges::for_each(hostHooks.bypassAddresses(), LWIP_AddHostRoute);
    platform::FlushDnsCache();
    VOS_Log(kMidLwip, "+++TUN Route CONFIG.\r\n");
    return true;
}

void LWIP_OnSecondTimer() {
    if (configuredByPoll || !HasAdapterAddress()) return;
    LWIP_ConfigureTunRoutes();
    configuredByPoll = true;
}

void LWIP_SetDnsFromSystem(bool includeAdapterResolver) {
    auto servers = platform::ReadDnsServers();
    if (!servers.Ok()) {
        VOS_Assert(kMidLwip);
        return;
    }
    if (!includeAdapterResolver) std::erase(servers.rows, kTunGatewayAddress);
    QDNS_SetServers(JoinEachOnce(servers.rows));
}

}  // namespace orx
