// A channel's incoming data, from the receive ring to the reader. It stays in the message in which it arrived.
#include "common/public.h"
#include "tunnel/eeap/channel.h"

namespace orx::eeap {
namespace {

constexpr int kResumeAtMostWaiting = 800;

ByteView NextBytes(const ReceiveSide& receive) {
    return receive.Readable() > 0 ? receive.ring.Find(receive.ring.Head())->unread : ByteView{};
}

// Afterwards the oldest segment, if there is one to read, has bytes left.
void DropUsedSegments(Channel& channel) {
    ReceiveSide& receive = channel.receive;
    while (receive.Readable() > 0 && NextBytes(receive).empty()) {
        receive.ring.DropUpTo(Step(receive.ring.Head(), 1));
        if (++receive.read % kBulkSegments == 0) {
            Trace(channel, "receive %u.[%u]\r\n", static_cast<unsigned>(receive.read), VOS_Ticks());
        }
    }
}

void AdvanceContiguous(ReceiveSide& receive) {
    for (;; ++receive.contiguous, --receive.outOfOrder) {
        const ReceivedSegment* slot = receive.ring.Find(receive.contiguous);
        if (slot == nullptr || !slot->message) return;
    }
}

// Reading is what frees the sender's window. A sender that waits for it sends nothing that could prompt an ACK.
void AfterReading(Channel& channel) {
    AcknowledgeIfAwaited(channel);
    if (!channel.receive.working) UpdateReceiveState(channel);
    if (channel.peerPhase == PeerPhase::kFinished) channel.lastActivity = VOS_Seconds();
    EndSoonIfDrained(channel);
}

}  // namespace

bool Store(Channel& channel, const Segment& segment, MsgPtr& message) {
    ReceiveSide& receive = channel.receive;
    if (!IsWithin(segment.wForwardPN, receive.contiguous, receive.peerMax)) return false;
    ReceivedSegment* slot = receive.ring.Reach(segment.wForwardPN);
    if (slot == nullptr) return VOS_Assert(kMidEeap, "%d, %d", receive.ring.Head(), segment.wForwardPN);
    if (slot->message) return false;

    *slot = {std::move(message), segment.data};
    ++receive.stored;
    ++receive.outOfOrder;
    AdvanceContiguous(receive);
    if (channel.phase != Phase::kOpening) DropUsedSegments(channel);
    return true;
}

void Consume(Channel& channel, size_t count) {
    ReceiveSide& receive = channel.receive;
    if (receive.Readable() == 0) return;
    Trace(channel, "...EEAP[%u] Read[PN=%u][Len=%u].[%u]\r\n", channel.index, receive.ring.Head(),
          static_cast<unsigned>(count), VOS_Ticks());
    ByteView& unread = receive.ring.Find(receive.ring.Head())->unread;
    unread = ByteReader(unread, count).Rest();
    DropUsedSegments(channel);
}

void Flush(Channel& channel) {
    ReceiveSide& receive = channel.receive;
    // Every segment says so from now on, and the peer stops sending what would only be dropped.
    receive.flushed = true;
    receive.working = false;
    receive.ring.DropUpTo(receive.peerMax);
    receive.contiguous = receive.peerMax;
    receive.outOfOrder = 0;
}

void AcknowledgeIfAwaited(Channel& channel) {
    ReceiveSide& receive = channel.receive;
    const bool isWanted = receive.ackWantedAt && Distance(*receive.ackWantedAt, receive.ring.Head()) >= 0;
    if (isWanted) receive.ackWantedAt.reset();
    if (isWanted || receive.ConsumedSinceAck() >= kAckEverySegments) SendAck(channel);
}

void UpdateReceiveState(Channel& channel) {
    ReceiveSide& receive = channel.receive;
    const bool canWork =
        !receive.flushed && BLOCK_HasFreeTenth() && (receive.working || receive.Readable() <= kResumeAtMostWaiting);
    if (std::exchange(receive.working, canWork) == canWork) return;
    if (canWork) {
        VOS_Log(kMidEeap, "------Receive Working.[%u]\r\n", VOS_Ticks());
    } else {
        VOS_Log(kMidEeap, "++++++++++++Receive Pending!!![%u]:%d:%d\r\n", VOS_Ticks(), receive.Readable(),
                receive.outOfOrder);
    }
    SendAck(channel);
}

}  // namespace orx::eeap

namespace orx {

ByteView EEAP_Read(ChannelIndex channel, SessionIndex session) {
    const LockGuard guard(StreamLock());
    const eeap::Channel* owned = eeap::FindOwned(channel, session);
    return owned != nullptr ? eeap::NextBytes(owned->receive) : ByteView{};
}

void EEAP_Consume(ChannelIndex channel, SessionIndex session, size_t count) {
    const LockGuard guard(StreamLock());
    if (eeap::Channel* owned = eeap::FindOwned(channel, session)) {
        eeap::Consume(*owned, count);
        eeap::AfterReading(*owned);
    }
}

size_t EEAP_ReadCopy(ChannelIndex channel, SessionIndex session, MutableBytes buffer) {
    const LockGuard guard(StreamLock());
    eeap::Channel* owned = eeap::FindOwned(channel, session);
    if (owned == nullptr || owned->receive.Readable() == 0) return 0;

    ByteWriter out(buffer);
    while (out.Remaining() > 0 && owned->receive.Readable() > 0) {
        const ByteView bytes = eeap::NextBytes(owned->receive);
        const size_t count = std::min(bytes.size(), out.Remaining());
        out.Bytes(bytes.first(count));
        eeap::Consume(*owned, count);
    }
    eeap::AfterReading(*owned);
    return out.Position();
}

void EEAP_FlushReceive(ChannelIndex channel, SessionIndex session) {
    const LockGuard guard(StreamLock());
    if (eeap::Channel* owned = eeap::FindOwned(channel, session)) {
        const bool wasWorking = owned->receive.working;
        eeap::Flush(*owned);
        // A peer that has nothing on the way would otherwise hear of it only once it has sent a window in vain.
        if (wasWorking) eeap::SendAck(*owned);
        eeap::AfterReading(*owned);
    }
}

}  // namespace orx
