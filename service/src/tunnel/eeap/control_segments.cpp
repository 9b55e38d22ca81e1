// Builds and sends the segments that carry no data: ACK, NACK and RELEASE.
#include <array>

#include "common/node.h"
#include "tunnel/eeap/channel.h"

namespace orx::eeap {
namespace {

constexpr Millis kAckPaceMillis = 500;
constexpr Millis kNackPaceMillis = 500;
constexpr Millis kReleasePaceMillis = 1000;
constexpr size_t kMaxNackEntries = 500;
// Above every channel number.
constexpr uint32_t kOwnNumberKeys = 0x10000;

// Whether QVRP has taken it.
bool SendControl(const Channel& channel, FRAME_CLASS frameClass, EEAP_HEADER header, ByteView data = {}) {
    MsgPtr message = AllocSegment(data);
    if (!message) return false;
    header.wDataLen = static_cast<uint16_t>(data.size());
    SealFrame(channel, *message, frameClass, header);
    if (QVRP_Send(kUrgentPriority, message)) return true;
    return VOS_Assert(kMidEeap);
}

bool IsPeerListening(const Channel& channel) {
    return channel.remoteNo != kUnknownChannelNo && channel.peerPhase != PeerPhase::kFinished;
}

bool IsOld(Millis sentAt) { return VOS_Millis() - sentAt > kReleasePaceMillis; }

// The limit is also what ends the exchange between two nodes of which neither knows the channel.
bool TakeReleaseTurn(NumberKey peerChannel) {
    const Millis* sentAt = state->recentReleases.Find(peerChannel);
    if (sentAt != nullptr && !IsOld(*sentAt)) return false;
    if (state->recentReleases.Put(peerChannel, VOS_Millis()) == nullptr) VOS_Assert(kMidEeap);
    return true;
}

// Whether it has sent one.
bool SendNackPaced(Channel& channel, Millis pace) {
    ReceiveSide& receive = channel.receive;
    if (!IsPeerListening(channel) || VOS_Millis() - receive.lastNack < pace) return false;

    std::array<uint8_t, kMaxNackEntries * sizeof(PacketNo)> list;
    ByteWriter missing(list);
    for (PacketNo number = receive.contiguous; Distance(number, receive.peerMax) > 0 && missing.Remaining() > 0;
         ++number) {
        const ReceivedSegment* slot = receive.ring.Find(number);
        if (slot == nullptr || !slot->message) missing.U16(number);
    }
    if (missing.Position() == 0) return false;
    receive.lastNack = VOS_Millis();
    receive.storedAtLastNack = receive.stored;
    SendControl(channel, FRAME_CLASS::kNack, NextHeader(channel, kNackMark), missing.Passed());
    return true;
}

// The RELEASEs of a channel are paced under the peer's number for it, together with the replies to that channel's
// segments. Until the peer has answered, they are paced under the channel's own number, so that the RELEASEs of two
// such channels do not hold each other back.
NumberKey ReleaseKey(const Channel& channel) {
    NumberKey key(channel.peer, channel.remoteNo);
    if (channel.remoteNo == kUnknownChannelNo) key.number = kOwnNumberKeys + channel.localNo;
    return key;
}

}  // namespace

MsgPtr AllocSegment(ByteView data) {
    MsgPtr message = FRAME_Alloc(kMidEeap, kModuleHeaderBytes + data.size());
    if (message) ByteWriter(FRAME_Payload(*message), kModuleHeaderBytes).Bytes(data);
    return message;
}

EEAP_HEADER NextHeader(Channel& channel, PacketNo forward) {
    ReceiveSide& receive = channel.receive;
    receive.lastAcked = Step(receive.ring.Head(), -1);
    receive.lastAckSent = VOS_Millis();
    // Also a closing channel says that it is connected: a peer may take the contrary for the end of the stream.
    return {.senderConnected = true,
            .senderReceiving = receive.working,
            .wSenderNo = channel.localNo,
            .wReceiverNo = channel.remoteNo,
            .wForwardPN = forward,
            .wBackwardPN = receive.lastAcked,
            .wMaxForwardPN = Step(channel.send.HighestSent(), 1),
            .wRecvHeadPN = receive.ring.Head(),
            .senderInstance = NODE_SessionTimestamp(),
            .receiverInstance = channel.peerInstance};
}

void SealFrame(const Channel& channel, MSG& message, FRAME_CLASS frameClass, const EEAP_HEADER& header) {
    WriteSegmentHeader(FRAME_Payload(message), header);
    const QvrpAddr source = channel.activeOpener ? LOCAL_QVRP_ADDR_UA.load() : LOCAL_QVRP_ADDR_NA.load();
    QVRP_BuildHeader(message, source, channel.peer, frameClass, channel.activeOpener);
}

void SendAck(Channel& channel) {
    if (IsPeerListening(channel)) SendControl(channel, FRAME_CLASS::kAck, NextHeader(channel, kAckMark));
}

void SendPacedAck(Channel& channel) {
    const ReceiveSide& receive = channel.receive;
    if (receive.ConsumedSinceAck() != 0 && VOS_Millis() - receive.lastAckSent >= kAckPaceMillis) SendAck(channel);
}

void RequestAck(Channel& channel) {
    if (!IsPeerListening(channel)) return;
    EEAP_HEADER header = NextHeader(channel, kAckMark);
    header.acknowledgeNow = true;
    SendControl(channel, FRAME_CLASS::kAck, header);
}

void SendNack(Channel& channel) { SendNackPaced(channel, kNackPaceMillis); }

void RepeatNack(Channel& channel) {
    ReceiveSide& receive = channel.receive;
    // What arrives shows the sender at work on the gaps. While nothing does, asking again is mostly in vain.
    if (receive.stored != receive.storedAtLastNack) receive.nackRepeats.Reset();
    if (SendNackPaced(channel, receive.nackRepeats.gap)) receive.nackRepeats.Lengthen();
}

void SendRelease(Channel& channel) {
    if (IsRemoteNoReused(channel) || !TakeReleaseTurn(ReleaseKey(channel))) return;
    const PacketNo claimedHighest = Step(channel.send.HighestSent(), channel.ownEnd == StreamEnd::kCut ? 1 : 0);
    const bool isSent = SendControl(channel, FRAME_CLASS::kRelease,
                                    {.wSenderNo = channel.localNo,
                                     .wReceiverNo = channel.remoteNo,
                                     .wForwardPN = kReleaseMark,
                                     .wBackwardPN = Step(claimedHighest, -1),
                                     .senderInstance = NODE_SessionTimestamp(),
                                     .receiverInstance = channel.peerInstance});
    if (isSent && channel.remoteNo == kUnknownChannelNo) ++channel.unansweredReleases;
}

void SendReleaseReply(const Segment& segment) {
    const FRAME_HEADER& frame = segment.frame;
    if (segment.wSenderNo == kUnknownChannelNo || !TakeReleaseTurn({frame.source, segment.wSenderNo})) return;
    MsgPtr message = AllocSegment();
    if (!message) return;
    // The instance is ours even when the segment was meant for an earlier run: that is how the peer sees the restart.
    WriteSegmentHeader(FRAME_Payload(*message), {.wSenderNo = segment.wReceiverNo,
                                                 .wReceiverNo = segment.wSenderNo,
                                                 .wForwardPN = kReleaseMark,
                                                 .wBackwardPN = Step(segment.wMaxForwardPN, -1),
                                                 .senderInstance = NODE_SessionTimestamp(),
                                                 .receiverInstance = segment.senderInstance});
    QVRP_BuildHeader(*message, frame.destination, frame.source, FRAME_CLASS::kRelease, !segment.IsFromOpener());
    if (!QVRP_Send(kUrgentPriority, message)) {
        VOS_Assert(kMidEeap, "[%08x:%u -> %08x:%u, %u]", frame.source, segment.wSenderNo, frame.destination,
                   segment.wReceiverNo, static_cast<unsigned>(frame.frameClass));
    }
}

void ForgetOldReleases() {
    state->recentReleases.EraseIf([](const NumberKey&, Millis sentAt) { return IsOld(sentAt); });
}

}  // namespace orx::eeap
