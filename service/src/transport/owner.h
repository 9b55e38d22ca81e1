// The contract between the connection transports (QTCP, QUDT) and the modules that own their connections.
//
// Sending is pulled: an owner only says that it has data, and the transport asks for it when the socket has room.
// A transport holds no lock of its own while it calls an owner, and an owner may call the transport from there and
// under its own lock. Calls and messages can still arrive for a connection that the owner has just let go, so it
// compares the link they carry with the one it holds. Nothing is called for a new connection, the listening and
// connecting reports aside, before the dispatcher has returned from the handler that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "bytes.h"
#include "mid.h"
#include "platform/address.h"
#include "platform/socket.h"
#include "udt/types.h"

namespace orx {

// The owner's own key for a connection.
using AppId = uint32_t;

// Names one connection for its whole life, reconnections included, and no other connection of this run.
struct TransportLink {
    MID transport = MAX_MID_NUM;  // kMidQtcp or kMidQudt
    MID owner = MAX_MID_NUM;
    AppId appId = 0;
    uint32_t index = 0;
    uint32_t serial = 0;

    bool operator==(const TransportLink&) const = default;
};

// As a message: the status is its Type, and the body is the TransportLink.
enum class TransportStatus : uint16_t {
    kListening = 0,
    kConnecting = 1,  // QUDT only
    kConnected = 3,   // under TLS, after the handshake
    kFailed = 4,      // an error or a time-out
    kClosed = 5,      // by the peer, after all its bytes were taken; or the owner refused the stream
};

// The other two message types. The body of the first is a TransportAccept; that of the second is the TransportLink,
// with the received bytes behind it.
inline constexpr uint16_t kTransportAcceptType = 2;
inline constexpr uint16_t kTransportDataType = 6;

// The most that an owner is given at once: QVTP a frame's worth, the others a segment's.
inline constexpr size_t kFrameChunkBytes = 1360;
inline constexpr size_t kSegmentChunkBytes = 1316;
// The size of the buffer that a pull is given.
inline constexpr size_t kPullBufferBytes = 1500;

// Owns one socket of the UDT transport and closes it.
class UdtSocket {
public:
    UdtSocket() = default;
    explicit UdtSocket(udt::UDTSOCKET id) : id_(id) {}
    UdtSocket(UdtSocket&& other) noexcept : id_(std::exchange(other.id_, udt::kInvalidSocket)) {}
    UdtSocket& operator=(UdtSocket&& other) noexcept {
        std::swap(id_, other.id_);
        return *this;
    }
    ~UdtSocket();

    bool IsOpen() const { return id_ != udt::kInvalidSocket; }
    udt::UDTSOCKET Id() const { return id_; }

private:
    udt::UDTSOCKET id_ = udt::kInvalidSocket;
};

// A connection that a listener has accepted. Unless it is adopted, it is closed with the message.
struct TransportAccept {
    TransportLink listener{};
    platform::Ipv4Address peerAddress = 0;  // QTCP leaves the address and the port 0
    uint16_t peerPort = 0;
    platform::Socket tcpSocket{};
    UdtSocket udtSocket{};
};

// How the transports reach one owner. Only `pull` is required. Called on the transport's thread unless said otherwise.
struct TransportOwner {
    // Writes the next bytes to send (QVTP: one frame) and returns their number, 0 when there are none for now. No
    // result fails the connection. Asked again and again until it has nothing.
    std::optional<size_t> (*pull)(const TransportLink& link, MutableBytes buffer) = nullptr;

    // Returns how many of the received bytes it took; no result ends the connection with kClosed. Taking fewer than
    // all holds up a plain TCP connection: the rest is offered again after QTCP_ResumeRecv, or within a second. Under
    // TLS and over UDT all must be taken. Without this function, and always for QVTP's plain TCP connections, the
    // bytes come as messages.
    std::optional<size_t> (*onData)(const TransportLink& link, ByteView bytes) = nullptr;

    // One datagram of UDT's second stream.
    void (*onDatagram)(const TransportLink& link, ByteView datagram) = nullptr;

    // Also called on the dispatcher. Without this function the reports come as messages. False when the owner had
    // no message block to act on the report: the end of a connection is then reported again later.
    bool (*onStatus)(const TransportLink& link, TransportStatus status) = nullptr;

    // Whether the owner still uses this connection; one that it has forgotten is closed. Asked once a second on the
    // dispatcher, and of QVTP also inside a notification to send. Never asked about a listener.
    bool (*isBound)(const TransportLink& link) = nullptr;

    // Whether a receive pause that has lasted a minute is still needed. Dispatcher.
    bool (*isWriteBlocked)(const TransportLink& link) = nullptr;
};

// Called by the owner in one of its init phases, before it makes a connection.
void TRANSPORT_SetOwner(MID mid, const TransportOwner& owner);

// For the transports.
const TransportOwner& TRANSPORT_GetOwner(MID mid);
// False when the report had to be queued and could not be.
bool TRANSPORT_ReportStatus(const TransportLink& link, TransportStatus status);
// The owner check: false after an assert line when `given` names the record of `actual` under another owner or key.
bool TRANSPORT_CheckOwner(const TransportLink& given, const TransportLink& actual);

}  // namespace orx
