// How channels open and how they end.
#include "common/node.h"
#include "overlay/dtct.h"
#include "tunnel/eeap/channel.h"
#include "tunnel/qdns.h"

namespace orx::eeap {
namespace {

constexpr Millis kReplyExpectedWithinMillis = 10000;

std::optional<ConnectError> CheckHomeNode(QvrpAddr home, uint32_t stamp) {
    if (!NODE_IsConfigured()) return ConnectError::kNotRunning;
    if (home == 0 || home == kHomeProxyAddress) return ConnectError::kNoHomeNode;
    if (stamp == 0) return ConnectError::kHomeNodeNotHeard;
    if (!FindRoute(home)) return ConnectError::kHomeNodeUnknown;
    return std::nullopt;
}

void Attach(Channel& channel, SessionIndex session) {
    channel.session = session;
    channel.phase = Phase::kOpen;
}

void Disconnect(Channel& channel, StreamEnd end) {
    Trace(channel, "disconnect.[%u]\r\n", VOS_Ticks());
    channel.phase = Phase::kClosing;
    Flush(channel);
    if (channel.peerPhase == PeerPhase::kFinished) return EndSoonIfDrained(channel);
    if (end == StreamEnd::kCut || channel.send.InFlight() == 0) return Release(channel, end);
    // The last few segments would otherwise wait for the peer's timer.
    RequestAck(channel);
}

bool NamesLastReceived(const ReceiveSide& receive, const Segment& release) {
    const PacketNo peerHighestSent = Step(release.wBackwardPN, 1);
    // A peer that has sent nothing also calls 0 its highest segment.
    if (receive.stored == 0 && peerHighestSent == 0) return true;
    return Step(peerHighestSent, 1) == receive.contiguous;
}

// A peer that no longer has the channel replies by echoing our own highest segment, which can happen to be the number
// with which it would have closed. A restarted device may echo its earlier timestamp as well.
bool MayBeReply(const Channel& channel, const Segment& release) {
    const SendSide& send = channel.send;
    const bool mayHaveLostChannel =
        channel.Silence() >= kPeerSilentAfter || LatestPeerStamp(channel) > channel.peerInstance;
    return mayHaveLostChannel && VOS_Millis() - channel.receive.lastAckSent < kReplyExpectedWithinMillis &&
           IsWithin(release.wBackwardPN, Step(send.ring.Head(), -1), Step(send.HighestSent(), 1));
}

bool ComesFromPeersChannel(const Channel& channel, const Segment& release) {
    return release.senderInstance == channel.peerInstance && release.wSenderNo != kUnknownChannelNo &&
           !MayBeReply(channel, release);
}

// Also a RELEASE that found the channel by the peer's number is confirmed with ours, so that the peer does not take the
// confirmation for the answer of a node that has no channel for it.
void ConfirmRelease(const Channel& channel, Segment release) {
    release.wReceiverNo = channel.localNo;
    SendReleaseReply(release);
}

// A peer that had no channel for ours when it answered gives no number. Its channel may come after all, as our connect
// request can arrive after the RELEASE, and the answer after the channel's; only a RELEASE that finds that channel ends
// it. So ours is repeated until the peer's channel confirms it, or, while the peer has given no number, until its
// tries are spent.
bool MayBeAnsweredLater(const Channel& channel, const Segment& release) {
    return channel.phase == Phase::kReleasing && release.wSenderNo == kUnknownChannelNo;
}

// A peer that tires of a paused reader may name its highest segment just as if it had closed.
bool HasPeerRunOutOfTries(const ReceiveSide& receive) {
    return receive.Readable() > 0 && receive.lastSendTimes > kMaxSendTimes / 2;
}

// So that the very next connection is addressed to the home node's new run.
void NoteHomeNodeRestart(const Channel& channel, const Segment& release) {
    const bool isFromHomeNode = !release.IsFromOpener() && channel.peer == REMOTE_NA_QVRP_ADDR;
    if (isFromHomeNode && release.senderInstance != channel.peerInstance && DTCT_GetHomeNodeStamp() != 0) {
        DTCT_SetHomeNodeStamp(release.senderInstance);
    }
}

}  // namespace

bool OpenPassively(Channel& channel) {
    const ByteView request = channel.receive.ring.Find(0)->unread;
    const std::optional<SessionIndex> session = state->owner.onRemoteConnect(channel.index, request, channel.peer);
    if (!session) return false;
    Attach(channel, *session);
    Consume(channel, request.size());
    SendAck(channel);
    return true;
}

void Release(Channel& channel, StreamEnd end) {
    channel.phase = Phase::kReleasing;
    channel.ownEnd = end;
    channel.send.ring.DropUpTo(channel.send.Forward());
    Flush(channel);
    SendRelease(channel);
}

void GiveUp(Channel& channel) {
    const bool hadSession = channel.phase == Phase::kOpen;
    Release(channel, channel.phase == Phase::kReleasing ? channel.ownEnd : StreamEnd::kCut);
    if (hadSession) state->owner.onReleased(channel.session, StreamEnd::kCut);
}

void EndChannel(Channel& channel, StreamEnd end, Where where) {
    const bool hadSession = channel.phase == Phase::kOpen;
    const SessionIndex session = channel.session;
    DeleteChannel(channel, where);
    if (hadSession) state->owner.onReleased(session, end);
}

void OnPeerRelease(Channel& channel, const Segment& release) {
    Trace(channel, "remote Relase.[%u]\r\n", VOS_Ticks());
    NoteHomeNodeRestart(channel, release);
    if (MayBeAnsweredLater(channel, release)) return;
    if (!ComesFromPeersChannel(channel, release)) return EndChannel(channel, StreamEnd::kCut);
    if (channel.phase != Phase::kReleasing && !IsRemoteNoReused(channel)) ConfirmRelease(channel, release);
    const ReceiveSide& receive = channel.receive;
    if (NamesLastReceived(receive, release) && !HasPeerRunOutOfTries(receive)) return OnPeerFinished(channel);
    EndChannel(channel, StreamEnd::kCut);
}

void OnPeerFinished(Channel& channel) {
    const bool wasBlocked = channel.IsWriteBlocked();
    channel.peerPhase = PeerPhase::kFinished;
    channel.send.ring.DropUpTo(channel.send.Forward());
    if (IsDrained(channel)) return EndChannel(channel, StreamEnd::kComplete);
    TellIfWritable(channel, wasBlocked);
}

bool IsDrained(const Channel& channel) {
    return channel.peerPhase == PeerPhase::kFinished && channel.receive.Readable() == 0;
}

void EndSoonIfDrained(const Channel& channel) {
    // Should the message be lost, the channel's timer does the same.
    if (IsDrained(channel)) MSG_Post(kMidEeap, kMidEeap, kDrainedMessageType, ChannelIndex{channel.index});
}

}  // namespace orx::eeap

