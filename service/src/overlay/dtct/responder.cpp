// The home node's side: takes each device's settings from its newest probe, and answers every copy of that probe on
// the connection that brought it, so that the device can time each path.
#include "capacity.h"
#include "common/keyed_set.h"
#include "common/node.h"
#include "overlay/dtct/internal.h"
#include "overlay/eepp_frame.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"

namespace orx::dtct {
namespace {

struct Device {
    uint16_t newestSequence = 0;
    uint32_t stamp = 0;
    bool reportRequested = false;  // told in every answer to the newest probe
};

// The device whose newest probe is the oldest comes first.
PerRun<KeyedSet<QvrpAddr, Device>> devices;

void Remember(QvrpAddr address, const Device& device) {
    devices->Erase(address);
    if (devices->Size() >= kDestinationCapacity) devices->Erase(devices->begin()->key);
    if (devices->Put(address, device) == nullptr) VOS_Assert(kMidDtct);
}

void ApplySettings(QvrpAddr device, const LatencyProbe& request) {
    const bool hasOptions = request.homeStamp == kProbeHasOptions;
    const DestinationInfo info{
        .peerKind = request.deviceKind,
        .sendThreshold = request.lowerBytesPerSecond,
        .sendBudget = request.upperBytesPerSecond,
        .channelWindow = hasOptions ? request.channelWindow : kChannelWindow,
        .peerStamp = request.deviceStamp,
        .flags = {.acceptsSplitPackets = hasOptions && request.options.acceptsSplit,
                  .fixedRoute = hasOptions && request.options.wantsFixedRoute},
    };
    // A device's first probe ever: what still waits for its earlier run is of no use to it.
    const bool keepQueues = request.sequence != 0;
    if (!QVRP_SetDestinationInfo(device, info, keepQueues)) VOS_Assert(kMidDtct);
}

LatencyProbe AnswerTo(const LatencyProbe& request, bool reportRequested) {
    LatencyProbe answer = request;
    if (request.homeStamp == kProbeHasOptions) {
        answer.options.splitAgreed = request.options.acceptsSplit;
        answer.options.fixedRouteAgreed = request.options.wantsFixedRoute;
    }
    answer.options.accounting = false;
    answer.reportRequested = reportRequested;
    answer.channelWindow = kChannelWindow;
    answer.homeStamp = NODE_SessionTimestamp();
    return answer;
}

void DTCT_SendReply(QvrpAddr source, QvrpAddr device, const LatencyProbe& answer) {
    const std::optional<DestinationSnapshot> destination = QVRP_FindDestination(device);
    if (!destination || destination->address == kHomeProxyAddress) {
        VOS_Assert(kMidDtct, "%08x", device);
        return;
    }
    const MsgPtr message = EEPP_BuildFrame({FRAME_CLASS::kLatencyProbe, source, device}, EncodeLatencyProbe(answer));
    const uint32_t connection = ArrivalConnection(answer.firstHop.pathWord);
    if (message && !QVTP_QueueProbe(connection, *message)) {
        VOS_Assert(kMidDtct, "%08x:%08x:%u,%08x->%08x", destination->address, answer.firstHop.pathWord, connection,
                   source, device);
    }
}

}  // namespace

void CreateResponder() { devices.Create(); }

void OnRequest(const FRAME_HEADER& frame, const LatencyProbe& request) {
    const Device* known = devices->Find(frame.source);
    const bool isSameRun = known != nullptr && known->stamp == request.deviceStamp;
    const int progress = isSameRun ? DTCT_SeqDiff(request.sequence, known->newestSequence) : 1;
    if (progress < 0) return;

    bool reportRequested = isSameRun && known->reportRequested;
    if (progress > 0) {
        // A device that has just restarted reports by itself, so a request waits for its next probe.
        const bool hasRestarted = known != nullptr && !isSameRun;
        reportRequested = !hasRestarted && QVRP_TakeUploadRequest(frame.source);
        Remember(frame.source, {request.sequence, request.deviceStamp, reportRequested});
        ApplySettings(frame.source, request);
    }
    DTCT_SendReply(frame.destination, frame.source, AnswerTo(request, reportRequested));
}

}  // namespace orx::dtct
