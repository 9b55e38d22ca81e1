// An arriving segment: finding its channel, and acting on what it says.
#include "common/node.h"
#include "tunnel/eeap/channel.h"

namespace orx::eeap {
namespace {

constexpr int kMaxPeerAdvance = 10000;
constexpr uint8_t kAckEverySendTimes = 3;

bool IsForThisRun(const Segment& segment) { return segment.receiverInstance == NODE_SessionTimestamp(); }

bool Matches(const Channel& channel, const Segment& segment) {
    if (segment.frame.source != channel.peer) return false;
    const bool numbersAgree = channel.remoteNo == kUnknownChannelNo || channel.remoteNo == segment.wSenderNo;
    if (!segment.Is(FRAME_CLASS::kRelease)) return numbersAgree && segment.senderInstance == channel.peerInstance;
    // A reply comes from whichever run the peer is in now, and lacks its number if our segment did.
    return numbersAgree || segment.wSenderNo == kUnknownChannelNo;
}

// An opener does not know our number before our first answer, and is then found by its own.
Channel* FindChannel(const Segment& segment) {
    if (!IsForThisRun(segment)) return nullptr;
    const QvrpAddr peer = segment.frame.source;
    if (segment.wReceiverNo != kUnknownChannelNo) {
        Channel* channel = FindByLocalNo(peer, segment.wReceiverNo);
        return channel != nullptr && Matches(*channel, segment) ? channel : nullptr;
    }
    Channel* channel = FindByRemoteNo(peer, segment.wSenderNo);
    if (channel == nullptr || channel->peerInstance == segment.senderInstance) return channel;
    // The peer has restarted and uses the number anew.
    EndChannel(*channel, StreamEnd::kCut);
    return nullptr;
}

bool AsksForChannel(const Segment& segment) {
    return segment.Is(FRAME_CLASS::kData) && segment.senderConnected && IsForThisRun(segment) &&
           segment.wReceiverNo == kUnknownChannelNo;
}

Channel* NewPassiveChannel(const Segment& segment) {
    const QvrpAddr peer = segment.frame.source;
    if (FindRoute(peer)) {
        const auto created = NewChannel(peer, segment.senderInstance, !segment.IsFromOpener());
        if (Channel* const* channel = std::get_if<Channel*>(&created)) return *channel;
    }
    VOS_Assert(kMidEeap);
    return nullptr;
}

void NoteActivity(Channel& channel) {
    channel.lastActivity = VOS_Seconds();
    channel.nextIdleCheck = channel.lastActivity + kIdleCheckInterval;
    channel.unreachableCount = 0;
}

// What every segment says about the peer's reader.
void ApplyPeerReceiveState(Channel& channel, const Segment& segment) {
    SendSide& send = channel.send;
    const bool wasBlocked = channel.IsWriteBlocked();
    const PacketNo oldestUnconsumed = send.ring.Head();
    if (channel.peerPhase == PeerPhase::kConnected && !segment.senderConnected) {
        Trace(channel, "remote Disconnect!!![%u]\r\n", VOS_Ticks());
        channel.peerPhase = PeerPhase::kClosing;
        send.ring.DropUpTo(send.Forward());
    }
    if (!segment.senderReceiving && send.pushed > kBulkSegments) send.heldUpInBulk = true;
    send.peerReceiving = segment.senderReceiving;
    ApplyAcknowledgement(channel, segment.wBackwardPN);
    // The answer acknowledges the connect request, so the wait for it is not taken for questions that went unheard.
    if (segment.senderReceiving || send.ring.Head() != oldestUnconsumed) send.NotePeerReading();
    TellIfWritable(channel, wasBlocked);
}

// What every segment says about the peer's writer.
void ApplyPeerSendState(Channel& channel, const Segment& segment) {
    ReceiveSide& receive = channel.receive;
    const int advance = Distance(receive.peerMax, segment.wMaxForwardPN);
    if (advance > 0 && advance < kMaxPeerAdvance) receive.peerMax = segment.wMaxForwardPN;
    if (segment.acknowledgeNow) receive.ackWantedAt = receive.peerMax;
    if (receive.flushed) Flush(channel);
}

void AnswerData(Channel& channel, const Segment& segment, bool wasNew) {
    const bool isResent = segment.bSendTimes > 1;
    // A sender that repeats what has been consumed has missed the acknowledgement, and may be waiting for it.
    const bool missedAck = isResent && Distance(segment.wForwardPN, channel.receive.ring.Head()) > 0;
    if (missedAck || segment.wDataLen == 0 || (isResent && segment.bSendTimes % kAckEverySendTimes == 0)) {
        SendAck(channel);
    } else {
        SendPacedAck(channel);
    }
    if (isResent) Trace(channel, "SendTimes[F=%u, S=%u].[%u]\r\n", segment.wForwardPN, segment.bSendTimes, VOS_Ticks());
    // After a resend the sender has been quiet, so what is missing now is lost and not merely late.
    if (isResent || (!wasNew && channel.receive.outOfOrder > 0)) SendNack(channel);
}

// False when the channel was refused and is gone.
bool OnData(Channel& channel, const Segment& segment, MsgPtr& message) {
    const PacketNo contiguousBefore = channel.receive.contiguous;
    channel.receive.lastSendTimes = segment.bSendTimes;
    const bool wasNew = Store(channel, segment, message);
    if (channel.receive.contiguous != contiguousBefore) {
        if (channel.phase == Phase::kOpening && !OpenPassively(channel)) {
            DeleteChannel(channel);
            SendReleaseReply(segment);
            return false;
        }
        UpdateReceiveState(channel);
        if (channel.receive.Readable() > 0) {
            Trace(channel, "read CALLBACK.[%u]\r\n", VOS_Ticks());
            state->owner.onData(channel.session);
        }
    }
    AnswerData(channel, segment, wasNew);
    return true;
}

// May delete the channel.
void TakeSegment(Channel& channel, const Segment& segment, MsgPtr& message) {
    NoteActivity(channel);
    ApplyPeerSendState(channel, segment);
    ApplyPeerReceiveState(channel, segment);
    if (channel.phase == Phase::kClosing && channel.send.InFlight() == 0) Release(channel, StreamEnd::kComplete);
    if (channel.phase == Phase::kReleasing) return;

    switch (segment.frame.frameClass) {
        case FRAME_CLASS::kData:
            if (!OnData(channel, segment, message)) return;
            break;
        case FRAME_CLASS::kNack: OnNack(channel, segment.data); break;
        case FRAME_CLASS::kAck: break;
        default: VOS_Assert(kMidEeap, "%d, %d", static_cast<int>(segment.frame.frameClass), channel.send.InFlight());
    }
    AcknowledgeIfAwaited(channel);
    if (segment.acknowledgeNow && channel.receive.ackWantedAt) SendAck(channel);

    if (channel.peerPhase == PeerPhase::kClosing && channel.receive.contiguous == channel.receive.peerMax) {
        SendReleaseReply(segment);
        OnPeerFinished(channel);
    }
}

void Dispatch(const Segment& segment, MsgPtr& message) {
    Channel* channel = FindChannel(segment);
    if (channel == nullptr && AsksForChannel(segment)) channel = NewPassiveChannel(segment);
    if (channel == nullptr || channel->peerPhase == PeerPhase::kFinished) return SendReleaseReply(segment);
    if (segment.Is(FRAME_CLASS::kRelease)) return OnPeerRelease(*channel, segment);

    // Also a releasing channel learns the number, so that its RELEASE finds the peer's channel by it.
    if (channel->remoteNo == kUnknownChannelNo && !SetRemoteNo(*channel, segment.wSenderNo)) {
        if (channel->phase == Phase::kOpening) DeleteChannel(*channel);
        return;
    }
    if (channel->phase == Phase::kReleasing) return SendRelease(*channel);
    TakeSegment(*channel, segment, message);
}

}  // namespace

bool EEAP_OnSegment(MsgPtr& message) {
    if (!NODE_IsConfigured()) return VOS_Assert(kMidEeap);
    const std::optional<Segment> segment = ParseSegment(FRAME_Bytes(*message));
    if (!segment) {
        ReportMalformed(FRAME_Bytes(*message));
        return false;
    }
    const FRAME_HEADER& frame = segment->frame;
    const AdjacentIndex adjacent = FRAME_Control(*message).adjacent;
    if (segment->IsFromOpener() && adjacent != kNoAdjacent && !QVRP_StudyRoute(adjacent, frame.source)) {
        VOS_Assert(kMidEeap, "%08x,%d,%d, %d", frame.source, adjacent, static_cast<int>(frame.frameClass),
                   segment->wSenderNo);
    }
    const LockGuard guard(StreamLock());
    Dispatch(*segment, message);
    return true;
}

}  // namespace orx::eeap
