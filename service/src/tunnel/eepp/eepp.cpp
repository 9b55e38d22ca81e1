// The module: turns packets into frames and frames into packets, which go to the relay or to the device's adapter.
#include "tunnel/eepp.h"

#include "overlay/qvrp.h"
#include "transport/reserved_ports.h"
#include "tunnel/eepp/internal.h"
#include "tunnel/eepp/reassembly.h"
#include "vos/os_timer.h"
#include "vos/os_watchdog.h"

namespace orx {
namespace {

constexpr size_t kMaxSplitPacketBytes = 2 * kMaxFrameDataBytes;

struct Fragments {
    uint32_t lastId = 0;
    Reassembly reassembly;
};

PerRun<Fragments> fragments;

uint32_t TakeFragmentId() {
    if (++fragments->lastId == 0) ++fragments->lastId;
    return fragments->lastId;
}

bool Deliver(const FRAME_HEADER& frame, MutableBytes packet) {
    if (!frame.learnRoute) return eepp::DeliverAnswer(frame.frameClass, packet);
    eepp::RelayRequest(frame, packet);
    return true;
}

bool EEPP_OnOverlayPacket(MSG& message) {
    const FRAME_HEADER frame = FRAME_Header(message);
    if (frame.learnRoute && !QVRP_StudyRoute(FRAME_Control(message).adjacent, frame.source)) VOS_Assert(kMidEepp);
    if (frame.frameClass != FRAME_CLASS::kIpPacket && frame.frameClass != FRAME_CLASS::kDns) {
        return VOS_Assert(kMidEepp);
    }
    WatchDog_Mark(kMidEepp);

    const std::optional<EEPP_HEADER> header = ParseEeppHeader(FRAME_Payload(message));
    if (!header) return VOS_Assert(kMidEepp);
    const MutableBytes data = FRAME_Payload(message).subspan(kModuleHeaderBytes, header->length);
    const FragmentMark fragment = header->fragment;
    if (fragment.id == 0 || fragment.index > 1 || !QVRP_GetDestinationMark(frame.source)) return Deliver(frame, data);

    const std::optional<Reassembly::Packet> packet = fragments->reassembly.Add(frame, fragment, data);
    return !packet || Deliver(packet->frame, packet->bytes);
}

bool OnSocketEvent(const MSG& message) {
    const auto& event = message.Body<QCOMM_EVENT>();
    if (event.owner != kMidEepp) return VOS_Assert(kMidEepp);
    return event.event != QcommEvent::kData || eepp::RelayAnswer(event, message.DataBehind<QCOMM_EVENT>());
}

void EEPP_OnSecondTimer() {
    eepp::RenewDnsBudget();
    fragments->reassembly.Expire();
    eepp::ExpireDnsQueries();
}

}  // namespace

bool EEPP_SendToDestination(const EeppRoute& route, ByteView packet) {
    if (packet.size() <= kMaxFrameDataBytes) return EEPP_SendMessageToDestination(route, packet);
    if (packet.size() > kMaxSplitPacketBytes) return VOS_Assert(kMidEepp, "%d", static_cast<int>(packet.size()));
    if (!QVRP_GetDestinationMark(route.destination)) return true;
    const uint32_t id = TakeFragmentId();
    return EEPP_SendMessageToDestination(route, packet.first(kMaxFrameDataBytes), {id, 0}) &&
           EEPP_SendMessageToDestination(route, packet.subspan(kMaxFrameDataBytes), {id, 1});
}

bool EEPP_Init(int phase) {
    if (phase == kPhaseCreate) {
        fragments.Create();
        eepp::CreateDevice();
        EEPP_CreateReservedPorts();
    }
    if (phase == kPhaseLateModules && !TIMER_AddSecondTimer(kMidEepp, EEPP_OnSecondTimer)) return VOS_Assert(kMidEepp);
    return eepp::InitRelay(phase) || VOS_Assert(kMidEepp);
}

bool EEPP_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidQvrp: return EEPP_OnOverlayPacket(*message) || VOS_Assert(kMidEepp);
        case kMidQcomm: return OnSocketEvent(*message);
        case kMidTimer: return true;
        default: return VOS_Assert(kMidEepp);
    }
}

}  // namespace orx
