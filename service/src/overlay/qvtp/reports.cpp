// What CS and DEV_MON are told of the links.
#include "common/node.h"
#include "overlay/qvtp/state.h"

namespace orx {

using namespace qvtp;

namespace {

constexpr Seconds kSilentAfter = 60;
constexpr Millis kPunchingPatience = 600'000;

bool IsSilent(const Adjacent& adjacent) {
    return adjacent.configured && adjacent.address != 0 && adjacent.address != REMOTE_NA_QVRP_ADDR &&
           VOS_Seconds() - adjacent.lastHeard > kSilentAfter;
}

bool IsSettled(const Connection& connection) {
    if (!connection.IsClient() || connection.IsNormal()) return true;
    return connection.type == LinkType::kUdt && !connection.peer.HasAddress() &&
           VOS_Millis() - connection.health.normalSince <= kPunchingPatience;
}

ConnectionSnapshot Describe(const Connection& connection) {
    const Millis normalSince = connection.health.normalSince;
    return {.id = connection.id,
            .peer = connection.adjacent != nullptr ? std::optional(connection.adjacent->address) : std::nullopt,
            .peerAddress = connection.peer.address,
            .peerPort = connection.peer.port,
            .state = connection.state,
            .lastStatus = connection.lastStatus,
            .type = connection.type,
            .role = connection.role,
            .faultCount = connection.faultCount,
            .setUpTime = connection.IsNormal() ? normalSince - connection.lastConnect : 0,
            .normalFor = connection.IsNormal() ? (VOS_Millis() - normalSince) / 1000 : 0,
            .fwprior = connection.peer.fwprior,
            .peerTimestamp = connection.peerTimestamp};
}

std::vector<const Connection*> AllConnections() {
    std::vector<const Connection*> connections;
    for (const BlockPtr<Connection>& connection : state->connections) {
        if (connection) connections.push_back(connection.get());
    }
    return connections;
}

}  // namespace

OverlayTotals QVTP_GetTotals() {
    const LockGuard guard(OverlayLock());
    return state->totals;
}

std::vector<QvrpAddr> QVTP_ListSilentAdjacents() {
    const LockGuard guard(OverlayLock());
    std::vector<QvrpAddr> silent;
    state->adjacents.ForEach([&](const Adjacent& adjacent) {
        if (IsSilent(adjacent)) silent.push_back(adjacent.address);
    });
    return silent;
}

bool QVTP_TrackedConnectionsSettled() {
    const LockGuard guard(OverlayLock());
    const std::vector<const Connection*> connections = AllConnections();
    return !connections.empty() &&
           std::ranges::all_of(connections, [](const Connection* connection) { return IsSettled(*connection); });
}

std::vector<ConnectionSnapshot> QVTP_ListConnections(size_t limit) {
    const LockGuard guard(OverlayLock());
    std::vector<const Connection*> connections = AllConnections();
    std::ranges::sort(connections, {}, &Connection::serial);
    connections.resize(std::min(limit, connections.size()));

    std::vector<ConnectionSnapshot> snapshots(connections.size());
    std::ranges::transform(connections, snapshots.begin(), [](const Connection* each) { return Describe(*each); });
    return snapshots;
}

}  // namespace orx
