// The routes that the configuration server hands down.
#include "overlay/qvrp/state.h"
#include "overlay/qvtp/for_qvrp.h"

namespace orx {

using namespace qvrp;

namespace {

bool QVRP_CsAddDestinations(std::span<const CS_ROUTE> routes) {
    for (const CS_ROUTE& route : routes) {
        for (const QvrpAddr address : {route.dest, route.next}) {
            Destination* destination = FindOrCreateDestination(address);
            if (destination == nullptr) return VOS_Assert(kMidQvrp);
            destination->keep = true;
        }
    }
    return true;
}

bool QVRP_CsRouteAddNextBlock(const CS_ROUTE& route) {
    const std::optional<AdjacentIndex> adjacent = QVTP_FindAdjacent(route.next);
    if (!adjacent) {
        VOS_Assert(kMidQvrp);
        return true;
    }
    const auto priority = static_cast<uint8_t>(route.Priority);
    Destination& destination = *FindDestination(route.dest);
    if (NextBlock* hop = QVRP_FindNextBlock(&destination, *adjacent)) {
        hop->Priority = priority;
        return true;
    }

    VOS_Log(kMidQvrp, "[QVRP_CsRouteAddNextBlock]\r\n    dest = 0x%08x, next = 0x%08x, Priority = %u\r\n", route.dest,
            route.next, priority);
    VOS_Log(kMidQvtp, "[QVTP_CsRouteAddDestinationBlock]\r\n    dest = 0x%08x, next = 0x%08x, Priority = %u\r\n",
            route.dest, route.next, priority);
    if (QVRP_AllocNextBlock(destination, *adjacent, route.dest == route.next ? kDirectPriority : priority) == nullptr) {
        return VOS_Assert(kMidQvrp);
    }
    Destination& next = *FindDestination(route.next);
    return QVRP_FindNextBlock(&next, *adjacent) != nullptr ||
           QVRP_AllocNextBlock(next, *adjacent, priority) != nullptr || VOS_Assert(kMidQvrp);
}

// Takes from `target` its next hops through the adjacents that `address` uses.
void QVRP_ReleaseDestinationRoutes(QvrpAddr address, Destination& target) {
    const Destination* other = FindDestination(address);
    if (other == nullptr || other == &target) return;
    VOS_Log(kMidQvrp, "$$$ QVRP Release Destination[idx = %u, qvrp = %08x]\r\n", other->index, other->address);
    for (const NextBlock& hop : other->nextHops) {
        VOS_Log(kMidQvrp, "to release adjacent %d", hop.adjacent);
        if (QVRP_FindNextBlock(&target, hop.adjacent) == nullptr) continue;
        QVRP_ReleaseNextBlock(target, hop.adjacent);
        QVTP_ReleaseAdjacentDestination(hop.adjacent, target.Slot());
    }
}

}  // namespace

bool QVRP_CsApplyRoutes(std::span<const CS_ROUTE> routes) {
    const LockGuard guard(state->lock);
    state->configuredRoutes.assign(routes.begin(), routes.end());
    return QVRP_CsAddDestinations(routes) && std::ranges::all_of(routes, QVRP_CsRouteAddNextBlock);
}

void QVRP_CsReleaseRoutes(std::span<const CS_ROUTE> oldRoutes, QvrpAddr newHome) {
    const LockGuard guard(state->lock);
    if (Destination* home = newHome != kHomeProxyAddress ? FindDestination(newHome) : nullptr) {
        for (const CS_ROUTE& route : oldRoutes) QVRP_ReleaseDestinationRoutes(route.next, *home);
    }
    for (const CS_ROUTE& route : oldRoutes) {
        QVRP_ReleaseDestinationAndAdjacents(route.dest);
        QVRP_ReleaseDestinationAndAdjacents(route.next);
    }
    state->configuredRoutes.clear();
}

}  // namespace orx
