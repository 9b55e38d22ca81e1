// Received frames: delivery by class, and what route probes mean to the nodes on their way.
#include "common/node.h"
#include "common/public.h"
#include "overlay/qvrp/state.h"

namespace orx {

using namespace qvrp;

namespace {

constexpr uint32_t kTransitProbePriority = 1;

bool IsRouteProbeClass(FRAME_CLASS frameClass) {
    return frameClass >= FRAME_CLASS::kRouteProbe && frameClass <= FRAME_CLASS::kSpareRouteProbe2;
}

size_t MinimumLength(FRAME_CLASS frameClass) {
    return FrameLengthFor(IsRouteProbeClass(frameClass) ? 0 : kModuleHeaderBytes);
}

// When blocks run short, the frames that free blocks or keep routes alive still pass.
bool IsExpendable(FRAME_CLASS frameClass) {
    using enum FRAME_CLASS;
    return frameClass == kNack || frameClass == kData || frameClass == kIpPacket || frameClass == kDns ||
           frameClass >= kMulticast;
}

MID ModuleOf(FRAME_CLASS frameClass) {
    switch (frameClass) {
        case FRAME_CLASS::kIpPacket:
        case FRAME_CLASS::kDns: return kMidEepp;
        case FRAME_CLASS::kLatencyProbe: return kMidDtct;
        case FRAME_CLASS::kMulticast: return kMidMcast;
        default: return IsRouteProbeClass(frameClass) ? kMidQvrp : kMidEeap;
    }
}

bool Post(MID to, AdjacentIndex adjacent, ByteView frame) {
    MsgPtr message = FRAME_Copy(kMidQvrp, frame);
    if (!message) return VOS_Assert(kMidQvrp);
    message->ToMid = to;
    FRAME_Control(*message).adjacent = adjacent;
    return MSG_Send(std::move(message)) || VOS_Assert(kMidQvrp);
}

void CountReceivedFrame(const FRAME_HEADER& header) {
    if (header.frameClass == FRAME_CLASS::kData && header.destination == LOCAL_QVRP_ADDR_UA) {
        ++state->uaTraffic.frames;
        state->uaTraffic.peerCompensates = (header.subType & kCompensateSubType) != 0;
    }
    if (LOCAL_QVRP_ADDR_UA != 0 && !NODE_IsHomeProxy()) return;
    const Destination* source = FindDestination(header.source);
    if (source != nullptr && source->info.flags.accounting) {
        QVRP_AddTrafficCounters(header.source, {.received = header.length});
    }
}

// A latency probe in transit overtakes the queues, and only the latest one waits.
bool HoldLatencyProbe(QvrpAddr address, ByteView frame) {
    Destination* destination = FindDestination(address);
    if (destination == nullptr) return true;
    MsgPtr message = FRAME_Copy(kMidQvrp, frame);
    if (!message) return VOS_Assert(kMidQvrp);
    destination->pendingProbe = std::move(message);
    destination->pendingProbeSince = VOS_Seconds();
    Kick(*destination, false);
    return true;
}

// Frames queued for the source's earlier run are of no use to it. Only DTCT stores the new stamp.
bool ClearQueuesIfRestarted(const FRAME_HEADER& header, const RouteProbe& probe) {
    Destination* source = FindDestination(header.source);
    if (source == nullptr || !header.learnRoute || probe.originStamp == 0) return false;
    if (source->info.peerStamp == 0 || source->info.peerStamp == probe.originStamp) return false;
    ClearQueues(*source);
    return true;
}

// The transit node behind `adjacent` says whether it still reaches the node.
void ApplyRouteReport(AdjacentIndex adjacent, const RouteReport& report) {
    Destination* destination = FindDestination(report.node);
    NextBlock* hop = QVRP_FindNextBlock(destination, adjacent);
    if (hop == nullptr || hop->Priority == kDirectPriority) return;
    if (std::exchange(hop->alive, report.usable) != report.usable) destination->routeCachedAt.reset();
    hop->lastHeard = VOS_Seconds();
}

bool ForwardRouteProbe(MsgPtr& message, const FRAME_HEADER& header) {
    if (const Destination* source = FindDestination(header.source)) {
        RouteReport report = QVRP_GetRouteStatus(*source);
        report.node = header.source;
        message = FRAME_Alloc(kMidQvrp, kRouteProbePayloadBytes);
        if (message) WriteRouteProbe(FRAME_Bytes(*message), header, report, 0);
    }
    return QVRP_Send(kTransitProbePriority, message) || VOS_Assert(kMidQvrp);
}

bool OnRouteProbe(MsgPtr& message, const FRAME_HEADER& header) {
    const RouteProbe probe = ParseRouteProbe(FRAME_Payload(*message));
    const bool restarted = ClearQueuesIfRestarted(header, probe);
    if (NODE_IsLocalAddress(header.destination) || header.destination == kHomeProxyAddress) {
        if (probe.report) ApplyRouteReport(FRAME_Control(*message).adjacent, *probe.report);
        return true;
    }
    if (Destination* destination = FindDestination(header.destination); restarted && destination != nullptr) {
        QVRP_RemoveQueuedFromSource(header.source, *destination);
    }
    return ForwardRouteProbe(message, header);
}

}  // namespace

bool QVRP_Receive(AdjacentIndex adjacent, ByteView frame) {
    const FRAME_HEADER header = ReadFrameHeader(frame);
    if (header.length < MinimumLength(header.frameClass)) return VOS_Assert(kMidQvrp);
    if (NODE_IsLocalAddress(header.destination)) {
        if (IsExpendable(header.frameClass) && !BLOCK_HasFreeTenth()) return true;
        CountReceivedFrame(header);
        return Post(ModuleOf(header.frameClass), adjacent, frame);
    }
    if (header.frameClass == FRAME_CLASS::kLatencyProbe) return HoldLatencyProbe(header.destination, frame);
    return Post(IsRouteProbeClass(header.frameClass) ? kMidQvrp : kMidEetb, adjacent, frame);
}

bool QVRP_OnMessage(MsgPtr& message) {
    if (message->FromMid == kMidTimer) return true;
    if (message->FromMid != kMidQvrp) return VOS_Assert(kMidQvrp);

    const FRAME_HEADER header = FRAME_Header(*message);
    const LockGuard guard(state->lock);
    if (header.learnRoute && !QVRP_StudyRoute(FRAME_Control(*message).adjacent, header.source)) VOS_Assert(kMidQvrp);
    if (header.frameClass == FRAME_CLASS::kRouteProbe) return OnRouteProbe(message, header);
    return IsRouteProbeClass(header.frameClass) || VOS_Assert(kMidQvrp);
}

}  // namespace orx
