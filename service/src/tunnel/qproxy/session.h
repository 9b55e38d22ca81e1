// What the sources of QPROXY share.
//
// A device's sessions belong to the dispatcher, like the stack. QTCP's worker also reaches those of the home side, so
// they are used under the stream lock, and so is every change to the table.
#pragma once

#include <atomic>
#include <optional>
#include <variant>
#include <vector>

#include "common/keyed_set.h"
#include "transport/owner.h"
#include "tunnel/local_access.h"
#include "tunnel/qproxy.h"
#include "vos/cb_table.h"
#include "vos/os_message.h"

struct tcp_pcb;

namespace orx::qproxy {

// A connection that has not come up within this time is given up.
inline constexpr Millis kSetUpLimitMillis = 60000;

enum class HostPhase : uint8_t {
    kHandshake,
    kConnected,
    kFinSent,
    kFinAcknowledged,  // only the host's own FIN is outstanding
    kReset,            // the session stays a moment, so that the stack can answer packets that crossed the reset
    kGone,
};

// The connection between the host's application and the stack.
struct DeviceSide {
    HostPhase phase = HostPhase::kHandshake;
    tcp_pcb* pcb = nullptr;
    // From the host, and not yet taken by the channel. The stack's receive window bounds it.
    std::vector<uint8_t> pending;
    std::optional<StreamEnd> hostEnd;        // the host will send no more
    StreamEnd channelEnd = StreamEnd::kCut;  // once the session is without its channel
    uint64_t undeliverableBytes = 0;         // what the host has sent since then
    size_t unacknowledgedBytes = 0;          // at most; the stack also acknowledges along with data
    bool ackMessageQueued = false;
};

// The connection between the home node and the target.
struct HomeSide {
    std::optional<TransportLink> link;  // gone once the session has ended
    bool connected = false;
    bool heldUp = false;  // QTCP holds bytes that the channel has not taken
};

struct QPROXY_CB : CbRecord {
    ConnectionKey key;
    std::optional<ChannelIndex> channel;
    Millis stamp = VOS_Millis();  // when the present phase began
    std::variant<HomeSide, DeviceSide> side;

    bool IsDeviceSide() const { return std::holds_alternative<DeviceSide>(side); }
    DeviceSide& Device() { return std::get<DeviceSide>(side); }
    HomeSide& Home() { return std::get<HomeSide>(side); }
    Millis Age() const { return VOS_Millis() - stamp; }
};
using Session = QPROXY_CB;

void OnSessionTimer(Session& session);

struct State {
    CbTable<Session, BlockClass::k256> sessions{kMidQproxy, kSessionSlots, "QPROXY CB", OnSessionTimer};
    KeyedSet<ConnectionKey, SessionIndex> natTable;
    KeyedSet<SessionIndex, NoValue> waitingForStackMemory;  // longest waiting first
    LocalAccessGate localAccess{kMidQproxy, "qproxy"};
    bool listening = false;
    std::atomic<uint64_t> bytesFromTargets = 0;
    std::atomic<uint64_t> bytesToTargets = 0;  // counted only while this node is a home proxy
};
extern PerRun<State> state;

// QPROXY's message to itself, with a SessionIndex: a home-side session has ended and can be freed.
inline constexpr uint16_t kSessionEndedMessageType = 102;
// Likewise: the packets that were waiting when a device's session held its ACK back have been handled.
inline constexpr uint16_t kAckDueMessageType = 103;

// session_table.cpp

// With its timer running. Null after an assert line.
Session* QPROXY_CreateSession(const ConnectionKey& key, bool fromAdapter);
void QPROXY_FreeSession(Session& session);
// Null unless the index names a device's session.
Session* FindDeviceSession(SessionIndex index);
// Lets go of the channel, if the session has one.
void Disconnect(Session& session, StreamEnd end);

// host_acks.cpp

// From the stack's receive callback: hastens or holds back the acknowledgement of a segment of this length.
void TimeAck(Session& session, size_t segmentBytes);
void SendHeldAck(SessionIndex index);

// device_side.cpp

bool QPROXY_ListenTcp();
// Does whatever has become possible, up to freeing the session. Not from inside a callback of a live pcb.
void AdvanceDeviceSession(Session& session);

// device_relay.cpp

// Forwards bytes from the host, or keeps them until the channel takes them. Throws when it can do neither.
void TakeFromHost(Session& session, ByteView bytes);
void ForwardPending(Session& session);
// Moves what the channel has into the stack, as far as the host is ready for it.
void QPROXY_SendToPcb(Session& session);
void ServeSessionsWaitingForMemory();

// home_side.cpp

std::optional<SessionIndex> QPROXY_OnRemoteConnect(ChannelIndex channel, ByteView request, QvrpAddr peer);
// Lets go of both the channel and the target's connection. Any thread.
void EndHomeSession(Session& session, StreamEnd end);
void OnHomeSessionTimer(Session& session);
void FreeIfEnded(SessionIndex index);
void RegisterWithQtcp();

}  // namespace orx::qproxy
