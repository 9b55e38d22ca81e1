// The session records, and the table that finds a device's sessions by their connection.
#include "tunnel/qproxy/session.h"

namespace orx::qproxy {
namespace {

constexpr Millis kSessionTimerMillis = 1000;

}  // namespace

Session* QPROXY_CreateSession(const ConnectionKey& key, bool fromAdapter) {
    const LockGuard guard(StreamLock());
    if (Session* session = state->sessions.Create()) {
        session->key = key;
        if (fromAdapter) session->side.emplace<DeviceSide>();
        const bool canBeFound = !fromAdapter || state->natTable.Put(key, session->index) != nullptr;
        if (canBeFound && state->sessions.StartTimer(*session, kSessionTimerMillis)) return session;
        QPROXY_FreeSession(*session);
    }
    VOS_Assert(kMidQproxy);
    return nullptr;
}

void QPROXY_FreeSession(Session& session) {
    const LockGuard guard(StreamLock());
    // A later connection with the same addresses and ports may have taken the entry over.
    if (QPROXY_FindSession(session.key) == session.index) state->natTable.Erase(session.key);
    state->waitingForStackMemory.Erase(session.index);
    state->sessions.Retire(session.index);
}

Session* FindDeviceSession(SessionIndex index) {
    Session* session = state->sessions.Find(index);
    return session != nullptr && session->IsDeviceSide() ? session : nullptr;
}

void Disconnect(Session& session, StreamEnd end) {
    if (const auto channel = std::exchange(session.channel, std::nullopt))
        EEAP_Disconnect(*channel, session.index, end);
}

}  // namespace orx::qproxy

namespace orx {

using qproxy::state;

uint32_t QPROXY_CountSessions() { return state ? state->sessions.Count() : 0; }

TargetTraffic QPROXY_GetTargetTraffic() {
    if (!state) return {};
    return {.fromTargetsBytes = state->bytesFromTargets, .toTargetsBytes = state->bytesToTargets};
}

std::optional<SessionIndex> QPROXY_FindSession(const ConnectionKey& key) {
    const SessionIndex* index = state->natTable.Find(key);
    return index != nullptr ? std::optional(*index) : std::nullopt;
}

std::optional<SessionIndex> QPROXY_OpenSession(const ConnectionKey& key) {
    if (const auto index = QPROXY_FindSession(key)) {
        qproxy::Session& session = *state->sessions.Find(*index);
        if (session.Device().pcb != nullptr) return index;
        if (session.Device().phase == qproxy::HostPhase::kHandshake) {
            session.stamp = VOS_Millis();
            return index;
        }
    }
    const qproxy::Session* session = qproxy::QPROXY_CreateSession(key, true);
    return session != nullptr ? std::optional(session->index) : std::nullopt;
}

std::optional<ConnectionKey> QPROXY_GetConnection(SessionIndex session) {
    const qproxy::Session* found = qproxy::FindDeviceSession(session);
    return found != nullptr ? std::optional(found->key) : std::nullopt;
}

}  // namespace orx
