#include "cloud/cs/apply.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "capacity.h"
#include "cloud/cs.h"
#include "cloud/cs/config.h"
#include "cloud/cs/control_block.h"
#include "cloud/cs/server_lists.h"
#include "cloud/upnp/port_mapping.h"
#include "common/node.h"
#include "common/settings.h"
#include "common/up_req.h"
#include "overlay/dtct.h"
#include "transport/natt.h"
#include "tunnel/host_config.h"
#include "tunnel/qproxy.h"
#include "vos/os_int.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

// A later text of no more than this is not taken for a configuration.
constexpr size_t kMaxIgnoredText = 10;

struct Applied {
    std::string text;
    std::vector<CS_CONNECTION> connections;
    std::vector<CS_ROUTE> routeBlocks;

    LOCK_NO lock = INT_CreateLock();  // guards the rest; nothing else is locked under it
    std::vector<platform::Ipv4Address> exceptionIps;
    std::string summary;
};
PerRun<Applied> applied;

std::optional<CS_CONFIG> Parse(const std::string& text) {
    return CS_ParseConfig(text, {SETTINGS_Get().bandwidthBytes, CS_GetRendezvousServer().has_value()});
}

void Remember(const std::string& text, const CS_CONFIG& config) {
    applied->text = text;
    applied->connections = config.connections;
    const LockGuard guard(applied->lock);
    applied->summary = config.summary;
}

bool SetExceptionIps(const CS_CONFIG& config) {
    std::vector<platform::Ipv4Address> addresses;
    const auto add = [&](platform::Ipv4Address address) {
        if (std::ranges::count(addresses, address) == 0) addresses.push_back(address);
    };
    for (const CS_CONNECTION& connection : config.connections) {
        if (connection.peerIpAddress != 0) add(connection.peerIpAddress);
    }
    const ServerLists lists = CS_GetServerLists();
    for (const ServerList& list : {lists.cloud, lists.maintain, lists.upgrade, lists.ntsf}) {
        for (const CS_SERVER& server : list.Servers()) add(server.address);
    }
    if (addresses.size() > kCsExceptionCapacity) return VOS_Assert(kMidCs);

    const LockGuard guard(applied->lock);
    applied->exceptionIps = std::move(addresses);
    return true;
}

bool AddRoutes(const std::vector<CS_ROUTE>& routes) {
    for (CS_ROUTE route : routes) {
        // A home node's routes lead nowhere but to its neighbours.
        if (route.dest == kHomeProxyAddress) route.dest = route.next;
        const auto same = [&](const CS_ROUTE& block) { return block.dest == route.dest && block.next == route.next; };
        if (std::ranges::any_of(applied->routeBlocks, same)) continue;
        if (applied->routeBlocks.size() == kCsRouteCapacity) return VOS_Assert(kMidCs);
        applied->routeBlocks.push_back(route);
    }
    return QVRP_CsApplyRoutes(applied->routeBlocks);
}

void TakeAddresses(const CS_NODE_ROUTE& node) {
    const bool hasBothRoles = node.remoteNa != 0;
    LOCAL_QVRP_ADDR_UA = hasBothRoles ? node.local : 0;
    LOCAL_QVRP_ADDR_NA = hasBothRoles ? node.local + 1 : node.local;
    REMOTE_NA_QVRP_ADDR = node.remoteNa;
}

bool StartNatTraversal() {
    if (NODE_IsHomeProxy()) return NATT_Start() && UP_REQ_Notify(StatusKind::kNattStart);
    return !HasRoles(REMOTE_NA_QVRP_ADDR) || NATT_Start();
}

bool StartModules(const CS_NODE_ROUTE& node) {
    VOS_Log(kMidCs, "Start All modules\r\n");
    if (!UP_REQ_Notify(StatusKind::kCsConnect)) return VOS_Assert(kMidCs);
    TakeAddresses(node);
    if (!StartNatTraversal()) return VOS_Assert(kMidCs);

    VOS_Log(kMidCs, "LOCAL_QVRP_ADDR_UA=0x%x,LOCAL_QVRP_ADDR_NA=0x%x,REMOTE_NA_QVRP_ADDR=0x%x\r\n",
            LOCAL_QVRP_ADDR_UA.load(), LOCAL_QVRP_ADDR_NA.load(), REMOTE_NA_QVRP_ADDR.load());
    VOS_Log(kMidCs, "===Start EEAP...\r\n");
    VOS_Log(kMidCs, "===Start EETB\r\n");
    VOS_Log(kMidCs, "===Start QVRP\r\n");
    if (!QVTP_Start(NODE_IsHomeProxy() ? ListenPorts{kHomeNodePort, kHomeNodePort} : node.ports)) {
        return VOS_Assert(kMidCs);
    }

    CS_UpnpResetMappings(LOCAL_QVRP_ADDR_UA);
    if (!TIMER_AddSecondTimer(kMidCs, CS_OnSecondTimer)) return VOS_Assert(kMidCs);
    if (node.remoteNa == 0) QPROXY_Start();
    DTCT_Start();
    LWIP_SetDnsFromSystem(false);
    return true;
}

