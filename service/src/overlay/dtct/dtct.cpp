// The module's entry points: requests go to the responder, answers to the watch.
#include "overlay/dtct.h"

#include "overlay/dtct/internal.h"
#include "overlay/qvrp.h"

namespace orx {
namespace {

bool DTCT_OnProbe(const MSG& message) {
    const FRAME_HEADER frame = FRAME_Header(message);
    const AdjacentIndex adjacent = FRAME_Control(message).adjacent;
    const std::optional<LatencyProbe> probe = ParseLatencyProbe(FRAME_Payload(message));
    if (!probe) return VOS_Assert(kMidDtct);
    if (frame.learnRoute && !QVRP_StudyRoute(adjacent, frame.source)) VOS_Assert(kMidDtct);
    if (probe->version != 0) return VOS_Assert(kMidDtct, "%d", probe->version);

    if (!frame.learnRoute) return dtct::OnAnswer(adjacent, frame.source, *probe);
    dtct::OnRequest(frame, *probe);
    return true;
}

}  // namespace

bool DTCT_Init(int phase) {
    if (phase == kPhaseCreate) dtct::CreateResponder();
    return dtct::InitWatch(phase);
}

bool DTCT_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidQvrp: return DTCT_OnProbe(*message) || VOS_Assert(kMidDtct);
        case kMidTimer: VOS_Assert(kMidDtct); return true;
        default: return VOS_Assert(kMidDtct);
    }
}

}  // namespace orx
