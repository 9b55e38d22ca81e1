// What the sources of EEAP share. Everything here is used under the stream lock.
//
// A channel ends in one of two ways. The end that closes waits until the peer has consumed all of its data, and then
// sends a RELEASE that names its last segment; a stream that was cut names a segment that never existed. The peer
// tells the two apart by what it has received, and confirms with a RELEASE of its own. Until that arrives the RELEASE
// is repeated, only a few times if the peer has never answered. A peer need not confirm, and may take any RELEASE
// for the end of whichever channel now has that number, so none is repeated or confirmed once the number may have
// passed on.
//
// Only EEAP's own message and timer handlers delete channels, never a call of the owner's. A function that may delete
// one says so, and its caller does not touch the channel afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "capacity.h"
#include "common/keyed_set.h"
#include "overlay/qvrp.h"
#include "tunnel/eeap.h"
#include "tunnel/eeap/segment.h"
#include "tunnel/eeap/segment_ring.h"
#include "vos/cb_table.h"

namespace orx::eeap {

// A channel that has moved more segments than this is a bulk transfer.
inline constexpr uint64_t kBulkSegments = 10000;
// A receiver acknowledges at the latest when it has consumed this many segments.
inline constexpr int kAckEverySegments = 80;
// A sender gives up when it has sent one segment this often.
inline constexpr uint8_t kMaxSendTimes = 250;
// No node gives up a channel whose peer it has heard more recently than this.
inline constexpr Seconds kPeerSilentAfter = 60;
inline constexpr Seconds kIdleCheckInterval = 10;

// How long to wait before asking the peer again about what it has not answered: not long at first, then twice as long
// each time, up to a few seconds.
struct BackOff {
    static constexpr Millis kFirstGap = 500;
    static constexpr Millis kLongestGap = 8000;

    Millis gap = kFirstGap;

    void Lengthen() { gap = std::min(2 * gap, kLongestGap); }
    void Reset() { gap = kFirstGap; }
};

struct SentSegment {
    KeptFrame frame;
    uint16_t length = 0;
    uint8_t sendTimes = 0;
    bool peerHasIt = false;  // received out of order, as a NACK has shown
};

struct SendSide {
    SegmentRing<SentSegment> ring;  // its head is the oldest segment that is not acknowledged
    uint64_t pushed = 0;
    Millis lastSend = VOS_Millis();
    uint16_t window = 0;  // in segments; 0 until first needed
    bool windowOpen = true;
    bool peerReceiving = false;  // not before the peer's first segment has said so
    bool heldUpInBulk = false;
    Millis lastAckRequest = VOS_Millis();
    BackOff ackRequests;  // while the peer's reader pauses

    PacketNo Forward() const { return static_cast<PacketNo>(pushed); }
    PacketNo HighestSent() const { return pushed == 0 ? 0 : Step(Forward(), -1); }
    int InFlight() const { return Distance(ring.Head(), Forward()); }
    bool IsBlocked() const { return !windowOpen || !peerReceiving; }
    // The peer reads, so a pause that follows is asked about soon.
    void NotePeerReading() {
        lastAckRequest = VOS_Millis();
        ackRequests.Reset();
    }
};

struct ReceivedSegment {
    MsgPtr message;
    ByteView unread;
};

struct ReceiveSide {
    SegmentRing<ReceivedSegment> ring;  // its head is the next segment to read
    uint64_t stored = 0;
    uint64_t read = 0;
    PacketNo contiguous = 0;  // the first segment that has not arrived
    PacketNo peerMax = 0;     // one past the highest that the peer says it has sent
    uint16_t outOfOrder = 0;
    uint8_t lastSendTimes = 0;  // of the latest DATA segment
    bool working = true;        // false while the peer is asked to hold back
    bool flushed = false;

