// The table of destinations, and what other modules read from and write into a record.
#include "overlay/qvrp/state.h"
#include "overlay/qvtp/for_qvrp.h"

namespace orx::qvrp {
namespace {

Destination* QVRP_CreateDestination(QvrpAddr address) {
    Destination* destination = state->destinations.Create(address);
    if (destination == nullptr) return nullptr;
    if (state->destinations.StartTimer(*destination, kDestinationTimerPeriod) &&
        HASH_AddEntry(state->slotsByAddress, HASH_Key(QVRP_NormalizeAddress(address)), destination->index)) {
        return destination;
    }
    state->destinations.Retire(destination->index);
    return nullptr;
}

}  // namespace

NextBlock* QVRP_FindNextBlock(const Destination* destination, AdjacentIndex adjacent) {
    if (destination == nullptr) return nullptr;
    for (NextBlock& hop : destination->nextHops) {
        if (hop.adjacent == adjacent) return &hop;
    }
    return nullptr;
}

uint32_t Destination::QueuedFrames() const {
    uint32_t count = 0;
    for (const QUEUE<QueueElement>& queue : queues) count += queue.GetCount();
    return count;
}

Destination* FindDestination(QvrpAddr address) {
    const auto slot = HASH_FindEntry(state->slotsByAddress, HASH_Key(QVRP_NormalizeAddress(address)));
    return slot ? state->destinations.Find(*slot) : nullptr;
}

Destination* FindOrCreateDestination(QvrpAddr address) {
    Destination* destination = FindDestination(address);
    return destination != nullptr ? destination : QVRP_CreateDestination(address);
}

void QVRP_ReleaseDestination(Destination& destination, bool forgetAdjacents, Where where) {
    VOS_Log(kMidQvrp, "$$$ QVRP Release Destination[idx = %u, qvrp = %08x, shouldRelease:%d Line:%d]\r\n",
            destination.index, destination.address, forgetAdjacents, static_cast<int>(where.line));
    while (destination.nextHops.GetCount() != 0) {
        const AdjacentIndex adjacent = (*destination.nextHops.begin()).adjacent;
        QVRP_ReleaseNextBlock(destination, adjacent);
        const bool servesNothing = QVTP_ReleaseAdjacentDestination(adjacent, destination.Slot());
        if (servesNothing || forgetAdjacents) QVTP_ReleaseAdjacent(adjacent);
    }
    HASH_DeleteEntry(state->slotsByAddress, HASH_Key(QVRP_NormalizeAddress(destination.address)), destination.index);
    state->destinations.Retire(destination.index);
}

}  // namespace orx::qvrp

namespace orx {

using namespace qvrp;

std::optional<DestinationSnapshot> QVRP_FindDestination(QvrpAddr address) {
    const LockGuard guard(state->lock);
    const Destination* destination = FindDestination(address);
    if (destination == nullptr) return std::nullopt;
    const Millis leastCost = destination->route.leastCost;
    return DestinationSnapshot{.address = destination->address,
                               .reachable = destination->reachable,
                               .flags = destination->info.flags,
                               .channelWindow = destination->info.channelWindow,
                               .peerStamp = destination->info.peerStamp,
                               .leastCost = leastCost != kUnknownCost ? std::optional(leastCost) : std::nullopt,
                               .pausedAt = destination->pausedAt,
                               .uploadNoted = destination->uploadNoted};
}

bool QVRP_GetDestinationMark(QvrpAddr address) {
    const LockGuard guard(state->lock);
    const Destination* destination = FindDestination(address);
    if (destination == nullptr) return VOS_Assert(kMidQvrp, "%08x", address);
    return destination->info.flags.acceptsSplitPackets;
}

void QVRP_HoldDestination(QvrpAddr address, bool take) {
    const LockGuard guard(state->lock);
    Destination* destination = FindDestination(address);
    if (destination == nullptr) return;
    if (take) {
        ++destination->holds;
    } else if (destination->holds > 0) {
        --destination->holds;
    }
}

bool QVRP_SetDestinationInfo(QvrpAddr address, const DestinationInfo& info, bool keepQueues) {
    const LockGuard guard(state->lock);
    Destination* destination = FindDestination(address);
    if (destination == nullptr) return VOS_Assert(kMidQvrp);
    if (!keepQueues && info.peerStamp != destination->info.peerStamp) ClearQueues(*destination);
    destination->info = info;
    return true;
}

void QVRP_SetDestinationFlags(QvrpAddr address, DestinationFlags flags) {
    const LockGuard guard(state->lock);
    Destination* destination = FindDestination(address);
    if (destination == nullptr) return;
    if (flags.accounting && !destination->info.flags.accounting) state->accountingStarted = true;
    destination->info.flags = flags;
}

void QVRP_SetChannelWindow(QvrpAddr address, uint16_t segments) {
    const LockGuard guard(state->lock);
    if (Destination* destination = FindDestination(address)) destination->info.channelWindow = segments;
}

void QVRP_SetFixedRoute(QvrpAddr address) {
    if (Destination* destination = FindDestination(address)) destination->info.flags.fixedRoute = true;
}

void QVRP_NoteActivity(QvrpAddr address) {
    if (Destination* destination = FindDestination(address)) destination->lastActivity = VOS_Seconds();
}

void QVRP_ReleaseDestinationAndAdjacents(QvrpAddr address, Where where) {
    if (Destination* destination = FindDestination(address)) QVRP_ReleaseDestination(*destination, true, where);
}

}  // namespace orx
