#include "overlay/frame_message.h"

namespace orx {
namespace {

static_assert(OVERLAY_HEADROOM + kMaxFrameDataBytes + kFrameTrailerBytes <= kMaxPacketPayloadBytes);

constexpr uint8_t kHeldBySender = 1;
constexpr uint8_t kHeldByQueue = 2;

MsgPtr AllocWithControl(MidAt owner, size_t frameBytes) {
    MsgPtr message = MSG_Alloc(owner, sizeof(FrameControl) + frameBytes);
    if (message) new (message->Payload().data()) FrameControl{.sendStamp = VOS_Ticks()};
    return message;
}

MSG* Hold(MSG& message, uint8_t holder) {
    FRAME_Control(message).holders.fetch_or(holder, std::memory_order_relaxed);
    return &message;
}

bool IsHeld(const MSG& message, uint8_t holder) {
    return (FRAME_Control(message).holders.load(std::memory_order_acquire) & holder) != 0;
}

void Release(MSG* message, uint8_t holder) {
    const uint8_t before = FRAME_Control(*message).holders.fetch_sub(holder, std::memory_order_acq_rel);
    if (before == holder) BlockDeleter()(message);
}

}  // namespace

MsgPtr FRAME_Alloc(MidAt owner, size_t payloadBytes) {
    MsgPtr message = AllocWithControl(owner, FrameBytesFor(payloadBytes));
    if (!message) return nullptr;
    WriteFrameEnvelope(FRAME_Bytes(*message), {.length = static_cast<uint16_t>(FrameLengthFor(payloadBytes))});
    std::ranges::fill(FRAME_Payload(*message).subspan(payloadBytes), uint8_t{0});
    return message;
}

MsgPtr FRAME_Copy(MidAt owner, ByteView frame) {
    MsgPtr message = AllocWithControl(owner, frame.size());
    if (message) ByteWriter(FRAME_Bytes(*message)).Bytes(frame);
    return message;
}

bool QVRP_BuildHeader(MSG& message, QvrpAddr source, QvrpAddr destination, FRAME_CLASS frameClass, bool learnRoute) {
    const MutableBytes frame = FRAME_Bytes(message);
    WriteFrameEnvelope(frame, {.learnRoute = learnRoute,
                               .frameClass = frameClass,
                               .length = static_cast<uint16_t>(frame.size() - kFrameHeaderBytes),
                               .source = source,
                               .destination = destination});
    if (frameClass <= FRAME_CLASS::kLatencyProbe && IsBaseAddress(source) && IsBaseAddress(destination)) {
        return VOS_Assert(kMidQvrp, "[%08x:%08x]", source, destination);
    }
    return true;
}

KeptFrame::KeptFrame(MsgPtr message) : message_(message ? Hold(*message.release(), kHeldBySender) : nullptr) {}

bool KeptFrame::IsQueued() const { return IsHeld(*message_, kHeldByQueue); }

void KeptFrame::LetGo::operator()(MSG* message) const { Release(message, kHeldBySender); }

QueuedFrame::QueuedFrame(MsgPtr message) : message_(Hold(*message.release(), kHeldByQueue)) {}

QueuedFrame::QueuedFrame(KeptFrame& kept) : message_(Hold(*kept, kHeldByQueue)), shared_(true) {}

bool QueuedFrame::IsKeptBySender() const { return IsHeld(*message_, kHeldBySender); }

void QueuedFrame::LetGo::operator()(MSG* message) const { Release(message, kHeldByQueue); }

}  // namespace orx
