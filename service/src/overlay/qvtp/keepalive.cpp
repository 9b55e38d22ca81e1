// Keepalives and the timers that watch them: congestion alarms, and the end of connections that have fallen silent.
#include "overlay/qvtp/state.h"
#include "transport/natt.h"

namespace orx::qvtp {
namespace {

constexpr Millis kKeepaliveInterval = 3000;
// For a dial, a connection that could not be opened, and an announcement that is not acknowledged.
constexpr Millis kSetUpLimit = 20000;
constexpr Millis kOrphanLifetime = 30000;

// Tell the two ways in which congestion ends apart in the alarm line.
constexpr uint32_t kRestoredByTimer = 2233;
constexpr uint32_t kRestoredByReply = 5230;

// What the timer has left to do once it is outside the lock.
enum class FollowUp : uint8_t { kNone, kOpen, kDialAgain };

void PrintAlarm(const Connection& connection, const char* name, uint32_t detail) {
    APP_PrintAlarm(connection.health.congested ? 1 : 0, name,
                   connection.adjacent != nullptr ? connection.adjacent->index : kAdjacentCapacity, connection.id,
                   connection.TypeNumber(), connection.health.sequence, detail);
}

void OnReply(Connection& connection, const Keepalive& reply) {
    const auto [alarm, restored] = connection.health.TakeReply(
        reply.sequence, VOS_GetMicroseconds() - reply.sentAtMicros, VOS_Millis(), VOS_Seconds());
    if (alarm == CongestionAlarm::kWrongSequence) PrintAlarm(connection, "Congestion-SeqNo", reply.sequence);
    if (alarm == CongestionAlarm::kSlowReply) PrintAlarm(connection, "Congestion-Lantency", reply.sequence);
    if (restored) {
        PrintAlarm(connection, "Congestion-Restore:0", kRestoredByReply);
        QVTP_KickTransport(connection);
    }
}

bool BeginsKeepaliveRound(LinkHealth& health) {
    if (VOS_Millis() - health.lastRequest < kKeepaliveInterval) return false;
    health.lastRequest = VOS_Millis();
    return true;
}

FollowUp Replace(Connection& old) {
    Adjacent& adjacent = *old.adjacent;
    if (InstallClient(adjacent, old.type, old.peer) == nullptr) {
        VOS_Assert(kMidQvtp, "[%08x:cid=%u:%u].[%u].[%u:%u]", adjacent.address, old.id, kSubSlot, VOS_Ticks(),
                   VOS_Millis(), old.health.lastReply);
        old.health.lastReply = VOS_Millis();
        old.lastConnect = VOS_Millis();
        return FollowUp::kNone;
    }
    QVTP_UpdateAdjacentReachability(adjacent);
    return FollowUp::kOpen;
}

// The transport reconnects an idle connection by itself, provided that it has one.
FollowUp WatchIdle(const Connection& connection) {
    const bool failedToOpen = connection.started && !connection.link;
    return failedToOpen && VOS_Millis() - connection.lastConnect >= kSetUpLimit ? FollowUp::kOpen : FollowUp::kNone;
}

FollowUp WatchDial(const Connection& connection) {
    if (VOS_Millis() - connection.dialStart < kSetUpLimit || NATT_IsDigging(kMidQvtp, connection.id)) {
        return FollowUp::kNone;
    }
    VOS_Assert(kMidQvtp, "[%08x:cid=%u:%u].[%u]", connection.adjacent->address, connection.id, kSubSlot, VOS_Ticks());
    return FollowUp::kDialAgain;
}

FollowUp WatchAnnouncement(Connection& connection) {
    if (VOS_Millis() - connection.health.lastReply >= kSetUpLimit) return Replace(connection);
    if (!BeginsKeepaliveRound(connection.health)) return FollowUp::kNone;
    if (std::exchange(connection.announcementDue, true)) {
        VOS_Assert(kMidQvtp, "type:%d,[%08x:cid=%u:%u].[%u]\n", static_cast<int>(connection.type),
                   connection.adjacent->address, connection.id, kSubSlot, VOS_Ticks());
    } else {
        QVTP_KickTransport(connection);
    }
    return FollowUp::kNone;
}

FollowUp WatchNormal(Connection& connection) {
    LinkHealth& health = connection.health;
    const bool newRound = BeginsKeepaliveRound(health);
    const bool lastRequestUnsent = newRound && std::exchange(connection.requestDue, true);
    if (lastRequestUnsent && health.Congest(VOS_Seconds())) PrintAlarm(connection, "Congestion-Local", 0);

    const bool recovered = health.HasRecovered(VOS_Millis(), VOS_Seconds());
    if (recovered) {
        health.congested = false;
        PrintAlarm(connection, "Congestion-Restore", kRestoredByTimer);
    }

    const bool silent = health.HasFallenSilent(VOS_Millis());
    if (connection.IsClient() && (silent || state->reconnectRequested)) return Replace(connection);
    if (silent) {
        DropConnection(connection);
    } else if (newRound || recovered) {
        QVTP_KickTransport(connection);
    }
    return FollowUp::kNone;
}

FollowUp Watch(Adjacent& adjacent, LinkType type) {
    const LockGuard guard(OverlayLock());
    Connection* connection = adjacent.Slot(type);
    if (connection == nullptr) return FollowUp::kNone;
    switch (connection->state) {
        case LinkState::kIdle: return WatchIdle(*connection);
        case LinkState::kDialling: return WatchDial(*connection);
        case LinkState::kConnected: return WatchAnnouncement(*connection);
        case LinkState::kNormal: return WatchNormal(*connection);
    }
    return FollowUp::kNone;
}

}  // namespace

void OnKeepalive(Connection& connection, const Keepalive& keepalive, bool isReply) {
    if (isReply) {
        OnReply(connection, keepalive);
    } else {
        connection.replyDue = keepalive;
        QVTP_KickTransport(connection);
    }
    if (Adjacent* adjacent = connection.adjacent) {
        adjacent->lastHeard = VOS_Seconds();
        QVRP_RefreshDirectRoute(adjacent->Index(), adjacent->address);
    }
}

// The record outlasts this call even when the loss of its last connection releases it; its slots are then empty.
void QVTP_OnAdjacentTimer(Adjacent& adjacent) {
    for (const LinkType type : {LinkType::kUdt, LinkType::kTcp}) {
        const FollowUp followUp = Watch(adjacent, type);
        if (followUp == FollowUp::kOpen) OpenClient(*adjacent.Slot(type), Occasion::kReplacement);
        if (followUp == FollowUp::kDialAgain) Dial(*adjacent.Slot(type));
    }
    const LockGuard guard(OverlayLock());
    state->reconnectRequested = false;
}

// No adjacent's timer watches a server connection before it is announced.
void QVTP_OnSecondTimer() {
    const LockGuard guard(OverlayLock());
    for (const BlockPtr<Connection>& connection : state->connections) {
        if (!connection || connection->IsClient() || connection->IsNormal()) continue;
        if (VOS_Millis() - connection->health.lastFrame >= kOrphanLifetime) DropConnection(*connection);
    }
}

}  // namespace orx::qvtp

namespace orx {

void QVTP_RequestReconnect() {
    const LockGuard guard(OverlayLock());
    qvtp::state->reconnectRequested = true;
}

}  // namespace orx