    PacketNo lastAcked = 0xFFFF;
    std::optional<PacketNo> ackWantedAt;  // the peer wants to hear when the head gets here
    Millis lastAckSent = VOS_Millis();
    Millis lastNack = VOS_Millis();
    BackOff nackRepeats;  // while nothing arrives
    uint64_t storedAtLastNack = 0;
    PacketNo contiguousAtLastTick = 0;
    PacketNo peerMaxAtLastTick = 0;

    int Readable() const { return Distance(ring.Head(), contiguous); }
    int ConsumedSinceAck() const { return Distance(lastAcked, ring.Head()) - 1; }
};

enum class Phase : uint8_t {
    kOpening,    // a passive end that waits for the connect request
    kOpen,       // the only phase with a session
    kClosing,    // the session has left; the peer has yet to consume some of its data
    kReleasing,  // the peer has yet to confirm the RELEASE
};

enum class PeerPhase : uint8_t {
    kConnected,
    kClosing,   // it reads no more, and the end of its stream is still on the way
    kFinished,  // it is gone, and all of its stream has arrived
};

struct EEAP_CHANNEL_CB : CbRecord {
    QvrpAddr peer = 0;
    uint32_t peerInstance = 0;
    ChannelNo localNo = kUnknownChannelNo;
    ChannelNo remoteNo = kUnknownChannelNo;
    SessionIndex session = 0;
    bool activeOpener = false;
    Phase phase = Phase::kOpening;
    PeerPhase peerPhase = PeerPhase::kConnected;
    StreamEnd ownEnd = StreamEnd::kCut;  // what this end's RELEASE says
    uint8_t unansweredReleases = 0;      // RELEASEs sent while the peer's number was unknown

    Seconds lastActivity = VOS_Seconds();
    Seconds nextIdleCheck = lastActivity + kIdleCheckInterval;
    uint8_t unreachableCount = 0;

    SendSide send;
    ReceiveSide receive;

    Seconds Silence() const { return VOS_Seconds() - lastActivity; }
    bool IsWriteBlocked() const { return peerPhase == PeerPhase::kConnected && send.IsBlocked(); }
};
using Channel = EEAP_CHANNEL_CB;

// A channel number means something only together with the peer.
struct NumberKey {
    NumberKey(QvrpAddr peerInEitherRole, ChannelNo channelNo)
        : peer(QVRP_NormalizeAddress(peerInEitherRole)), number(channelNo) {}

