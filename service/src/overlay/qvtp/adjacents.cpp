// The table of adjacents, the destinations behind each, and how reachability passes from connections to those.
#include "overlay/qvtp/state.h"
#include "vos/os_watchdog.h"

namespace orx::qvtp {
namespace {

constexpr Millis kAdjacentTimerPeriod = 500;

Adjacent* QVTP_AllocAdjacent(QvrpAddr address) {
    Adjacent* adjacent = state->adjacents.Create(address);
    if (adjacent == nullptr) return nullptr;
    if (!state->adjacents.StartTimer(*adjacent, kAdjacentTimerPeriod) ||
        !HASH_AddEntry(state->adjacentsByAddress, HASH_Key(address), adjacent->index)) {
        state->adjacents.Retire(adjacent->index);
        return nullptr;
    }
    VOS_Log(kMidQvtp, "###  +QVTP New Adjacent[idx = %u, qvrp = %08x]\r\n", adjacent->index, address);
    return adjacent;
}

bool HasNormalConnection(const Adjacent& adjacent) {
    return std::ranges::any_of(adjacent.connections,
                               [](const Connection* connection) { return connection && connection->IsNormal(); });
}

void OnUsable(Adjacent& adjacent) {
    const bool wasReachable = std::exchange(adjacent.reachable, true);
    if (!QVRP_StudyRoute(adjacent.Index(), adjacent.address)) VOS_Assert(kMidQvtp);
    if (wasReachable) {
        for (const auto& block : adjacent.destinations) QVRP_KickSend(block.key, true);
        return;
    }
    VOS_Log(kMidQvtp, "###  .QVTP Adjacent[idx = %u, qvrp = %08x] is reachable++++++\r\n", adjacent.index,
            adjacent.address);
    for (const auto& block : adjacent.destinations) QVRP_UpdateReachability(block.key);
}

void OnUnusable(Adjacent& adjacent) {
    if (!std::exchange(adjacent.reachable, false)) return;
    VOS_Log(kMidQvtp, "###   ..QVTP Adjacent[idx =%u, qvrp = %08x] isn't reachable------!!!\r\n", adjacent.index,
            adjacent.address);
    for (const auto& block : adjacent.destinations) QVRP_UpdateReachability(block.key);
}

}  // namespace

Adjacent* FindAdjacent(QvrpAddr address) {
    const std::optional<uint32_t> index = HASH_FindEntry(state->adjacentsByAddress, HASH_Key(address));
    return index ? state->adjacents.Find(*index) : nullptr;
}

Adjacent* FindOrCreateAdjacent(QvrpAddr address) {
    Adjacent* adjacent = FindAdjacent(address);
    return adjacent != nullptr ? adjacent : QVTP_AllocAdjacent(address);
}

void QVTP_UpdateAdjacentReachability(Adjacent& adjacent) {
    WatchDog_Mark(kMidQvtp);
    if (!adjacent.HasConnections()) {
        QVTP_ReleaseAdjacent(adjacent.Index());
    } else if (HasNormalConnection(adjacent)) {
        OnUsable(adjacent);
    } else {
        OnUnusable(adjacent);
    }
}

}  // namespace orx::qvtp

namespace orx {

using namespace qvtp;

std::optional<AdjacentIndex> QVTP_FindAdjacent(QvrpAddr address) {
    const Adjacent* adjacent = FindAdjacent(address);
    return adjacent != nullptr ? std::optional(adjacent->Index()) : std::nullopt;
}

std::optional<QvrpAddr> QVTP_GetAdjacentAddress(AdjacentIndex index) {
    const Adjacent* adjacent = state->adjacents.Find(index);
    return adjacent != nullptr ? std::optional(adjacent->address) : std::nullopt;
}

bool QVTP_IsAdjacentReachable(AdjacentIndex index) {
    const Adjacent* adjacent = state->adjacents.FindNamed(index);
    return adjacent != nullptr && adjacent->reachable;
}

bool QVTP_AllocDestinationBlock(AdjacentIndex index, DestinationSlot slot) {
    Adjacent* adjacent = state->adjacents.FindNamed(index);
    return adjacent != nullptr && adjacent->destinations.Put(slot) != nullptr;
}

bool QVTP_ReleaseAdjacentDestination(AdjacentIndex index, DestinationSlot slot) {
    Adjacent* adjacent = state->adjacents.FindNamed(index);
    // One that is not there serves nothing.
    if (adjacent == nullptr) return true;
    VOS_Log(kMidQvtp, "###  -QVTP Release Adjacent Destination[idx = %u, qvrp = %08x]\r\n", index, adjacent->address);
    adjacent->destinations.Erase(slot);
    return adjacent->destinations.Empty();
}

void QVTP_ReleaseAdjacent(AdjacentIndex index, Where where) {
    Adjacent* named = state->adjacents.FindNamed(index, where);
    if (named == nullptr) return;
    Adjacent& adjacent = *named;
    adjacent.reachable = false;
    for (const auto& block : adjacent.destinations) QVRP_ReleaseAdjacentNextBlocks(block.key, index);

    VOS_Log(kMidQvtp, "###  -QVTP Release Adjacent[idx = %u, qvrp = %08x, mcid = %u at %d]\r\n", index,
            adjacent.address, kConnectionCapacity, static_cast<int>(where.line));
    // Not only those in its slots: a keepalive binds a connection that was never announced.
    for (const BlockPtr<Connection>& connection : state->connections) {
        if (connection && connection->adjacent == &adjacent) QVTP_ReleaseConnection(*connection);
    }
    HASH_DeleteEntry(state->adjacentsByAddress, HASH_Key(adjacent.address), index);
    state->adjacents.Retire(index);
}

}  // namespace orx
