// Where connections get their transport: by connecting, accepting or punching, over TCP or UDT.
#include "overlay/qvtp/state.h"
#include "transport/natt.h"
#include "transport/qtcp_event.h"
#include "transport/qudt_event.h"

namespace orx::qvtp {
namespace {

// What an accepted or punched connection has until its peer announces itself.
constexpr uint8_t kUnannouncedPriority = 0xFF;

bool IsTcp(const Connection& connection) { return connection.type == LinkType::kTcp; }

bool Attach(Connection& connection, const std::optional<TransportLink>& link) {
    const LockGuard guard(OverlayLock());
    connection.link = link;
    return link.has_value() || VOS_Assert(kMidQvtp);
}

bool create_connection(Connection& connection) {
    const Peer& peer = connection.peer;
    const bool useTls = peer.bwprior != 0;
    const TcpConnectMode mode = useTls ? TcpConnectMode::kTls : TcpConnectMode::kPlain;
    return Attach(connection, IsTcp(connection)
                                  ? QTCP_ClientSocket(kMidQvtp, connection.id, peer.address, peer.port, mode)
                                  : QUDT_ClientSocket(connection.id, peer.address, peer.port, useTls));
}

void LogOpening(const Connection& connection, Occasion occasion, bool opened) {
    const unsigned type = connection.TypeNumber();
    const uint32_t address = connection.peer.address;
    if (occasion == Occasion::kConfiguration || occasion == Occasion::kChange) {
        if (!opened) {
            VOS_Log(kMidQvtp, "[type = %u][%u][ip = %08x] create_connection failed!!!!!!!!!\r\n", type, kSubSlot,
                    address);
        }
        // A changed connection is logged as new even when its transport could not be made.
        if (opened || occasion == Occasion::kChange) {
            VOS_Log(kMidQvtp, "*********  create new connection [type = %u][%u][ip = %08x]\r\n", type, kSubSlot,
                    address);
        }
    } else if (opened) {
        VOS_Log(kMidQvtp, "%s*********  create new connection [type = %u][ip = %08x]\r\n",
                occasion == Occasion::kReplacement ? "### " : "", type, address);
    } else {
        VOS_Log(kMidQvtp, "[type = %u][ip = %08x] create_connection failed!!!!!!!!!\r\n", type, address);
    }
}

Connection* NewServer(LinkType type, LinkState linkState, LinkStatus status, Peer peer) {
    const LockGuard guard(OverlayLock());
    Connection* connection = QVTP_AllocConnection(nullptr, type);
    if (connection == nullptr) return nullptr;
    connection->state = linkState;
    connection->lastStatus = status;
    connection->peer = peer;
    connection->peer.fwprior = kUnannouncedPriority;
    connection->peer.bwprior = kUnannouncedPriority;
    return connection;
}

bool Discard(Connection& connection) {
    const LockGuard guard(OverlayLock());
    QVTP_ReleaseConnection(connection);
    return false;
}

bool QVTP_OpenPunchedConnection(Connection& connection, NATT_RESULT& result) {
    return Attach(connection, QUDT_NATT_ClientSocket(connection.id, result.peer.ipv4, result.peer.port,
                                                     result.peer.ipv6, std::move(result.socket), result.tag));
}

// The connection that has been waiting for this punch, now waiting for its transport instead.
Connection* EndDial(uint32_t id) {
    const LockGuard guard(OverlayLock());
    Connection* connection = QVTP_GetConnection(id);
    if (connection == nullptr || connection->state != LinkState::kDialling) return nullptr;
    connection->state = LinkState::kIdle;
    return connection;
}

}  // namespace

void QVTP_KickTransport(const Connection& connection) {
    if (!connection.link) return;
    if (IsTcp(connection) ? QTCP_NotifySend(*connection.link) : QUDT_NotifySend(*connection.link)) return;
    VOS_Assert(kMidQvtp, "### ondata[%u] error!!!\r\n", connection.id);
}

void QVTP_ResumeReceive(const Connection& connection) {
    if (!connection.link || !IsTcp(connection) || QTCP_ResumeRecv(*connection.link)) return;
    VOS_Assert(kMidQvtp, "### onbuff[%u] error!!!\r\n", connection.id);
}

void QVTP_CloseTransport(Connection& connection) {
    // The transport may have freed a dead connection's record already, so a refusal means nothing.
    if (const std::optional<TransportLink> link = std::exchange(connection.link, std::nullopt)) {
        IsTcp(connection) ? QTCP_Close(*link) : QUDT_Close(*link);
    }
    connection.reportsInFlight = 0;
    connection.announcementDue = false;
    connection.requestDue = false;
    connection.replyDue.reset();
    connection.probes.clear();
}

bool OpenClient(Connection& connection, Occasion occasion) {
    LockGuard guard(OverlayLock());
    connection.started = true;
    connection.lastConnect = VOS_Millis();
    guard.Unlock();

    if (!connection.peer.HasAddress()) return Dial(connection);
    const bool opened = create_connection(connection);
    LogOpening(connection, occasion, opened);
    return opened;
}

bool Dial(Connection& connection) {
    LockGuard guard(OverlayLock());
    QVTP_CloseTransport(connection);
    connection.state = LinkState::kDialling;
    connection.dialStart = VOS_Millis();
    guard.Unlock();
    return NATT_StartDig(kMidQvtp, connection.id, connection.adjacent->address) || VOS_Assert(kMidQvtp);
}

bool OpenListener(LinkType type, uint16_t port) {
    // A first configuration that fails is applied again.
    bool& listening = state->listening[static_cast<size_t>(type)];
    if (listening || port == 0 || port == UINT16_MAX) return true;
    listening =
        (type == LinkType::kTcp ? QTCP_ListenSocket(kListenerAppId, port) : QUDT_ListenSocket(kListenerAppId, port))
            .has_value();
    return listening || VOS_Assert(kMidQvtp);
}

bool OnAccepted(LinkType type, TransportAccept accept) {
    VOS_Log(kMidQvtp, "### ..QVTP Server Accept: [host = 0x%08x:%u][%s]\r\n", accept.peerAddress, accept.peerPort,
            TypeName(type));
    Connection* connection =
        NewServer(type, LinkState::kConnected, LinkStatus::kUp, {accept.peerAddress, accept.peerPort});
    if (connection == nullptr) return VOS_Assert(kMidQvtp);
    const auto adopt = type == LinkType::kTcp ? QTCP_AcceptSocket : QUDT_AcceptSocket;
    return Attach(*connection, adopt(connection->id, std::move(accept))) || Discard(*connection);
}

bool QVTP_OnNattResult(NATT_RESULT& result) {
    if (result.connectionKey >= kConnectionCapacity) {
        Connection* connection = NewServer(LinkType::kUdt, LinkState::kIdle, LinkStatus::kPunched, {});
        if (connection == nullptr) return VOS_Assert(kMidQvtp);
        return QVTP_OpenPunchedConnection(*connection, result) || Discard(*connection);
    }
    Connection* connection = EndDial(result.connectionKey);
    if (connection == nullptr) return VOS_Assert(kMidQvtp);
    return QVTP_OpenPunchedConnection(*connection, result) || Dial(*connection);
}

}  // namespace orx::qvtp
