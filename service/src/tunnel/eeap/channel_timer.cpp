// What a channel does twice a second: it gives up on a silent peer, and repeats whatever may have been lost.
#include "common/public.h"
#include "tunnel/eeap/channel.h"

namespace orx::eeap {
namespace {

constexpr Seconds kIdleWithoutSessionLimit = 180;
constexpr Seconds kIdleLimit = 1800;
constexpr uint8_t kMaxUnreachableCount = 3;
constexpr Millis kKeepaliveMillis = 120000;
// Sent a second or more apart, they outlast several seconds of lost frames.
constexpr uint8_t kUnansweredReleases = 6;

// A device that has left the overlay must not tie up the home node's channels for long.
bool HasDeviceLeft(Channel& channel) {
    if (channel.activeOpener || !HasRoles(channel.peer) || FindRoute(channel.peer)) {
        channel.unreachableCount = 0;
        return false;
    }
    return ++channel.unreachableCount >= kMaxUnreachableCount || !BLOCK_HasFreeTwentieth();
}

bool IsAbandoned(Channel& channel) {
    if (!HasReached(VOS_Seconds(), channel.nextIdleCheck)) return false;
    channel.nextIdleCheck = VOS_Seconds() + kIdleCheckInterval;
    const Seconds silence = channel.Silence();
    if (silence < kPeerSilentAfter) return false;
    if (channel.phase == Phase::kOpening || HasDeviceLeft(channel)) return true;
    const bool isInUse = channel.phase == Phase::kOpen && channel.peerPhase != PeerPhase::kFinished;
    return silence >= (isInUse ? kIdleLimit : kIdleWithoutSessionLimit);
}

// Whether a segment that was already known of at the last tick is lost, and not just queued behind its predecessors.
bool TakeOverdueGap(ReceiveSide& receive) {
    const bool hasStalled = std::exchange(receive.contiguousAtLastTick, receive.contiguous) == receive.contiguous;
    const PacketNo knownEnd = std::exchange(receive.peerMaxAtLastTick, receive.peerMax);
    // A peer that has sent nothing announces one segment all the same. If there is one, the peer's timer repeats it.
    if (receive.stored == 0 && receive.peerMax == 1) return false;
    return Distance(receive.contiguous, knownEnd) > 0 && (hasStalled || receive.outOfOrder > 0);
}

// A peer that has never answered may not know the channel at all, and then answers each RELEASE with one of its own,
// as it would answer a late segment of ours. Such an answer lacks its number, and the peer's channel may come after it,
// so a peer that gives its number to none of a few is not asked again. What counts is the RELEASEs that have left: a
// route that is down for a while sends none.
bool HasWaitedForAnswer(const Channel& channel) {
    return channel.remoteNo == kUnknownChannelNo && channel.unansweredReleases >= kUnansweredReleases;
}

bool HasPeerRestarted(const Channel& channel) {
    const uint32_t latest = LatestPeerStamp(channel);
    return latest != 0 && latest != channel.peerInstance;
}

// The word that the peer receives again may have been lost. Each question costs the peer a frame as well, and a peer
// that pauses is often short of memory, so one that still pauses is asked less and less often.
bool AskIfPeerReads(Channel& channel) {
    SendSide& send = channel.send;
    if (VOS_Millis() - send.lastAckRequest < send.ackRequests.gap) return false;
    RequestAck(channel);
    send.lastAckRequest = VOS_Millis();
    send.ackRequests.Lengthen();
    return true;
}

void Acknowledge(Channel& channel) {
    if (channel.peerPhase == PeerPhase::kConnected && !channel.send.peerReceiving && AskIfPeerReads(channel)) return;
    // A restarted peer answers any segment with a RELEASE, and a reader that only waits should not wait in vain.
    if (HasPeerRestarted(channel) || VOS_Millis() - channel.receive.lastAckSent >= kKeepaliveMillis) {
        return SendAck(channel);
    }
    SendPacedAck(channel);
}

void Maintain(Channel& channel, const DestinationSnapshot& route) {
    if (channel.phase == Phase::kReleasing) return SendRelease(channel);
    UpdateReceiveState(channel);
    Acknowledge(channel);
    if (TakeOverdueGap(channel.receive)) RepeatNack(channel);
    ResendOverdue(channel, route);

    // A window that closed for want of memory may have nothing in flight whose acknowledgement would open it.
    const bool wasBlocked = channel.IsWriteBlocked();
    ReopenWindowIfRoom(channel);
    TellIfWritable(channel, wasBlocked);
}

}  // namespace

void EEAP_OnChannelTimer(Channel& channel) {
    const LockGuard guard(StreamLock());
    Trace(channel, "timerExpiry.[%u]\r\n", VOS_Ticks());
    if (IsDrained(channel)) return EndChannel(channel, StreamEnd::kComplete);
    if (IsAbandoned(channel)) {
        GiveUp(channel);
        return DeleteChannel(channel);
    }
    if (channel.phase == Phase::kReleasing &&
        (HasWaitedForAnswer(channel) || IsRemoteNoReused(channel) || HasPeerRestarted(channel))) {
        return DeleteChannel(channel);
    }
    const auto route = FindRoute(channel.peer);
    if (route && route->reachable) Maintain(channel, *route);
}

}  // namespace orx::eeap
