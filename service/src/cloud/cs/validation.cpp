#include <algorithm>

#include "cloud/cs/config.h"
#include "vos/os_print.h"

namespace orx {
namespace {

bool CheckNode(const CS_CONFIG& config) {
    const CS_NODE_ROUTE& node = config.Node();
    if (node.local == 0) return VOS_Assert(kMidCs);
    if (HasRoles(node.local)) {
        if (node.remoteNa == 0 || IsBaseAddress(node.remoteNa)) return VOS_Assert(kMidCs);
        if (config.routes.empty()) return VOS_Assert(kMidCs);
    } else if (node.ports.udt == 0 && node.ports.tcp == 0) {
        return VOS_Assert(kMidCs);
    }
    return config.routes.empty() == config.connections.empty() || VOS_Assert(kMidCs);
}

bool CheckRoute(const CS_ROUTE& route) {
    if (route.dest == 0) return VOS_Assert(kMidCs, "DestQvrp is null[DestQvrp=0x%x]\r\n", route.dest);
    if (route.next == 0) return VOS_Assert(kMidCs, "NextQvrp is null[NextQvrp=0x%x]\r\n", route.next);
    return true;
}

bool CheckConnection(const CS_CONNECTION& connection, bool hasRendezvousServer) {
    const QvrpAddr peer = connection.PeerQvrpAddress;
    const uint32_t address = connection.peerIpAddress;
    if (peer == 0) return VOS_Assert(kMidCs, "QVRP is null[QvrpAddr=0x%x]\r\n", peer);
    // Devices and home nodes can be reached by punching; a transit node only at its address.
    const bool punchable = HasRoles(peer);
    if (!punchable && address == 0) return VOS_Assert(kMidCs, "ip is null[IpAddr=0x%x]\r\n", address);
    if (connection.type > static_cast<uint32_t>(LinkType::kTcp)) {
        return VOS_Assert(kMidCs, "connection type error[IpAddr=0x%x][type=%d]\r\n", address,
                          static_cast<int>(connection.type));
    }
    if (connection.Port > UINT16_MAX || (!punchable && connection.Port == 0)) {
        return VOS_Assert(kMidCs, "port error[IpAddr=0x%x][port=%d]\r\n", address, static_cast<int>(connection.Port));
    }
    return !punchable || hasRendezvousServer || VOS_Assert(kMidCs);
}

// An item that is the same as an earlier one, or null.
template <class Item, class Same>
const Item* FindRepeat(const std::vector<Item>& items, Same same) {
    for (auto item = items.begin(); item != items.end(); ++item) {
        if (std::any_of(items.begin(), item, [&](const Item& earlier) { return same(earlier, *item); })) return &*item;
    }
    return nullptr;
}

bool SameRoute(const CS_ROUTE& a, const CS_ROUTE& b) { return a.dest == b.dest && a.next == b.next; }

bool SameConnection(const CS_CONNECTION& a, const CS_CONNECTION& b) {
    return a.PeerQvrpAddress == b.PeerQvrpAddress && a.peerIpAddress == b.peerIpAddress && a.type == b.type;
}

bool CheckNoRepeats(const CS_CONFIG& config) {
    if (const CS_ROUTE* route = FindRepeat(config.routes, SameRoute)) {
        return VOS_Assert(kMidCs, "[DestQvrp=0x%x][NextQvrp=0x%x]\r\n", route->dest, route->next);
    }
    if (const CS_CONNECTION* connection = FindRepeat(config.connections, SameConnection)) {
        return VOS_Assert(kMidCs, "[PeerQvrpAddress=0x%x][PeerIpAddress=0x%x][Type=%u]\r\n",
                          connection->PeerQvrpAddress, connection->peerIpAddress, connection->type);
    }
    return true;
}

bool CheckRoutesLeadHome(const CS_CONFIG& config) {
    const CS_NODE_ROUTE& node = config.Node();
    for (const CS_ROUTE& route : config.routes) {
        if (HasRoles(node.local) && route.dest != node.remoteNa) {
            return VOS_Assert(kMidCs, "[NaQvrp=0x%x][DestQvrp=0x%x]\r\n", node.remoteNa, route.dest);
        }
    }
    return true;
}

bool CheckRoutesMatchConnections(const CS_CONFIG& config) {
    for (const CS_ROUTE& route : config.routes) {
        if (std::ranges::count(config.connections, route.next, &CS_CONNECTION::PeerQvrpAddress) == 0) {
            return VOS_Assert(kMidCs, "NextQvrp no connection[NextQvrp=0x%x]\r\n", route.next);
        }
    }
    for (const CS_CONNECTION& connection : config.connections) {
        if (std::ranges::count(config.routes, connection.PeerQvrpAddress, &CS_ROUTE::next) == 0) {
            return VOS_Assert(kMidCs, "Connection no next[ConnectionQvrp=0x%x]\r\n", connection.PeerQvrpAddress);
        }
    }
    return true;
}

}  // namespace

bool CS_ValidateConfig(const CS_CONFIG& config, bool hasRendezvousServer) {
    if (config.nodeRoutes.size() != 1) {
        return VOS_Assert(kMidCs, "[dwQvrpNum=%d]\r\n", static_cast<int>(config.nodeRoutes.size()));
    }
    const auto checkConnection = [&](const CS_CONNECTION& connection) {
        return CheckConnection(connection, hasRendezvousServer);
    };
    return CheckNode(config) && std::ranges::all_of(config.routes, CheckRoute) &&
           std::ranges::all_of(config.connections, checkConnection) && CheckNoRepeats(config) &&
           CheckRoutesLeadHome(config) && CheckRoutesMatchConnections(config);
}

}  // namespace orx
