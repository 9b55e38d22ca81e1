// QCOMM: datagram and stream sockets for modules that have no thread of their own. Sends go out at once; what is
// received comes back as messages, from a pool of workers.
//
// For the dispatcher, except that any thread may close. Failures write an assert line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "mid.h"
#include "platform/address.h"
#include "platform/socket.h"
#include "vos/os_root.h"

namespace orx {

// As the peer port of a datagram socket: asks for IPv6, which is refused unless the network has nothing else.
inline constexpr uint16_t kQcommIpv6Port = 0xFFFF;
// Longer datagrams are dropped.
inline constexpr size_t kQcommReceiveBytes = 1500;

// Names one socket, and no other of this run.
struct QcommSlot {
    uint32_t index = 0;
    uint32_t serial = 0;

    bool operator==(const QcommSlot&) const = default;
};

// After the events 1 to 3 the slot is closed.
enum class QcommEvent : uint8_t {
    kReady = 0,          // opened; a stream reports it again when it has connected
    kReceiveFailed = 1,  // also a stream that could not connect, or that the peer closed
    kSendFailed = 2,
    kLifetimeOver = 3,  // 30 s after the open; never for the datagram sockets of NATT and EEPP
    kData = 4,          // a datagram may be empty
};

// The body of every message from kMidQcomm to an owner; the bytes of kData lie behind it. One may still be queued
// when the owner closes, so the owner compares `slot` with the one it holds.
struct QCOMM_EVENT {
    QcommSlot slot{};
    uint32_t ownerKey = 0;
    MID owner = MAX_MID_NUM;
    QcommEvent event = QcommEvent::kReady;
    platform::Endpoint peer{};  // a datagram's sender; otherwise the peer given at the open

    // For an IPv6 sender, the address embedded in its last 32 bits.
    platform::Ipv4Address PeerIpv4() const {
        return peer.family == platform::Family::kIpv4 ? peer.ipv4 : platform::EmbeddedIpv4(peer.ipv6);
    }
};

bool QCOMM_Init(int phase);
bool QCOMM_OnMessage(MsgPtr& message);

// Opens a socket on a port of the system's choice, starts receiving and posts kReady. A stream connects to the peer.
// On an IPv6-only network the socket is IPv6, but NATT's must ask for that. The same owner, key and family get the
// same slot again until it is freed, 3 s after its close; a closing slot drops what is sent on it.
std::optional<QcommSlot> QCOMM_OpenSocket(platform::SocketKind kind, uint32_t ownerKey, MID owner,
                                          platform::Ipv4Address peerAddress = 0, uint16_t peerPort = 0);

// A datagram that the system refuses counts as sent, like one lost on the way; an IPv6 slot maps the address. A
// stream ignores the address and sends everything, or else reports kSendFailed.
bool QCOMM_SendTo(QcommSlot id, platform::Ipv4Address address, uint16_t port, ByteView data);
// For IPv6 datagram slots. True when the system took it.
bool QCOMM_SendToIpv6(QcommSlot id, const platform::Ipv6Address& address, uint16_t port, ByteView data);
// One or the other, by the endpoint's family.
inline bool QCOMM_SendToEndpoint(QcommSlot slot, const platform::Endpoint& to, ByteView data) {
    return to.family == platform::Family::kIpv4 ? QCOMM_SendTo(slot, to.ipv4, to.port, data)
                                                : QCOMM_SendToIpv6(slot, to.ipv6, to.port, data);
}

// Whether the slot is still there and not closing: an owner may miss the event with which it ended.
bool QCOMM_IsOpen(QcommSlot id);

// Multicast datagrams leave through the interface that holds this address. On failure see LastSocketError.
bool QCOMM_SetMulticastInterface(QcommSlot id, platform::Ipv4Address localAddress);

// Closes the socket. Closing it again, or after an event that closed it, is harmless until the slot is freed.
bool QCOMM_CloseSocket(MID owner, uint32_t ownerKey, QcommSlot id);

// Closes the slot but hands its datagram socket to the caller, with no receive pending on it, and frees the owner's
// key for a new open at once. The result is not open on failure.
platform::Socket QCOMM_TakeSocket(MID owner, uint32_t ownerKey, QcommSlot id);

// Slots in use, closing ones included. Any thread.
uint32_t QCOMM_CountSlots();

}  // namespace orx