    QvrpAddr peer;
    uint32_t number;
};

void EEAP_OnChannelTimer(Channel& channel);

struct State {
    LOCK_NO lock = LOCK_NO::kNone;
    ChannelOwner owner;
    CbTable<Channel, BlockClass::k256> channels{kMidEeap, kChannelCapacity, "EEAP CHANNEL CB", EEAP_OnChannelTimer};
    KeyedSet<NumberKey, ChannelIndex> byLocalNo;
    KeyedSet<NumberKey, ChannelIndex> byRemoteNo;
    ChannelNo nextLocalNo = 0;
    KeyedSet<NumberKey, Millis> recentReleases;
    bool tracing = false;
    uint32_t secondsRun = 0;
};
extern PerRun<State> state;

// EEAP's message to itself, with a ChannelIndex: the owner is through with a finished peer's data.
inline constexpr uint16_t kDrainedMessageType = 1;

// channel_table.cpp

// With a local number and a running timer.
std::variant<Channel*, ConnectError> NewChannel(QvrpAddr peer, uint32_t peerInstance, bool activeOpener);
void DeleteChannel(Channel& channel, Where where = {});
bool SetRemoteNo(Channel& channel, ChannelNo number);
Channel* FindByLocalNo(QvrpAddr peer, ChannelNo number);
Channel* FindByRemoteNo(QvrpAddr peer, ChannelNo number);
// Whether the peer has since given its number for this channel to another one.
bool IsRemoteNoReused(const Channel& channel);
// The peer's session timestamp as the overlay last heard it; 0 when it has not. It may lag behind the channel's.
uint32_t LatestPeerStamp(const Channel& channel);
// Null after an assert line.
Channel* FindOwned(ChannelIndex index, SessionIndex session, Where where = {});
// What QVRP knows of the way to `peer`. This node can always reach itself.
std::optional<DestinationSnapshot> FindRoute(QvrpAddr peer);

// control_segments.cpp

// A frame with `data` in place and its headers still to be written. Null after an assert line.
MsgPtr AllocSegment(ByteView data = {});
// A header that tells the channel's state and acknowledges what has been consumed, which is noted as done.
EEAP_HEADER NextHeader(Channel& channel, PacketNo forward);
// Completes a frame of this channel whose data is in place.
void SealFrame(const Channel& channel, MSG& message, FRAME_CLASS frameClass, const EEAP_HEADER& header);
void SendAck(Channel& channel);
// Only when there is something new to say, and not too often.
void SendPacedAck(Channel& channel);
// An ACK that asks the peer for one now, and for another when it has consumed all that was sent.
void RequestAck(Channel& channel);
// Lists the segments that are known to be missing, not too often.
void SendNack(Channel& channel);
// The same, for the timer, which repeats a NACK less and less often while nothing arrives.
void RepeatNack(Channel& channel);
// These two send at most one RELEASE a second for one of the peer's channels, or for one of ours that it has not
// answered.
void SendRelease(Channel& channel);
void SendReleaseReply(const Segment& segment);
void ForgetOldReleases();

// sending.cpp

// Appends one DATA segment and sends it. False when memory is short.
bool Push(Channel& channel, ByteView data);
void ApplyAcknowledgement(Channel& channel, PacketNo consumed);
void OnNack(Channel& channel, ByteView missing);
// Sends the oldest overdue segment again, or gives the stream up.
void ResendOverdue(Channel& channel, const DestinationSnapshot& route);

// window.cpp

void CloseWindow(Channel& channel);
void CloseWindowIfFull(Channel& channel);
void ReopenWindowIfRoom(Channel& channel);
// Tells the session when the channel was blocked and no longer is.
void TellIfWritable(const Channel& channel, bool wasBlocked);
// Whether the window is narrower than the step in which the peer acknowledges unasked.
bool IsWindowNarrowed();

// receiving.cpp

bool EEAP_OnSegment(MsgPtr& message);

// delivery.cpp

// Keeps the message if the segment is new and fits.
bool Store(Channel& channel, const Segment& segment, MsgPtr& message);
// Takes `count` bytes off the oldest segment.
void Consume(Channel& channel, size_t count);
// Drops everything that the peer has sent so far, as if it had been read.
void Flush(Channel& channel);
void AcknowledgeIfAwaited(Channel& channel);
// Asks the peer to hold back while memory is short, and to go on afterwards.
void UpdateReceiveState(Channel& channel);

// lifecycle.cpp

// Hands the connect request to the owner. False when it refuses.
bool OpenPassively(Channel& channel);
// Drops what is in flight and starts telling the peer that the channel has ended.
void Release(Channel& channel, StreamEnd end);
// Tells both the session and the peer that the stream is cut.
void GiveUp(Channel& channel);
// Tells the session, if there is one, and deletes the channel.
void EndChannel(Channel& channel, StreamEnd end, Where where = {});
// These may delete the channel.
void OnPeerRelease(Channel& channel, const Segment& release);
void OnPeerFinished(Channel& channel);
// Has the dispatcher end a channel whose finished peer has left nothing more to read.
void EndSoonIfDrained(const Channel& channel);
bool IsDrained(const Channel& channel);

// diagnostics.cpp

void Trace(const Channel& channel, const char* format, ...) ORX_PRINTF(2, 3);
void ReportMalformed(ByteView frame);
void ReportMemoryPressure();
void ReportStatistics();

}  // namespace orx::eeap
