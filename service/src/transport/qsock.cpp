#include "transport/qsock.h"

#include <array>

#include "transport/qtcp_event.h"
#include "transport/tls.h"
#include "vos/os_int.h"
#include "vos/os_message.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

using Outcome = TlsRead::Outcome;

constexpr Seconds kHandshakeLimitSeconds = 15;
constexpr Seconds kSilenceLimitSeconds = 90;

struct QSOCK_SESSION {
    QsockSession id{};
    uint32_t ownerKey = 0;
    platform::Ipv4Address address = 0;
    uint16_t port = 0;
    TransportLink link{};
    bool secondAttemptMade = false;
    Seconds silentSeconds = 0;
    std::unique_ptr<TlsSession> tls{};  // null until connected

    bool IsUp() const { return tls && tls->IsUp(); }
};

struct State {
    // Guards the sessions, their engines included, between the dispatcher and the pulls of QTCP's worker.
    LOCK_NO lock = LOCK_NO::kNone;
    std::optional<TlsContext> context;
    std::array<std::optional<QSOCK_SESSION>, kQsockSessionCapacity> sessions;
    uint32_t cursor = 0;
    uint32_t lastSerial = 0;
};
PerRun<State> state;

QSOCK_SESSION* At(uint32_t index) {
    if (index >= kQsockSessionCapacity) return nullptr;
    std::optional<QSOCK_SESSION>& session = state->sessions[index];
    return session ? &*session : nullptr;
}

QSOCK_SESSION* Find(QsockSession id) {
    QSOCK_SESSION* session = At(id.index);
    return session != nullptr && session->id == id ? session : nullptr;
}

QSOCK_SESSION* Find(const TransportLink& link) {
    QSOCK_SESSION* session = At(link.appId);
    return session != nullptr && session->link == link ? session : nullptr;
}

std::optional<uint32_t> NextFreeIndex() {
    for (uint32_t tried = 0; tried < kQsockSessionCapacity; ++tried) {
        const uint32_t index = std::exchange(state->cursor, (state->cursor + 1) % kQsockSessionCapacity);
        if (At(index) == nullptr) return index;
    }
    return std::nullopt;
}

bool Notify(const QSOCK_SESSION& session, QsockEvent event, ByteView data = {}) {
    return MSG_Post(kMidQsock, kMidHttpc, kDefaultMessageType, QSOCK_EVENT{event, session.ownerKey, session.id}, data);
}

void QSOCK_CloseSession(QSOCK_SESSION& session) {
    QTCP_Close(session.link);
    state->sessions[session.id.index].reset();
}

void End(QSOCK_SESSION& session, QsockEvent event) {
    Notify(session, event);
    QSOCK_CloseSession(session);
}

bool Connect(QSOCK_SESSION& session, TcpConnectMode mode) {
    const auto link = QTCP_ClientSocket(kMidQsock, session.id.index, session.address, session.port, mode);
    if (link) session.link = *link;
    return link.has_value();
}

// Unlike the first attempt, this one may go through the server's IPv6 stand-in.
bool ConnectAgain(QSOCK_SESSION& session) {
    return !std::exchange(session.secondAttemptMade, true) && Connect(session, TcpConnectMode::kPlain);
}

// Passes on all that the engine can make of its input. A result is the event with which the session ends.
std::optional<QsockEvent> ReadAll(QSOCK_SESSION& session) {
    std::array<uint8_t, kSegmentChunkBytes> chunk;
    for (;;) {
        const TlsRead read = session.tls->Read(chunk);
        switch (read.outcome) {
            case Outcome::kUp:
            case Outcome::kData: {
                const QsockEvent event = read.outcome == Outcome::kUp ? QsockEvent::kTlsUp : QsockEvent::kData;
                if (!Notify(session, event, read.data)) return QsockEvent::kTransportFailed;
                break;
            }
            case Outcome::kNeedsInput: return std::nullopt;
            case Outcome::kClosed: return QsockEvent::kClosed;
            case Outcome::kRejected: return QsockEvent::kTlsError;
            case Outcome::kProtocolError: VOS_Log(kMidQsock, "SSL_ERROR_SSL"); [[fallthrough]];
            case Outcome::kFailed: VOS_Assert(kMidQsock); return QsockEvent::kTlsError;
        }
    }
}

void OnCipherText(QSOCK_SESSION& session, ByteView ciphertext) {
    if (!session.tls || !session.tls->Feed(ciphertext)) {
        VOS_Assert(kMidQsock);
        return End(session, QsockEvent::kTransportFailed);
    }
    if (const std::optional<QsockEvent> end = ReadAll(session)) return End(session, *end);
    if (session.tls->HasOutput()) QTCP_NotifySend(session.link);
}

