// The two exports that the host calls while the library runs.
#include "shell/down_ntfy.h"

#include "common/up_req.h"
#include "orx.h"
#include "shell/host_gate.h"
#include "tunnel/lwip.h"
#include "vos/os_memory.h"
#include "vos/os_message.h"

namespace orx {
namespace {

enum PacketResult { kQueued = 1, kNoPacket = -10, kTooLong = -11, kNoBlock = -12, kRingFull = -13 };

PacketResult Refuse(PacketResult result, Where where = {}) {
    VOS_Assert({kMidDownNotify, where});
    return result;
}

PacketResult QueuePacket(const void* packet, uint16_t length) {
    if (packet == nullptr) return Refuse(kNoPacket);
    if (length > kMaxAdapterPacketBytes) return Refuse(kTooLong);

    MsgPtr message = MSG_Alloc(kMidTun, length);
    if (!message) {
        VOS_Assert(kMidDownNotify, "%d", length);
        return kNoBlock;
    }
    message->ToMid = kMidLwip;
    MEM_Copy(message->Payload().data(), packet, length);
    return MSG_Send(std::move(message)) ? kQueued : Refuse(kRingFull);
}

int TakeStatusText(char* buffer) {
    if (buffer == nullptr) return VOS_Assert(kMidUpReq);
    return static_cast<int>(UP_REQ_TakeText(std::span<char, ORX_BROADCAST_SIZE>(buffer, ORX_BROADCAST_SIZE)));
}

}  // namespace

bool DOWN_NTFY_OnMessage(MsgPtr& message) { return message->FromMid == kMidTimer || VOS_Assert(kMidDownNotify); }

}  // namespace orx

int DOWN_NTFY_RecvTunPacket(const void* packet, int length) {
    return orx::SHELL_IfStarted([=]() -> int { return orx::QueuePacket(packet, static_cast<uint16_t>(length)); });
}

int UP_REQ_GetBroadcast(char* buffer) {
    return orx::SHELL_IfStarted([=] { return orx::TakeStatusText(buffer); });
}
