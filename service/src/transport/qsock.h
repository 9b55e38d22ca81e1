// QSOCK: HTTPC's TLS client sessions to the cloud's servers, each over a plain QTCP connection.
//
// Everything here is for the dispatcher. A server is accepted when it presents the pinned certificate, or one that
// the installation's authorities vouch for and that is named under the cloud's domain.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.h"
#include "platform/address.h"
#include "vos/os_root.h"

namespace orx {

inline constexpr uint32_t kQsockSessionCapacity = 32;

// Names one session, and no other of this run.
struct QsockSession {
    uint32_t index = 0;
    uint32_t serial = 0;

    bool operator==(const QsockSession&) const = default;
};

// A session that its owner does not close ends with exactly one of the events 1 to 5.
enum class QsockEvent : uint8_t {
    kTlsUp = 0,
    kTransportFailed = 1,
    kSendFailed = 2,
    kTimeout = 3,   // 15 s of silence during the handshake, or 90 s after it
    kClosed = 4,    // by the server
    kTlsError = 5,  // also a rejected server
    kData = 6,
};

// The body of every message from kMidQsock to HTTPC; the bytes of kData lie behind it. One may still be queued when
// the owner closes, so the owner compares `session` with the one it holds.
struct QSOCK_EVENT {
    QsockEvent event = QsockEvent::kTlsUp;
    uint32_t ownerKey = 0;
    QsockSession session{};
};

bool QSOCK_Init(int phase);
bool QSOCK_OnMessage(MsgPtr& message);

// No result, after an assert line, when all sessions are in use or no connection can be started.
std::optional<QsockSession> QSOCK_Open(uint32_t ownerKey, platform::Ipv4Address address, uint16_t port);

// Copies the data, of any length. False when the session is not up.
bool QSOCK_Send(QsockSession id, ByteView data);

// Ends the session without an event. False, and harmless, when it has already ended.
bool QSOCK_Close(QsockSession id, uint32_t ownerKey);

}  // namespace orx
