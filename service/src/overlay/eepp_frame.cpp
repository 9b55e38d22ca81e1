#include "overlay/eepp_frame.h"

#include "overlay/qvrp.h"

namespace orx {
namespace {

constexpr size_t kReservedBytes = 16;
constexpr uint32_t kIpPacketPriority = 1;
constexpr uint32_t kEveryConnection = 0;

}  // namespace

std::optional<EEPP_HEADER> ParseEeppHeader(ByteView framePayload) {
    ByteReader in(framePayload, kReservedBytes);
    const EEPP_HEADER header{.fragment = {.id = in.U32(), .index = in.U16()}, .length = in.U16()};
    in.Skip(header.length);
    return in.Ok() && header.length <= kMaxFrameDataBytes ? std::optional(header) : std::nullopt;
}

MsgPtr EEPP_BuildFrame(const EeppRoute& route, ByteView data, FragmentMark fragment) {
    MsgPtr message = FRAME_Alloc(kMidEepp, kModuleHeaderBytes + data.size());
    if (!message) return nullptr;
    ByteWriter(FRAME_Payload(*message))
        .Zeros(kReservedBytes)
        .U32(fragment.id)
        .U16(fragment.index)
        .U16(static_cast<uint16_t>(data.size()))
        .Bytes(data);
    if (!QVRP_BuildHeader(*message, route.source, route.destination, route.frameClass, route.learnRoute)) {
        VOS_Assert(kMidEepp);
    }
    return message;
}

bool EEPP_SendMessageToDestination(const EeppRoute& route, ByteView data, FragmentMark fragment) {
    if (data.empty() || route.destination == 0 || route.destination == kHomeProxyAddress) return VOS_Assert(kMidEepp);
    MsgPtr message = EEPP_BuildFrame(route, data, fragment);
    if (!message) return VOS_Assert(kMidEepp);

    if (route.frameClass == FRAME_CLASS::kLatencyProbe) {
        if (QVRP_FindDestination(route.destination)) {
            QVRP_SendDirect(*message, kEveryConnection);
            return true;
        }
        VOS_Assert(kMidQvtp);
    }
    // A frame that QVRP refuses is a lost packet like any other.
    QVRP_Send(route.frameClass == FRAME_CLASS::kIpPacket ? kIpPacketPriority : kUrgentPriority, message);
    return true;
}

}  // namespace orx
