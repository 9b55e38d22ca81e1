// Next hops come and go: learning them from received frames, confirming them, and the reachability that follows.
#include "overlay/qvrp/state.h"
#include "overlay/qvtp/for_qvrp.h"

namespace orx::qvrp {
namespace {

bool TeachesNothing(AdjacentIndex adjacent, QvrpAddr address) {
    return adjacent == kNoAdjacent || address == 0 || address == UINT32_MAX;
}

// In fixed-route mode the direct path must prove itself with a latency probe; other frames do not revive it.
bool NeedsProbe(const Destination& destination, const NextBlock& hop) {
    return destination.info.flags.fixedRoute && hop.leadsToItself;
}

bool QVRP_ApplyRoute(Destination& destination, AdjacentIndex adjacent, QvrpAddr next) {
    for (const CS_ROUTE& route : state->configuredRoutes) {
        if (route.dest != destination.address || route.next != next) continue;
        return QVRP_AllocNextBlock(destination, adjacent, static_cast<uint8_t>(route.Priority)) != nullptr;
    }
    VOS_Log(kMidQvrp, "$$$ ?\?\?QVRP StudyRoute[Destination=%08x, Next=%08x, adjacent:%u]\r\n", destination.address,
            next, adjacent);
    NextBlock* hop =
        QVRP_AllocNextBlock(destination, adjacent, destination.address == next ? kDirectPriority : kLearnedPriority);
    if (hop != nullptr) hop->learned = true;
    return hop != nullptr;
}

bool HasReachableAdjacent(const Destination& destination) {
    for (const NextBlock& hop : destination.nextHops) {
        if (QVTP_IsAdjacentReachable(hop.adjacent)) return true;
    }
    return false;
}

}  // namespace

NextBlock* QVRP_AllocNextBlock(Destination& destination, AdjacentIndex adjacent, uint8_t priority) {
    auto owned = BLOCK_New<NextBlock, BlockClass::k64>(kMidQvrp, BlockType::kSmallRecord);
    if (!owned || !QVTP_AllocDestinationBlock(adjacent, destination.Slot())) return nullptr;
    NextBlock* hop = owned.get();
    hop->adjacent = adjacent;
    hop->Priority = priority;
    hop->leadsToItself =
        QVRP_NormalizeAddress(*QVTP_GetAdjacentAddress(adjacent)) == QVRP_NormalizeAddress(destination.address);
    hop->lastHeard = VOS_Seconds();
    destination.nextHops.Push(std::move(owned));
    return hop;
}

void QVRP_ReleaseNextBlock(Destination& destination, AdjacentIndex adjacent) {
    destination.nextHops.RemoveIf([&](const NextBlock& hop) {
        if (hop.adjacent != adjacent) return false;
        VOS_Log(kMidQvrp, "$$$ QVRP Release NextBlock[idx = %u, %p]\r\n", destination.index,
                static_cast<const void*>(&hop));
        return true;
    });
    destination.routeCachedAt.reset();
}

void MarkReachable(Destination& destination) {
    destination.lastActivity = VOS_Seconds();
    if (!std::exchange(destination.reachable, true) && destination.HasFramesWaiting()) Kick(destination, true);
}

}  // namespace orx::qvrp

namespace orx {

using namespace qvrp;

bool QVRP_StudyRoute(AdjacentIndex adjacent, QvrpAddr address) {
    if (TeachesNothing(adjacent, address)) return true;
    const LockGuard guard(state->lock);
    const std::optional<QvrpAddr> next = QVTP_GetAdjacentAddress(adjacent);
    if (!next) return VOS_Assert(kMidQvrp, "[%u:%08x]", adjacent, address);
    Destination* destination = FindOrCreateDestination(address);
    if (destination == nullptr) return VOS_Assert(kMidQvrp);

    if (NextBlock* hop = QVRP_FindNextBlock(destination, adjacent); hop == nullptr) {
        if (!QVRP_ApplyRoute(*destination, adjacent, *next)) return VOS_Assert(kMidQvrp);
    } else if (!destination->reachable && NeedsProbe(*destination, *hop)) {
        return true;
    } else if (hop->alive || !NeedsProbe(*destination, *hop)) {
        if (hop->learned) hop->lastHeard = VOS_Seconds();
        hop->alive = true;
    }

    if (!destination->reachable) {
        VOS_Log(kMidQvrp, "$$$ _@_QVRP Destination[%u:%08x] is REACHABLE.\r\n", destination->index,
                destination->address);
    }
    MarkReachable(*destination);
    return true;
}

bool QVRP_RefreshDirectRoute(AdjacentIndex adjacent, QvrpAddr address) {
    if (TeachesNothing(adjacent, address)) return true;
    const LockGuard guard(state->lock);
    if (!QVTP_GetAdjacentAddress(adjacent)) return VOS_Assert(kMidQvrp, "[%u:%08x]", adjacent, address);
    Destination* destination = FindDestination(address);
    NextBlock* hop = QVRP_FindNextBlock(destination, adjacent);
    if (hop == nullptr) return false;

    if (!destination->reachable && NeedsProbe(*destination, *hop)) return true;
    if (hop->alive || !NeedsProbe(*destination, *hop)) {
        hop->alive = true;
        hop->lastHeard = VOS_Seconds();
    }
    MarkReachable(*destination);
    return true;
}

void QVRP_UpdateReachability(DestinationSlot slot) {
    Destination* named = state->destinations.FindNamed(slot);
    if (named == nullptr) return;
    Destination& destination = *named;
    destination.routeCachedAt.reset();
    if (!HasReachableAdjacent(destination)) {
        if (!std::exchange(destination.reachable, false)) return;
        VOS_Log(kMidQvrp, "$$$ ___QVRP Destination[idx = %u:%08x] isn't REACHABLE------!!!\r\n", slot,
                destination.address);
    } else if (!destination.reachable) {
        destination.reachable = true;
        destination.lastActivity = VOS_Seconds();
        VOS_Log(kMidQvrp, "$$$ _QVRP Destination[idx = %u:%08x] is REACHABLE++++++.\r\n", slot, destination.address);
        Kick(destination, true);
    } else if (destination.HasFramesWaiting()) {
        // They may have been waiting for the adjacent that has just gone.
        Kick(destination, true);
    }
}

void QVRP_ReleaseAdjacentNextBlocks(DestinationSlot slot, AdjacentIndex adjacent) {
    Destination* named = state->destinations.FindNamed(slot);
    if (named == nullptr) return;
    Destination& destination = *named;
    const NextBlock* hop = QVRP_FindNextBlock(&destination, adjacent);
    if (hop == nullptr) {
        VOS_Assert(kMidQvrp, "[%u,%u,%08x]", slot, adjacent, destination.address);
        return;
    }
    // The statistics measure the direct path.
    if (hop->Priority == kDirectPriority) destination.statistics = {};
    QVRP_ReleaseNextBlock(destination, adjacent);
    QVRP_UpdateReachability(slot);
}

}  // namespace orx
