// A transport's pull reaches a destination: a due route probe first, then, within the send budget, a latency probe in
// transit and the queues by priority.
#include "common/node.h"
#include "overlay/qvrp/state.h"
#include "overlay/segment_summary.h"

namespace orx {

using namespace qvrp;

namespace {

constexpr Ticks kPacketLifetime = 15 * kTicksPerSecond;
constexpr uint64_t kBudgetPeriodsPerSecond = 1000 / kDestinationTimerPeriod;

bool HasLiveHop(const Destination& destination) {
    for (const NextBlock& hop : destination.nextHops) {
        if (hop.alive) return true;
    }
    return false;
}

void OnPulledThroughDeadHop(Destination& destination) {
    if (!HasLiveHop(destination)) {
        // Unless something is heard from the node first, its timer now takes it for long gone.
        destination.lastActivity = 0;
    } else if (destination.HasFramesWaiting()) {
        // This may have been their only turn.
        Kick(destination, true);
    }
}

bool WantsRouteProbe(const Destination& destination, const NextBlock& hop) {
    return LOCAL_QVRP_ADDR_UA != 0 && !destination.info.flags.fixedRoute && destination.address != kHomeProxyAddress &&
           hop.IsProbeDue(VOS_Seconds());
}

size_t FillRouteProbe(const Destination& destination, NextBlock& hop, MutableBytes buffer) {
    hop.lastProbe = VOS_Seconds();
    return WriteRouteProbe(buffer,
                           {.learnRoute = true, .source = LOCAL_QVRP_ADDR_UA, .destination = destination.address},
                           {.node = destination.address, .usable = true}, NODE_SessionTimestamp());
}

// Pauses a destination that has spent its budget. A pause stops only the plain direct path at once; other paths go on
// as long as the destination stays on their rings.
bool PassesSendBudget(Destination& destination) {
    if (destination.queues[kUrgentPriority].GetCount() != 0) return true;
    if (destination.paused) return !destination.route.hasDirect || destination.statistics.compensation.IsActive();

    const uint32_t budget = destination.info.sendBudget;
    if (budget == 0 || destination.periodBytes * kBudgetPeriodsPerSecond < budget) return true;
    destination.paused = true;
    destination.pausedAt = VOS_Seconds();
    return false;
}

bool HasExpired(const MSG& message) {
    const FRAME_CLASS frameClass = FRAME_Header(message).frameClass;
    return (frameClass == FRAME_CLASS::kIpPacket || frameClass == FRAME_CLASS::kDns) &&
           VOS_Ticks() - FRAME_Control(message).sendStamp.load(std::memory_order_relaxed) >= kPacketLifetime;
}

// The most urgent frame that is still wanted.
BlockPtr<QueueElement> QVRP_Dequeue(Destination& destination) {
    for (QUEUE<QueueElement>& queue : destination.queues) {
        while (BlockPtr<QueueElement> element = queue.Pop()) {
            if (element->frame.IsCancelled()) {
                uint32_t& offered = destination.statistics.windows.Current().offered;
                offered -= std::min(offered, OfferedBytes(*element->frame));
            } else if (!HasExpired(*element->frame)) {
                return element;
            }
        }
    }
    return nullptr;
}

uint32_t BudgetedBytes(const MSG& message, const FRAME_HEADER& header) {
    switch (header.frameClass) {
        case FRAME_CLASS::kData: return SummarizeSegment(FRAME_Payload(message)).dataBytes;
        case FRAME_CLASS::kIpPacket: return header.length;
        default: return 0;
    }
}

void Account(Destination& destination, NextBlock& hop, const MSG& message, const FRAME_HEADER& header) {
    const uint32_t bytes = BudgetedBytes(message, header);
    WindowBytes& window = destination.statistics.windows.Current();
    window.sent += bytes;
    if (hop.Priority == kDirectPriority) window.direct += bytes;
    destination.periodBytes += bytes;
    hop.sentBytes += header.FrameBytes();
    if (QVRP_NormalizeAddress(header.source) == QVRP_NormalizeAddress(LOCAL_QVRP_ADDR_UA)) ++state->uaTraffic.frames;
}

size_t CopyFrame(const MSG& message, MutableBytes buffer) {
    return ByteWriter(buffer).Bytes(FRAME_Bytes(message)).Position();
}

size_t FillFromQueues(Destination& destination, NextBlock& hop, MutableBytes buffer) {
    // The element lives until the copy is made: only then may a sender that keeps the frame change it again.
    const BlockPtr<QueueElement> element = QVRP_Dequeue(destination);
    if (!element) return 0;
    MSG& message = *element->frame;
    FRAME_Control(message).sendStamp.store(VOS_Ticks(), std::memory_order_relaxed);
    const size_t size = CopyFrame(message, buffer);

    FRAME_HEADER header = FRAME_Header(message);
    if (header.frameClass == FRAME_CLASS::kData) {
        header.subType &= ~kCompensateSubType;
        if (destination.statistics.compensation.IsActive()) header.subType |= kCompensateSubType;
        WriteFrameEnvelope(buffer, header);
    }
    Account(destination, hop, message, header);
    return size;
}

}  // namespace

size_t QVRP_FillFrame(DestinationSlot slot, AdjacentIndex adjacent, MutableBytes buffer) {
    // A slot stays on the rings when its destination or next hop goes.
    Destination* destination = state->destinations.Find(slot);
    if (destination == nullptr) return 0;
    NextBlock* hop = QVRP_FindNextBlock(destination, adjacent);
    if (hop == nullptr) {
        VOS_Assert(kMidQvrp, "[%u,%u,%08x]", slot, adjacent, destination->address);
        return 0;
    }
    if (!hop->alive) {
        OnPulledThroughDeadHop(*destination);
        return 0;
    }

    if (WantsRouteProbe(*destination, *hop)) return FillRouteProbe(*destination, *hop, buffer);
    if (!PassesSendBudget(*destination)) return 0;
    if (const MsgPtr probe = std::move(destination->pendingProbe)) return CopyFrame(*probe, buffer);
    return FillFromQueues(*destination, *hop, buffer);
}

}  // namespace orx
