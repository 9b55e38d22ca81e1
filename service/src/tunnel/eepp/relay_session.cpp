#include "tunnel/eepp/relay_session.h"

#include "common/keyed_set.h"
#include "transport/ipv6helper.h"

namespace orx {
namespace {

constexpr uint32_t kRelaySessionCapacity = 4096;
constexpr Millis kSessionTimerMillis = 1000;
constexpr Seconds kSessionIdleSeconds = 60;
constexpr Seconds kFailOverSeconds = 10;

void EEPP_OnSessionTimer(RelaySession& session);

struct Sessions {
    CbTable<RelaySession, BlockClass::k256> table{kMidEepp, kRelaySessionCapacity, "EEPP CB", EEPP_OnSessionTimer};
    KeyedSet<RelayKey, RelaySession*> byKey;
};
PerRun<Sessions> sessions;

void EEPP_DeleteSession(RelaySession& session) {
    if (session.socket && !QCOMM_CloseSocket(kMidEepp, session.Tag(), *session.socket)) VOS_Assert(kMidEepp);
    if (EEPP_FindSession(session.key) == &session) sessions->byKey.Erase(session.key);
    sessions->table.Retire(session.index);
}

void EEPP_OnSessionTimer(RelaySession& session) {
    const Seconds idle = VOS_Seconds() - session.lastActivity;
    if (idle >= kSessionIdleSeconds) {
        EEPP_DeleteSession(session);
    } else if (session.awaitsAnswer && session.resolvers && idle >= kFailOverSeconds) {
        QDNS_FailOver(*session.resolvers);
        EEPP_DeleteSession(session);
    }
}

}  // namespace

bool RelaySession::SendTo(const platform::Endpoint& to, ByteView datagram) const {
    return (socket && QCOMM_SendToEndpoint(*socket, to, datagram)) || VOS_Assert(kMidEepp);
}

bool EEPP_InitSessions(int phase) {
    if (phase == kPhaseCreate) sessions.Create();
    return sessions->table.Init(phase);
}

RelaySession* EEPP_GetSession(const QCOMM_EVENT& event) { return sessions->table.FindTagged(event.ownerKey); }

RelaySession* EEPP_FindSession(const RelayKey& key) {
    RelaySession* const* session = sessions->byKey.Find(key);
    return session != nullptr ? *session : nullptr;
}

RelaySession* EEPP_CreateSession(const RelayKey& key, bool isDns) {
    RelaySession* session = sessions->table.Create();
    if (session == nullptr) return nullptr;
    session->key = key;
    session->isDns = isDns;
    // First, so that the session ends by itself should a later step run out of memory.
    if (sessions->table.StartTimer(*session, kSessionTimerMillis)) {
        if (IPV6_IsIpv6OnlyNetwork()) session->family = platform::Family::kIpv6;
        // Under its index it would be given the closing socket of the session before it.
        session->socket = QCOMM_OpenSocket(platform::SocketKind::kDatagram, session->Tag(), kMidEepp);
    }
    if (session->socket && sessions->byKey.Put(key, session) != nullptr) return session;
    EEPP_DeleteSession(*session);
    return nullptr;
}

}  // namespace orx
