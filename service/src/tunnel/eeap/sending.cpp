// A channel's outgoing data: first sending, acknowledgement and resending.
#include "common/public.h"
#include "tunnel/eeap/channel.h"

namespace orx::eeap {
namespace {

constexpr Millis kResendRoundMillis = 1500;
constexpr Millis kSparingResendRoundMillis = 10000;
constexpr Seconds kBudgetPauseSeconds = 1;
constexpr Millis kFastRouteBelowMillis = 50;
constexpr Ticks kSlowRouteTicks = 50;
constexpr uint64_t kInteractiveSegments = 1000;

// The longer a stream runs, the more it gives way to others.
uint32_t PriorityOf(const SendSide& send) {
    if (send.pushed < kInteractiveSegments) return 1;
    return send.heldUpInBulk ? 3 : 2;
}

Ticks AssumedRoundTrip(const std::optional<DestinationSnapshot>& route) {
    const bool isFast = route && route->leastCost && *route->leastCost < kFastRouteBelowMillis;
    return isFast ? *route->leastCost / kMillisPerTick : kSlowRouteTicks;
}

bool MayResend(const SentSegment& segment) { return !segment.peerHasIt && !segment.frame.IsQueued(); }
Ticks AgeOf(const SentSegment& segment) { return VOS_Ticks() - segment.frame.SendStamp(); }

void Transmit(Channel& channel, PacketNo number, uint8_t sendTimes) {
    SendSide& send = channel.send;
    SentSegment& segment = *send.ring.Find(number);
    segment.sendTimes = sendTimes;

    EEAP_HEADER header = NextHeader(channel, number);
    header.bSendTimes = sendTimes;
    header.retransmission = sendTimes > 1;
    header.acknowledgeNow = !send.windowOpen && number == send.HighestSent() && IsWindowNarrowed();
    header.wDataLen = segment.length;
    SealFrame(channel, *segment.frame, FRAME_CLASS::kData, header);

    const bool opensChannel = channel.remoteNo == kUnknownChannelNo && !header.retransmission;
    if (!QVRP_Send(opensChannel ? kUrgentPriority : PriorityOf(send), segment.frame)) VOS_Assert(kMidEeap);
}

// A NACK lists every gap in order, so whatever it passes over has arrived.
void MarkUnlistedAsReceived(SendSide& send, ByteView missing) {
    PacketNo next = send.ring.Head();
    for (ByteReader in(missing); in.Remaining() > 0;) {
        const PacketNo listed = in.U16();
        if (!IsWithin(listed, next, send.Forward())) continue;
        for (; next != listed; ++next) send.ring.Find(next)->peerHasIt = true;
        next = Step(listed, 1);
    }
}

// A peer that answers but consumes nothing has a reader that pauses. That may last, as long as memory allows.
bool IsWorthWaitingFor(const Channel& channel) { return channel.Silence() < kPeerSilentAfter && BLOCK_HasFreeFifth(); }

void Resend(Channel& channel, PacketNo number) {
    const SendSide& send = channel.send;
    uint8_t sendTimes = send.ring.Find(number)->sendTimes;
    if (sendTimes >= kMaxSendTimes) {
        if (!IsWorthWaitingFor(channel)) {
            VOS_Assert(kMidEeap, "[channel = %u], line:%d, qvrp:%08x remote:%d,%d, %d", channel.index, __LINE__,
                       channel.peer, channel.remoteNo, number, sendTimes);
            return GiveUp(channel);
        }
        sendTimes = 1;
    }
    Transmit(channel, number, static_cast<uint8_t>(sendTimes + 1));
    Trace(channel, "resend[H = %u, T = %u][F = %u].[%u]\r\n", send.ring.Head(), send.Forward(), number, VOS_Ticks());
}

void TracePush(const Channel& channel, PacketNo number, ByteView data) {
    Trace(channel, "push[F=%u, L=%u, H=%u, T=%u, D1=0x%08x, D2=0x%08x].[%u]\r\n", number,
          static_cast<unsigned>(data.size()), channel.send.ring.Head(), channel.send.Forward(), ByteReader(data).U32(),
          ByteReader(data, sizeof(uint32_t)).U32(), VOS_Ticks());
}

size_t Write(Channel& channel, ByteView bytes) {
    ByteReader in(bytes);
    size_t taken = 0;
    while (in.Remaining() > 0 && !channel.send.IsBlocked()) {
        if (BLOCK_HasFreeTenth() && Push(channel, in.Take(std::min(in.Remaining(), kMaxFrameDataBytes)))) {
            taken = in.Position();
        } else {
            // The session hears from the channel again when the window reopens.
            CloseWindow(channel);
        }
    }
    return taken;
}

void TraceWrite(const Channel& channel, size_t taken) {
    if (!channel.send.windowOpen) return Trace(channel, "write [Local pending].[%u]\r\n", VOS_Ticks());
    if (!channel.send.peerReceiving) return Trace(channel, "write [Remote pending].[%u]\r\n", VOS_Ticks());
    Trace(channel, "write [ret = %d].[%u]\r\n", static_cast<int>(taken), VOS_Ticks());
}

}  // namespace

bool Push(Channel& channel, ByteView data) {
    SendSide& send = channel.send;
    const PacketNo number = send.Forward();
    SentSegment* slot = send.ring.Reach(number);
    MsgPtr message = AllocSegment(data);
    if (slot == nullptr || !message) return VOS_Assert(kMidEeap, "[%u]", static_cast<unsigned>(data.size()));

    *slot = {.frame = KeptFrame(std::move(message)), .length = static_cast<uint16_t>(data.size())};
    ++send.pushed;
    send.lastSend = VOS_Millis();
    TracePush(channel, number, data);
    CloseWindowIfFull(channel);
    Transmit(channel, number, 1);
    return true;
}

void ApplyAcknowledgement(Channel& channel, PacketNo consumed) {
    SendSide& send = channel.send;
    if (IsWithin(consumed, send.ring.Head(), send.Forward())) send.ring.DropUpTo(Step(consumed, 1));
    ReopenWindowIfRoom(channel);
}

void OnNack(Channel& channel, ByteView missing) {
    if (missing.empty() || missing.size() % sizeof(PacketNo) != 0) {
        VOS_Assert(kMidEeap);
        return;
    }
    SendSide& send = channel.send;
    MarkUnlistedAsReceived(send, missing);

    // A segment that has only just left may have crossed the NACK.
    const Ticks crossingTime = AssumedRoundTrip(FindRoute(channel.peer)) / 2;
    PacketNo number = 0;
    for (ByteReader in(missing); in.Remaining() > 0;) {
        number = in.U16();
        if (!IsWithin(number, send.ring.Head(), send.Forward())) continue;
        const SentSegment& segment = *send.ring.Find(number);
        if (MayResend(segment) && AgeOf(segment) > crossingTime) Transmit(channel, number, 1);
    }
    Trace(channel, "NACK resend[num = %u, %u-->%u.[%u]\r\n", static_cast<unsigned>(missing.size() / sizeof(PacketNo)),
          ByteReader(missing).U16(), number, VOS_Ticks());
}

void ResendOverdue(Channel& channel, const DestinationSnapshot& route) {
    SendSide& send = channel.send;
    // Where the send budget is short, resends give way to new data, though not for ever.
    const bool isBudgetShort = route.pausedAt && VOS_Seconds() - *route.pausedAt <= kBudgetPauseSeconds;
    if (VOS_Millis() - send.lastSend < (isBudgetShort ? kSparingResendRoundMillis : kResendRoundMillis)) return;
    send.lastSend = VOS_Millis();

    const Ticks timeout = 2 * AssumedRoundTrip(route);
    for (PacketNo number = send.ring.Head(); number != send.Forward(); ++number) {
        const SentSegment& segment = *send.ring.Find(number);
        if (MayResend(segment) && AgeOf(segment) >= timeout) return Resend(channel, number);
    }
}

}  // namespace orx::eeap

namespace orx {

size_t EEAP_Write(ChannelIndex channel, SessionIndex session, ByteView bytes) {
    const LockGuard guard(StreamLock());
    eeap::Channel* owned = eeap::FindOwned(channel, session);
    if (owned == nullptr) return 0;
    if (owned->peerPhase != eeap::PeerPhase::kConnected) return bytes.size();

    Trace(*owned, "write[dLen = %u].[%u]\r\n", static_cast<unsigned>(bytes.size()), VOS_Ticks());
    const size_t taken = eeap::Write(*owned, bytes);
    eeap::TraceWrite(*owned, taken);
    return taken;
}

bool EEAP_IsWriteBlocked(ChannelIndex channel, SessionIndex session) {
    const LockGuard guard(StreamLock());
    const eeap::Channel* owned = eeap::FindOwned(channel, session);
    return owned != nullptr && owned->IsWriteBlocked();
}

}  // namespace orx
