// EEAP: reliable, ordered byte streams between two nodes of the overlay.
//
// A channel cuts its stream into numbered segments and keeps each one until the reader at the other end has consumed
// it. A channel belongs to one session of its owner (QPROXY) from the opening until the owner disconnects or is told
// of the release. Every function takes the stream lock, may be called from any thread unless it says otherwise, and
// never calls the owner back before it returns. A call that names a channel which is not the session's is refused
// with an assert line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "bytes.h"
#include "platform/address.h"
#include "qvrp_addr.h"
#include "vos/os_int.h"
#include "vos/os_root.h"

namespace orx {

using ChannelIndex = uint32_t;
using SessionIndex = uint32_t;

enum class StreamEnd : uint8_t {
    kComplete,  // the writer closed, and the reader gets everything that was written
    kCut,       // anything else
};

// How EEAP reaches its owner: on the dispatcher, under the stream lock. The owner may call EEAP from there.
struct ChannelOwner {
    // A peer has opened a channel. Returns the session that takes it; no result refuses.
    std::optional<SessionIndex> (*onRemoteConnect)(ChannelIndex channel, ByteView request, QvrpAddr peer) = nullptr;
    // The channel takes data, for the first time or again.
    void (*onWritable)(SessionIndex session) = nullptr;
    // Data waits to be read.
    void (*onData)(SessionIndex session) = nullptr;
    // The channel is gone. A complete stream has been read to its end by then.
    void (*onReleased)(SessionIndex session, StreamEnd end) = nullptr;
};
// During start-up, after the create phase.
void EEAP_SetOwner(const ChannelOwner& owner);

// The one lock of the channels and of those sessions that other threads reach. Exists from kPhaseModules on.
LOCK_NO StreamLock();

enum class ConnectError : int16_t {
    kNotRunning = -101,
    kNoHomeNode = -102,
    kNoData = -103,
    kNoFreeChannel = -104,
    kHomeNodeUnknown = -106,
    kNoMemory = -107,
    kNoTimer = -109,
    kHomeNodeNotHeard = -110,
};

// Opens a channel for a connection to `target`, whose owner at the other end is given `request`. The other end is the
// home node, or this node itself for a host of a local domain. Dispatcher.
std::variant<ChannelIndex, ConnectError> EEAP_Connect(SessionIndex session, ByteView request,
                                                      platform::Ipv4Address target);

// Returns how many bytes it took. The caller keeps the rest and offers it again after onWritable. Once the peer has
// closed, everything is taken and dropped.
size_t EEAP_Write(ChannelIndex channel, SessionIndex session, ByteView bytes);
bool EEAP_IsWriteBlocked(ChannelIndex channel, SessionIndex session);

// The next bytes of the stream, in place; empty when there are none for now. They stay until EEAP_Consume takes
// `count` of them away. For the dispatcher, which uses them before its next call.
ByteView EEAP_Read(ChannelIndex channel, SessionIndex session);
void EEAP_Consume(ChannelIndex channel, SessionIndex session, size_t count);

// Moves as many bytes as there are and as fit into `buffer`, and returns their number.
size_t EEAP_ReadCopy(ChannelIndex channel, SessionIndex session, MutableBytes buffer);

// The session will read no more: what has arrived and what is yet to arrive is dropped. Writing goes on.
void EEAP_FlushReceive(ChannelIndex channel, SessionIndex session);

// The session lets go of the channel. After a complete stream, the channel stays until the peer has read all of it.
void EEAP_Disconnect(ChannelIndex channel, SessionIndex session, StreamEnd end);

uint32_t EEAP_CountChannels();

// The trace switch, off when a run begins. While it is on, channels that have moved 10000 segments log every event.
void EEAP_SetTrace(bool on);

bool EEAP_Init(int phase);
bool EEAP_OnMessage(MsgPtr& message);

}  // namespace orx
