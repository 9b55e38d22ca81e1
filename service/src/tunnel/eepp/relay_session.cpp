#include "tunnel/eepp/relay_session.h"

#include "transport/ipv6helper.h"

namespace orx {
namespace {

constexpr uint32_t kRelaySessionCapacity = 4096;
constexpr Millis kSessionTimerMillis = 1000;

}  // namespace

bool RelaySession::SendTo(const platform::Endpoint& to, ByteView datagram) const {
    return (socket && QCOMM_SendToEndpoint(*socket, to, datagram)) || VOS_Assert(kMidEepp);
}

RelaySessions::RelaySessions(void (*onSecond)(RelaySession&))
    : table_(kMidEepp, kRelaySessionCapacity, "EEPP CB", onSecond) {}

RelaySession* RelaySessions::Find(const RelayKey& key) const {
    RelaySession* const* session = byKey_.Find(key);
    return session != nullptr ? *session : nullptr;
}

RelaySession* RelaySessions::Create(const RelayKey& key, bool isDns) {
    RelaySession* session = table_.Create();
    if (session == nullptr) return nullptr;
    session->key = key;
    session->isDns = isDns;
    // First, so that the session ends by itself should a later step run out of memory.
    if (table_.StartTimer(*session, kSessionTimerMillis)) {
        if (IPV6_IsIpv6OnlyNetwork()) session->family = platform::Family::kIpv6;
        // Under its index it would be given the closing socket of the session before it.
        session->socket = QCOMM_OpenSocket(platform::SocketKind::kDatagram, session->Tag(), kMidEepp);
    }
    if (session->socket && byKey_.Put(key, session) != nullptr) return session;
    Delete(*session);
    return nullptr;
}

void RelaySessions::Delete(RelaySession& session) {
    if (session.socket && !QCOMM_CloseSocket(kMidEepp, session.Tag(), *session.socket)) VOS_Assert(kMidEepp);
    if (Find(session.key) == &session) byKey_.Erase(session.key);
    table_.Retire(session.index);
}

}  // namespace orx