namespace orx {

std::variant<ChannelIndex, ConnectError> EEAP_Connect(SessionIndex session, ByteView request,
                                                      platform::Ipv4Address target) {
    const bool isLocal = QDNS_MapLocalDomainIp(target).has_value();
    const QvrpAddr home = isLocal ? LOCAL_QVRP_ADDR_NA : REMOTE_NA_QVRP_ADDR;
    const uint32_t stamp = isLocal ? NODE_SessionTimestamp() : DTCT_GetHomeNodeStamp();
    if (const auto error = eeap::CheckHomeNode(home, stamp)) return *error;
    if (request.empty()) return ConnectError::kNoData;

    const LockGuard guard(StreamLock());
    const auto created = eeap::NewChannel(home, stamp, true);
    if (const auto* error = std::get_if<ConnectError>(&created)) return *error;
    eeap::Channel& channel = *std::get<eeap::Channel*>(created);
    if (!eeap::Push(channel, request)) {
        eeap::DeleteChannel(channel);
        return ConnectError::kNoMemory;
    }
    eeap::Attach(channel, session);
    return channel.index;
}

void EEAP_Disconnect(ChannelIndex channel, SessionIndex session, StreamEnd end) {
    const LockGuard guard(StreamLock());
    if (eeap::Channel* owned = eeap::FindOwned(channel, session)) eeap::Disconnect(*owned, end);
}

}  // namespace orx
