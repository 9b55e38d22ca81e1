// Carries out what link_rules.h decides when a transport reports or an announcement arrives.
#include "common/node.h"
#include "overlay/qvtp/state.h"

namespace orx::qvtp {
namespace {

using Kind = ConnectionEvent::Kind;

void LogClientChange(const Connection& connection, const char* change) {
    VOS_Log(kMidQvtp, "### Message!!! %s(client):[qvrp = %08x][%s].[%u]\r\n", change, connection.adjacent->address,
            TypeName(connection.type), VOS_Ticks());
}

void EnterState(Connection& connection, LinkState linkState) {
    connection.state = linkState;
    connection.health.lastRequest = VOS_Millis();
    connection.health.lastReply = VOS_Millis();
}

void Announce(Connection& connection) {
    LogClientChange(connection, "STATUS_CHANGE to Normal");
    EnterState(connection, LinkState::kConnected);
    connection.announcementDue = true;
    QVTP_KickTransport(connection);
    QVTP_ResumeReceive(connection);
}

void BecomeNormal(Connection& connection) {
    EnterState(connection, LinkState::kNormal);
    connection.health.normalSince = VOS_Millis();
    connection.announcementDue = !connection.IsClient();
    connection.requestDue = true;
    QVTP_UpdateAdjacentReachability(*connection.adjacent);
    QVTP_KickTransport(connection);
    QVTP_ResumeReceive(connection);
}

void Fault(Connection& connection) {
    connection.probes.clear();
    if (connection.state == LinkState::kIdle) return;
    LogClientChange(connection, "STATUS_CHANGE to Fault");
    ++connection.faultCount;
    connection.state = LinkState::kIdle;
    connection.announcementDue = false;
    connection.replyDue.reset();
    connection.lastConnect = VOS_Millis();
    QVTP_UpdateAdjacentReachability(*connection.adjacent);
}

void AwaitAnnouncement(Connection& connection) {
    VOS_Log(kMidQvtp, "### Message!!! STATUS_CHANGE to Normal(server-dig):[%s].[%u]\r\n", TypeName(connection.type),
            VOS_Ticks());
    connection.state = LinkState::kConnected;
}

bool IsThisNode(QvrpAddr address) { return (address | 1) == (LOCAL_QVRP_ADDR_UA | 1) || NODE_IsLocalAddress(address); }

void Refuse(Connection& connection, Where where = {}) {
    VOS_Assert({kMidQvtp, where});
    DropConnection(connection, where);
}

void AcceptAnnouncement(Connection& connection, const Announcement& announcement) {
    if (IsThisNode(announcement.node)) return Refuse(connection);
    VOS_Log(kMidQvtp, "### Message!!! ANCDE(server):[qvrp = %08x, Q = %u][%s].[%u]\r\n", announcement.node,
            announcement.subSlot, TypeName(announcement.type), VOS_Ticks());
    if (announcement.subSlot != kSubSlot) {
        VOS_Assert(kMidQvtp);
        return;
    }
    Adjacent* adjacent = FindOrCreateAdjacent(announcement.node);
    if (adjacent == nullptr) return Refuse(connection);

    connection.peer.fwprior = announcement.bwprior;
    connection.peerTimestamp = announcement.sessionTimestamp;

    if (Connection* replaced = adjacent->Slot(connection.type)) QVTP_ReleaseConnection(*replaced);
    adjacent->Slot(connection.type) = &connection;
    Adjacent* boundByKeepalive = std::exchange(connection.adjacent, adjacent);
    BecomeNormal(connection);
    if (boundByKeepalive != nullptr) QVTP_UpdateAdjacentReachability(*boundByKeepalive);
}

void Delete(Connection& connection) {
    if (connection.adjacent == nullptr) {
        VOS_Log(kMidQvtp, "### Message!!! Delete Server Connection[conn = %u:%u, %s].[%u]\r\n", connection.id, kSubSlot,
                TypeName(connection.type), VOS_Ticks());
    } else {
        VOS_Log(kMidQvtp, "### Message!!! Delete Server Connection[conn = %u:%u, %s].[%u], state:%d \r\n",
                connection.id, kSubSlot, TypeName(connection.type), VOS_Ticks(),
                static_cast<int>(connection.lastStatus));
    }
    DropConnection(connection);
}

// Returns what was decided, as a new dial has to wait until the caller has left the lock.
Reaction Run(Connection& connection, LinkEvent event, const Announcement& announcement = {}) {
    const Reaction reaction = React({connection.role, connection.state, connection.peer.HasAddress()}, event);
    switch (reaction) {
        case Reaction::kNone: break;
        case Reaction::kAnnounce: Announce(connection); break;
        case Reaction::kNoteUnexpectedUp:
            LogClientChange(connection, "STATUS_CHANGE to Normal");
            VOS_Log(kMidQvtp, "%d", static_cast<int>(connection.state));
            break;
        case Reaction::kBecomeNormal:
            LogClientChange(connection, "ANCDE");
            BecomeNormal(connection);
            break;
        case Reaction::kAwaitReconnect:
        case Reaction::kDialAgain: Fault(connection); break;
        case Reaction::kAwaitAnnouncement: AwaitAnnouncement(connection); break;
        case Reaction::kAcceptAnnouncement: AcceptAnnouncement(connection, announcement); break;
        case Reaction::kAcknowledgeAgain:
            connection.announcementDue = true;
            QVTP_KickTransport(connection);
            break;
        case Reaction::kDelete: Delete(connection); break;
    }
    return reaction;
}

Reaction TakeStatus(Connection& connection, bool up) {
    if (up && connection.lastStatus == LinkStatus::kUp) return Reaction::kNone;
    connection.lastStatus = up ? LinkStatus::kUp : LinkStatus::kDown;
    connection.buffers->parser.Reset();
    return Run(connection, up ? LinkEvent::kUp : LinkEvent::kDown);
}

bool Post(const ConnectionEvent& event) { return MSG_Post(kMidQvtp, kMidQvtp, kDefaultMessageType, event); }

}  // namespace

void QVTP_PostEvent(const ConnectionEvent& event) {
    if (VOS_IsDispatcherThread()) {
        QVTP_OnConnectionEvent(event);
    } else {
        Post(event);
    }
}

bool QVTP_OnTransportStatus(const TransportLink& link, TransportStatus status) {
    if (status == TransportStatus::kListening || status == TransportStatus::kConnecting) return true;
    const bool up = status == TransportStatus::kConnected;
    const LockGuard guard(OverlayLock());
    Connection* connection = FindConnection(link);
    if (connection == nullptr) {
        // The end of a connection that has been let go is to be expected, and listeners report nothing of interest.
        if (up && link.appId < kConnectionCapacity) {
            VOS_Assert(kMidQvtp, "ConnectinId:%d, status:%d", static_cast<int>(link.appId), static_cast<int>(status));
        }
        return true;
    }

    // The peer's first bytes follow on this thread, and must find the connection ready.
    if (up && connection->reportsInFlight == 0) {
        TakeStatus(*connection, true);
        return true;
    }
    if (!Post({link, up ? Kind::kUp : Kind::kDown})) return false;
    ++connection->reportsInFlight;
    return true;
}

bool QVTP_OnConnectionEvent(const ConnectionEvent& event) {
    LockGuard guard(OverlayLock());
    Connection* connection = FindConnection(event.link);
    if (connection == nullptr) return true;

    switch (event.kind) {
        case Kind::kUp:
        case Kind::kDown:
            --connection->reportsInFlight;
            if (TakeStatus(*connection, event.kind == Kind::kUp) != Reaction::kDialAgain) break;
            guard.Unlock();
            return Dial(*connection);
        case Kind::kAnnouncement: Run(*connection, LinkEvent::kAnnouncement, event.announcement); break;
        case Kind::kBind:
            if (connection->adjacent == nullptr) connection->adjacent = FindOrCreateAdjacent(event.announcement.node);
            break;
        case Kind::kExpel: DropConnection(*connection); break;
    }
    return true;
}

}  // namespace orx::qvtp
