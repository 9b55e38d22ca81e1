// The home node's sessions: one QTCP connection to the target for each channel that a device opens.
#include "common/node.h"
#include "transport/qtcp_event.h"
#include "tunnel/qproxy/connect_request.h"
#include "tunnel/qproxy/session.h"

namespace orx::qproxy {
namespace {

// Null for a connection that its session has let go of. A session that is found has its channel.
Session* FindByLink(const TransportLink& link) {
    Session* session = state->sessions.Find(link.appId);
    return session != nullptr && !session->IsDeviceSide() && session->Home().link == link ? session : nullptr;
}

std::optional<size_t> Pull(const TransportLink& link, MutableBytes buffer) {
    const LockGuard guard(StreamLock());
    const Session* session = FindByLink(link);
    if (session == nullptr) return 0;
    const size_t count = EEAP_ReadCopy(*session->channel, session->index, buffer);
    if (NODE_IsHomeProxy()) state->bytesToTargets += count;
    return count;
}

std::optional<size_t> QPROXY_OnTcpData(const TransportLink& link, ByteView bytes) {
    const LockGuard guard(StreamLock());
    Session* session = FindByLink(link);
    if (session == nullptr) return bytes.size();
    const size_t taken = EEAP_Write(*session->channel, session->index, bytes);
    session->Home().heldUp = taken < bytes.size();
    // What is not taken now is offered again.
    state->bytesFromTargets += taken;
    return taken;
}

// A target's reset is passed on as a close, unless bytes that it had sent are lost with the connection.
StreamEnd EndAfterFailure(const HomeSide& home) {
    return home.connected && !home.heldUp ? StreamEnd::kComplete : StreamEnd::kCut;
}

bool OnTcpStatus(const TransportLink& link, TransportStatus status) {
    const LockGuard guard(StreamLock());
    Session* session = FindByLink(link);
    if (session == nullptr) return true;
    switch (status) {
        case TransportStatus::kConnected:
            session->Home().connected = true;
            QTCP_EnableConnection(link);
            break;
        case TransportStatus::kClosed: EndHomeSession(*session, StreamEnd::kComplete); break;
        case TransportStatus::kFailed: EndHomeSession(*session, EndAfterFailure(session->Home())); break;
        default: VOS_Assert(kMidQproxy, "[%u]", static_cast<unsigned>(status));
    }
    return true;
}

bool IsBound(const TransportLink& link) {
    const LockGuard guard(StreamLock());
    return FindByLink(link) != nullptr;
}

bool IsWriteBlocked(const TransportLink& link) {
    const LockGuard guard(StreamLock());
    const Session* session = FindByLink(link);
    return session != nullptr && EEAP_IsWriteBlocked(*session->channel, session->index);
}

}  // namespace

std::optional<SessionIndex> QPROXY_OnRemoteConnect(ChannelIndex channel, ByteView request, QvrpAddr peer) {
    const std::optional<ConnectionKey> key = ParseConnectRequest(request);
    if (!key) {
        VOS_Assert(kMidQproxy, "[%u]", static_cast<unsigned>(request.size()));
        return std::nullopt;
    }
    if (!state->localAccess.Admits(peer, key->destinationAddress)) return std::nullopt;
    Session* session = QPROXY_CreateSession(*key, false);
    if (session == nullptr) return std::nullopt;

    session->Home().link = QTCP_ClientSocket(kMidQproxy, session->index, key->destinationAddress, key->destinationPort,
                                             TcpConnectMode::kUnmapped);
    if (!session->Home().link) {
        VOS_Assert(kMidQproxy);
        QPROXY_FreeSession(*session);
        return std::nullopt;
    }
    session->channel = channel;
    return session->index;
}

void EndHomeSession(Session& session, StreamEnd end) {
    Disconnect(session, end);
    if (const auto link = std::exchange(session.Home().link, std::nullopt)) {
        end == StreamEnd::kComplete ? QTCP_Close(*link) : QTCP_Abort(*link);
    }
    // Should the message be lost, the session's timer does the same.
    MSG_Post(kMidQproxy, kMidQproxy, kSessionEndedMessageType, SessionIndex{session.index});
}

void FreeIfEnded(SessionIndex index) {
    const LockGuard guard(StreamLock());
    Session* session = state->sessions.Find(index);
    if (session != nullptr && !session->IsDeviceSide() && !session->Home().link) QPROXY_FreeSession(*session);
}

void OnHomeSessionTimer(Session& session) {
    const LockGuard guard(StreamLock());
    if (!session.Home().connected && session.Age() >= kSetUpLimitMillis) EndHomeSession(session, StreamEnd::kCut);
    FreeIfEnded(session.index);
}

void RegisterWithQtcp() {
    TRANSPORT_SetOwner(kMidQproxy, {.pull = Pull,
                                    .onData = QPROXY_OnTcpData,
                                    .onStatus = OnTcpStatus,
                                    .isBound = IsBound,
                                    .isWriteBlocked = IsWriteBlocked});
}

}  // namespace orx::qproxy
