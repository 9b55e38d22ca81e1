// Putting frames into a destination's queues, and telling its connections. pull.cpp takes them out.
#include "common/node.h"
#include "overlay/qvrp/state.h"
#include "overlay/qvtp/for_qvrp.h"
#include "overlay/segment_summary.h"
#include "vos/os_watchdog.h"

namespace orx::qvrp {
namespace {

void ReportOversized(const MSG& message, const FRAME_HEADER& header) {
    VOS_Assert(kMidQvrp, "[%u:%u:%u]:%u", static_cast<unsigned>(header.FrameBytes()), header.length,
               static_cast<unsigned>(kMaxFrameBytes), static_cast<unsigned>(header.frameClass));
    VOS_Log(kMidQvrp, "%d, %s, %08x->%08x", message.FromMid, VOS_GetMidName(message.FromMid), header.source,
            header.destination);
}

// `hold()` gives the queue its hold on the message. It is called only once the frame is sure to be queued.
template <class Hold>
bool Send(uint32_t priority, MSG& message, Hold&& hold) {
    if (priority >= kPriorityCount) return VOS_Assert(kMidQvrp);
    const FRAME_HEADER header = FRAME_Header(message);
    WatchDog_Mark(kMidQvrp);
    const LockGuard guard(state->lock);
    if (NODE_IsLocalAddress(header.destination)) {
        return QVRP_Receive(kNoAdjacent, FRAME_Bytes(message)) || VOS_Assert(kMidQvrp);
    }
    Destination* destination = FindDestination(header.destination);
    if (destination == nullptr || !destination->reachable) return true;
    if (header.FrameBytes() > kMaxFrameBytes) {
        ReportOversized(message, header);
        return true;
    }

    auto element = BLOCK_New<QueueElement, BlockClass::k64>(kMidQvrp, BlockType::kQueueElement);
    if (!element) return VOS_Assert(kMidQvrp);
    FRAME_Control(message).sendStamp.store(VOS_Ticks(), std::memory_order_relaxed);
    destination->statistics.windows.Current().offered += OfferedBytes(message);
    element->frame = hold();
    destination->queues[priority].Push(std::move(element));
    Kick(*destination, priority == kUrgentPriority);
    return true;
}

}  // namespace

uint32_t OfferedBytes(const MSG& message) {
    if (FRAME_Header(message).frameClass != FRAME_CLASS::kData) return 0;
    const SegmentSummary segment = SummarizeSegment(FRAME_Payload(message));
    return segment.isResent ? 0 : segment.dataBytes;
}

void Kick(Destination& destination, bool urgent) {
    for (const AdjacentIndex adjacent : QVRP_SelectNextHops(destination, urgent)) {
        QVTP_ScheduleDestination(adjacent, destination.Slot(), Spread::kFastestConnections);
    }
}

void ClearQueues(Destination& destination, Where where) {
    int elements = 0;
    int freedMessages = 0;
    for (QUEUE<QueueElement>& queue : destination.queues) {
        while (const BlockPtr<QueueElement> element = queue.Pop()) {
            ++elements;
            if (!element->frame.IsKeptBySender()) ++freedMessages;
        }
    }
    if (elements == 0) return;
    VOS_Log(kMidQvrp, "ClearQueue:%08x, SendBlock:%d, MessageCount:%d at %u", destination.address, elements,
            freedMessages, where.line);
}

void QVRP_RemoveQueuedFromSource(QvrpAddr source, Destination& destination) {
    for (QUEUE<QueueElement>& queue : destination.queues) {
        queue.RemoveIf([&](const QueueElement& element) { return FRAME_Header(*element.frame).source == source; });
    }
}

}  // namespace orx::qvrp

namespace orx {

using namespace qvrp;

bool QVRP_Send(uint32_t priority, MsgPtr& message) {
    if (!message) return VOS_Assert(kMidQvrp);
    if (!Send(priority, *message, [&] { return QueuedFrame(std::move(message)); })) return false;
    message.reset();
    return true;
}

bool QVRP_Send(uint32_t priority, KeptFrame& frame) {
    if (!frame || frame.IsQueued()) return VOS_Assert(kMidQvrp);
    return Send(priority, *frame, [&] { return QueuedFrame(frame); });
}

void QVRP_SendDirect(const MSG& message, uint32_t connectionId) {
    const FRAME_HEADER header = FRAME_Header(message);
    const LockGuard guard(state->lock);
    const Destination* destination = FindDestination(header.destination);
    if (destination == nullptr || destination->address == kHomeProxyAddress) return;
    if (!NODE_IsLocalAddress(header.source)) return;
    for (const NextBlock& hop : destination->nextHops) QVTP_QueueProbeOnAdjacent(hop.adjacent, connectionId, message);
}

void QVRP_KickSend(DestinationSlot slot, bool urgent) {
    if (Destination* destination = state->destinations.FindNamed(slot)) Kick(*destination, urgent);
}

uint32_t QVRP_GetQueueLength(uint32_t priority, QvrpAddr address) {
    if (priority >= kPriorityCount) {
        VOS_Assert(kMidQvrp);
        return 0;
    }
    const LockGuard guard(state->lock);
    const Destination* destination = FindDestination(address);
    return destination != nullptr ? destination->queues[priority].GetCount() : 0;
}

void QVRP_ClearQueue(QvrpAddr address, Where where) {
    const LockGuard guard(state->lock);
    if (Destination* destination = FindDestination(address)) {
        ClearQueues(*destination, where);
    } else {
        VOS_Assert(kMidQvrp);
    }
}

}  // namespace orx
