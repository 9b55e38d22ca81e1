// The values that pass through the UDT socket API.
#pragma once

#include <cstdint>
#include <variant>

namespace orx::udt {

// A positive socket id.
using UDTSOCKET = int32_t;
inline constexpr UDTSOCKET kInvalidSocket = -1;

enum SocketState : uint8_t {
    UDT_STATE_INIT = 1,
    UDT_STATE_OPENED = 2,  // bound; also while a non-blocking connect runs and after a connect has failed
    UDT_STATE_LISTENING = 3,
    UDT_STATE_CONNECTING = 4,
    UDT_STATE_CONNECTED = 5,
    UDT_STATE_BROKEN = 6,
    UDT_STATE_CLOSED = 8,
    UDT_STATE_NONEXIST = 9,
};

// An accepted socket inherits its listener's options.
enum Option : uint8_t {
    OPT_MSS = 0,                 // bytes; before binding
    OPT_SEND_BLOCKING = 1,       // bool
    OPT_RECV_BLOCKING = 2,       // bool; governs accept and connect too
    OPT_CONGESTION_FACTORY = 3,  // the socket keeps a clone; before connecting
    OPT_FLOW_WINDOW = 4,         // packets; before connecting
    OPT_SEND_BUFFER = 5,         // bytes; before binding
    OPT_RECV_BUFFER = 6,         // bytes; before binding
    OPT_LINGER = 7,              // Linger
    OPT_UDP_SEND_BUFFER = 8,     // bytes; before binding
    OPT_UDP_RECV_BUFFER = 9,     // bytes; before binding
    OPT_RENDEZVOUS = 12,         // bool; before connecting
    OPT_SEND_TIMEOUT = 13,       // milliseconds, negative for none
    OPT_RECV_TIMEOUT = 14,       // milliseconds, negative for none
    OPT_REUSE_ADDRESS = 15,      // bool; before binding
    OPT_MAX_BANDWIDTH = 16,      // bytes per second, not positive for no limit
};

struct Linger {
    bool on = false;
    uint16_t seconds = 180;
};

class CCCVirtualFactory;
using OptionValue = std::variant<int64_t, Linger, const CCCVirtualFactory*>;

enum class SendMode : uint8_t {
    kStream,
    kSecondStream,  // one unsequenced datagram, which may be lost
};

struct RecvFlags {
    bool secondStream = false;  // the bytes are one datagram of the second stream
    bool drained = false;       // nothing is left: the socket is no longer readable
};

// What getlasterror_code answers: major code * 1000 + minor code.
enum ErrorCode : int16_t {
    kErrorUnknown = -1000,
    kSuccess = 0,
    kErrorSetup = 1000,
    kErrorConnectTimeout = 1001,
    kErrorRejected = 1002,
    kErrorUdpSocket = 1003,
    kErrorSecurity = 1004,
    kErrorBroken = 2001,
    kErrorNotConnected = 2002,
    kErrorNoThread = 3001,
    kErrorNoMemory = 3002,
    kErrorUnsupported = 5000,
    kErrorBound = 5001,
    kErrorConnected = 5002,
    kErrorBadParameter = 5003,
    kErrorInvalidSocket = 5004,
    kErrorUnbound = 5005,
    kErrorNotListening = 5006,
    kErrorRendezvousListen = 5007,
    kErrorRendezvousUnbound = 5008,
    kErrorPortHasListener = 5011,
    kErrorNoRoom = 6001,
    kErrorNoData = 6002,
    kErrorRecvTimeout = 6003,
    kErrorPeer = 7000,
};

}  // namespace orx::udt
