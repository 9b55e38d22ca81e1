#include "overlay/eetb.h"

#include "common/keyed_set.h"
#include "common/node.h"
#include "common/public.h"
#include "overlay/qvrp.h"
#include "overlay/segment_summary.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

constexpr uint32_t kTransitPriority = 1;
// A channel's full send window.
constexpr uint32_t kWindowFrames = 1200;
constexpr Seconds kSweepInterval = 30;
// Senders choose the addresses, so without a limit they would choose the size of the set.
constexpr size_t kMaxUnknownPairs = 10000;

struct NodePair {
    QvrpAddr source;
    QvrpAddr destination;
};

struct State {
    // When a frame between the two was last dropped for want of a route. A pair is logged only as it enters.
    KeyedSet<NodePair, Seconds> unknownPairs;
    Seconds secondsSinceSweep = 0;
};
PerRun<State> state;

void EETB_OnSecondTimer() {
    if (++state->secondsSinceSweep < kSweepInterval) return;
    state->secondsSinceSweep = 0;
    state->unknownPairs.EraseIf([](NodePair, Seconds dropped) { return VOS_Seconds() - dropped >= kSweepInterval; });
}

void NoteUnroutable(NodePair pair) {
    if (!state->unknownPairs.Contains(pair)) {
        if (state->unknownPairs.Size() >= kMaxUnknownPairs) return;
        VOS_Assert(kMidEetb, "%08x->%08x", pair.source, pair.destination);
    }
    state->unknownPairs.Put(pair, VOS_Seconds());
}

bool IsWellFormed(const MSG& message, const FRAME_HEADER& header) {
    if (header.frameClass >= FRAME_CLASS::kIpPacket) return true;
    const uint16_t dataBytes = SummarizeSegment(FRAME_Payload(message)).dataBytes;
    return header.length == FrameLengthFor(kModuleHeaderBytes + dataBytes) ||
           VOS_Assert(kMidEetb, "[%u,%u]", dataBytes, header.length);
}

bool EETB_Relay(MsgPtr& message) {
    if (!NODE_IsConfigured()) return VOS_Assert(kMidEetb);
    const FRAME_HEADER header = FRAME_Header(*message);
    const LockGuard guard(OverlayLock());
    if (header.learnRoute && !QVRP_StudyRoute(FRAME_Control(*message).adjacent, header.source)) VOS_Assert(kMidEetb);

    const std::optional<DestinationSnapshot> destination = QVRP_FindDestination(header.destination);
    if (!destination || !destination->reachable) {
        NoteUnroutable({header.source, header.destination});
        return true;
    }
    const RelayVerdict verdict =
        EETB_JudgePressure(QVRP_GetQueueLength(kTransitPriority, header.destination), BLOCK_GetPacketPoolUsage());
    if (verdict == RelayVerdict::kDropAndClearQueues) QVRP_ClearQueue(header.destination);
    return verdict == RelayVerdict::kQueue && IsWellFormed(*message, header) && QVRP_Send(kTransitPriority, message);
}

}  // namespace

RelayVerdict EETB_JudgePressure(uint32_t queued, BlockUsage packetPool) {
    const auto hasFree = [&](uint32_t share) { return packetPool.Free() >= packetPool.capacity / share; };
    if (queued == 0 || hasFree(2)) return RelayVerdict::kQueue;
    if (queued >= 4 * kWindowFrames) return RelayVerdict::kDrop;
    if (hasFree(5)) return RelayVerdict::kQueue;
    if (queued >= 2 * kWindowFrames) return RelayVerdict::kDrop;
    if (hasFree(20)) return RelayVerdict::kQueue;
    return queued >= kWindowFrames ? RelayVerdict::kDropAndClearQueues : RelayVerdict::kDrop;
}

bool EETB_Init(int phase) {
    if (phase == kPhaseCreate) state.Create();
    return phase != kPhaseModules || TIMER_AddSecondTimer(kMidEetb, EETB_OnSecondTimer) || VOS_Assert(kMidEetb);
}

bool EETB_OnMessage(MsgPtr& message) {
    if (message->FromMid == kMidTimer) return true;
    return (message->FromMid == kMidQvrp && EETB_Relay(message)) || VOS_Assert(kMidEetb);
}

}  // namespace orx
