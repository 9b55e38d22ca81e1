// What a fuzzed node has in place of QTCP, QUDT, QCOMM and QSOCK: their functions, defined over memory, so that a run
// has one thread and repeats exactly. The linker takes these and leaves the real ones in their archive.
#pragma once

#include <deque>
#include <map>

#include "frame.h"
#include "support/wire.h"
#include "transport/owner.h"
#include "transport/qcomm.h"

namespace orx::fuzz {

using test::Bytes;

// The far end of one connection, listener or socket of the node's.
struct Wire {
    enum class Kind : uint8_t { kListener, kStream, kDatagram };
    enum class State : uint8_t { kConnecting, kUp, kEnded };

    TransportLink link;  // its transport is any of the four
    Kind kind = Kind::kStream;
    State state = State::kConnecting;
    platform::Endpoint peer{};  // of a datagram socket: where it last sent to

    bool reconnects = false;
    bool paused = false;   // the node does not read
    bool stalled = false;  // the far end does not read
    bool wantsToSend = false;
    Bytes unread{};
    Bytes lastSent{};
    std::map<FRAME_CLASS, Bytes> lastFrames{};

    // A listener accepts a connection; a stream that is connecting comes up.
    void Connect();
    // Connects first, if need be.
    void Deliver(ByteView bytes);
    void DeliverDatagram(const platform::Endpoint& from, ByteView datagram) const;
    void End(bool orderly);
};

// All of this run's, oldest first.
extern std::deque<Wire> wires;

// Runs the dispatcher, and moves what waits in either direction, until nothing is left to do.
void Settle();

}  // namespace orx::fuzz