bool ApplyFirst(const std::string& text) {
    applied->routeBlocks.clear();
    const auto config = Parse(text);
    if (!config) return false;

    DTCT_SetBandwidthLimits(config->bandwidth.min, config->bandwidth.max);
    if (!SetExceptionIps(*config)) return false;
    if (!config->connections.empty()) {
        if (!QVTP_CsConnectionAddAdjacent(config->connections) || !AddRoutes(config->routes)) return VOS_Assert(kMidCs);
    }
    if (!StartModules(config->Node())) return false;
    Remember(text, *config);
    NODE_SetConfigured();
    return true;
}

bool NeedsRestart(const CS_NODE_ROUTE& node) {
    return node.local != LOCAL_QVRP_ADDR_UA || (node.remoteNa == kHomeProxyAddress) != NODE_IsHomeProxy();
}

bool AskForRestart() {
    VOS_Log(kMidCs, "!!!!!!!!!!!!  New config, restart\r\n");
    if (!UP_REQ_Notify(StatusKind::kCsConfigChanged)) return VOS_Assert(kMidCs);
    UP_REQ_Notify(StatusKind::kText, "restart");
    return true;
}

void RemoveDroppedConnections(const std::vector<CS_CONNECTION>& kept) {
    for (const CS_CONNECTION& old : applied->connections) {
        const QvrpAddr peer = old.PeerQvrpAddress;
        const auto same = [&](const CS_CONNECTION& now) { return now.PeerQvrpAddress == peer && now.type == old.type; };
        if (std::ranges::any_of(kept, same) || !QVTP_CsRemoveConnection(old)) continue;
        std::erase_if(applied->routeBlocks, [&](const CS_ROUTE& block) { return block.next == peer; });
    }
}

bool ChangeHomeNode(QvrpAddr home) {
    if (HasRoles(home) && !HasRoles(REMOTE_NA_QVRP_ADDR) && !NATT_Start()) return VOS_Assert(kMidCs);
    REMOTE_NA_QVRP_ADDR = home;
    DTCT_OnHomeNodeChanged();
    QVRP_CsReleaseRoutes(applied->routeBlocks, home);
    applied->routeBlocks.clear();
    return true;
}

bool Reload(const std::string& text, const CS_CONFIG& config) {
    VOS_Log(kMidCs, "!!!!!!!!!!!!  New config, reloading\r\n");
    DTCT_SetBandwidthLimits(config.bandwidth.min, config.bandwidth.max);
    const bool sameHome = config.Node().remoteNa == REMOTE_NA_QVRP_ADDR;
    if (sameHome) {
        RemoveDroppedConnections(config.connections);
    } else if (!ChangeHomeNode(config.Node().remoteNa)) {
        return false;
    }

    // Before any connection is opened, or its first packets would enter the tunnel.
    for (const CS_CONNECTION& connection : config.connections) LWIP_AddHostRoute(connection.peerIpAddress);
    QVTP_CsConnectionAddAdjacent(config.connections);
    AddRoutes(config.routes);
    if (sameHome) {
        QVTP_CsOpenNewConnections();
    } else {
        QVTP_Start(std::nullopt);
    }
    Remember(text, config);
    return true;
}

bool ApplyLater(const std::string& text) {
    if (text == applied->text) {
        VOS_Log(kMidCs, "!!!!!!!!!!!!  Same config\r\n");
        return true;
    }
    if (text.size() <= kMaxIgnoredText) return true;
    const auto config = Parse(text);
    if (!config) return false;
    return NeedsRestart(config->Node()) ? AskForRestart() : Reload(text, *config);
}

}  // namespace

bool CS_InitConfig() { return applied.Create().lock != LOCK_NO::kNone; }

bool CS_ApplyConfig(const std::string& text) {
    if (text.empty()) return VOS_Assert(kMidCs);
    return NODE_IsConfigured() ? ApplyLater(text) : ApplyFirst(text);
}

bool CS_AreNextHopsReachable() {
    return std::ranges::all_of(applied->routeBlocks, [](const CS_ROUTE& block) {
        const auto nextHop = QVRP_FindDestination(block.next);
        return nextHop && nextHop->reachable;
    });
}

std::string CS_GetConfigSummary() {
    const LockGuard guard(applied->lock);
    return applied->summary;
}

std::vector<platform::Ipv4Address> CS_GetExceptionIps() {
    if (!applied) return {};
    const LockGuard guard(applied->lock);
    return applied->exceptionIps;
}

}  // namespace orx