void OnConnected(QSOCK_SESSION& session) {
    session.tls = TlsSession::Start(*state->context);
    if (!session.tls) return End(session, QsockEvent::kTlsError);
    QTCP_NotifySend(session.link);
}

void OnTransportFailed(QSOCK_SESSION& session) {
    const TransportLink failed = session.link;
    if (session.tls || !ConnectAgain(session)) return End(session, QsockEvent::kTransportFailed);
    QTCP_Close(failed);
}

void OnTransportMessage(const MSG& message) {
    const LockGuard guard(state->lock);
    QSOCK_SESSION* session = Find(message.Body<TransportLink>());
    if (session == nullptr) return;
    session->silentSeconds = 0;

    if (message.Type == kTransportDataType) return OnCipherText(*session, message.DataBehind<TransportLink>());
    switch (static_cast<TransportStatus>(message.Type)) {
        case TransportStatus::kConnected: return OnConnected(*session);
        case TransportStatus::kFailed: return OnTransportFailed(*session);
        case TransportStatus::kClosed: return End(*session, QsockEvent::kClosed);
        default: VOS_Assert(kMidQsock, "MessageType:%d:%d", message.Type, static_cast<int>(session->id.index));
    }
}

std::optional<size_t> QSOCK_ReadCipherText(const TransportLink& link, MutableBytes buffer) {
    const LockGuard guard(state->lock);
    const QSOCK_SESSION* session = Find(link);
    return session != nullptr && session->tls ? session->tls->TakeOutput(buffer) : 0;
}

void QSOCK_OnSecondTimer() {
    const LockGuard guard(state->lock);
    for (std::optional<QSOCK_SESSION>& session : state->sessions) {
        if (!session) continue;
        const Seconds limit = session->IsUp() ? kSilenceLimitSeconds : kHandshakeLimitSeconds;
        if (++session->silentSeconds >= limit) End(*session, QsockEvent::kTimeout);
    }
}

}  // namespace

bool QSOCK_Init(int phase) {
    switch (phase) {
        case kPhaseCreate:
            state.Create();
            TRANSPORT_SetOwner(kMidQsock, {.pull = QSOCK_ReadCipherText});
            return true;
        case kPhaseTables: state->lock = INT_CreateLock(); return state->lock != LOCK_NO::kNone;
        case kPhaseModules: return TIMER_AddSecondTimer(kMidQsock, QSOCK_OnSecondTimer);
        case kPhaseThreads:
            state->context = TlsContext::ForCloudClient();
            return state->context || VOS_Assert(kMidQsock);
        default: return true;
    }
}

bool QSOCK_OnMessage(MsgPtr& message) {
    if (message->FromMid != kMidQtcp) return VOS_Assert(kMidQsock, "[%u]", message->FromMid);
    OnTransportMessage(*message);
    return true;
}

std::optional<QsockSession> QSOCK_Open(uint32_t ownerKey, platform::Ipv4Address address, uint16_t port) {
    const LockGuard guard(state->lock);
    if (const std::optional<uint32_t> index = NextFreeIndex()) {
        QSOCK_SESSION session{
            .id = {*index, ++state->lastSerial}, .ownerKey = ownerKey, .address = address, .port = port};
        if (Connect(session, TcpConnectMode::kUnmapped) || ConnectAgain(session)) {
            return state->sessions[*index].emplace(std::move(session)).id;
        }
    }
    VOS_Assert(kMidQsock);
    return std::nullopt;
}

bool QSOCK_Send(QsockSession id, ByteView data) {
    const LockGuard guard(state->lock);
    QSOCK_SESSION* session = Find(id);
    if (session == nullptr) return false;  // the event that says why is on its way
    if (!session->IsUp()) return VOS_Assert(kMidQsock);
    if (session->tls->Write(data)) return QTCP_NotifySend(session->link);
    End(*session, QsockEvent::kSendFailed);
    return VOS_Assert(kMidQsock);
}

bool QSOCK_Close(QsockSession id, uint32_t ownerKey) {
    const LockGuard guard(state->lock);
    QSOCK_SESSION* session = Find(id);
    if (session == nullptr) return false;
    if (session->ownerKey != ownerKey) {
        return VOS_Assert(kMidQsock, "%d:%d\n", static_cast<int>(ownerKey), static_cast<int>(session->ownerKey));
    }
    QSOCK_CloseSession(*session);
    return true;
}

}  // namespace orx
