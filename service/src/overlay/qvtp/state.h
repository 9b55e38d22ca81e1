// What the files of QVTP share. All of it is under the overlay lock, and functions expect the lock to be held unless
// they say otherwise.
//
// Only the dispatcher makes and ends records, so it may keep a reference to one while it leaves the lock to open a
// socket. The transports' threads find a connection by its link each time, and post what would end or bind one.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "capacity.h"
#include "common/hash.h"
#include "common/keyed_set.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "overlay/qvtp/for_qvrp.h"
#include "overlay/qvtp/frame_parser.h"
#include "overlay/qvtp/link_frames.h"
#include "overlay/qvtp/link_rules.h"
#include "overlay/qvtp/send_ring.h"
#include "transport/owner.h"
#include "vos/cb_table.h"

namespace orx {
struct NATT_RESULT;
}

namespace orx::qvtp {

inline constexpr AppId kListenerAppId = kConnectionCapacity;
// Log lines have a place for a second connection of one type, which no adjacent has.
inline constexpr unsigned kSubSlot = 0;

struct Adjacent;

// Whom a configured connection dials, and how. An accepted one has only the address and the port.
struct Peer {
    uint32_t address = 0;
    uint16_t port = 0;
    uint8_t fwprior = 0;
    uint8_t bwprior = 0;

    // Without one it is reached through NATT.
    bool HasAddress() const { return address != 0 && address != UINT32_MAX; }
};

struct Connection {
    struct Buffers {
        FrameParser parser;
        SendRing ring;
    };

    bool IsClient() const { return role == LinkRole::kClient; }
    bool IsNormal() const { return state == LinkState::kNormal; }
    bool CarriesFrames() const { return state == LinkState::kConnected || IsNormal(); }
    unsigned TypeNumber() const { return static_cast<unsigned>(type); }

    uint32_t id = 0;
    uint32_t serial = 0;  // rises with each connection made
    LinkType type = LinkType::kUdt;
    LinkRole role = LinkRole::kServer;
    LinkState state = LinkState::kIdle;
    LinkStatus lastStatus = LinkStatus::kNone;
    Peer peer;                     // at a server, fwprior is what its peer announced as bwprior
    uint32_t peerTimestamp = 0;    // the peer's session timestamp, as announced
    Adjacent* adjacent = nullptr;  // a client always has one
    std::optional<TransportLink> link;

    bool started = false;          // a client that has been opened or dialled, successfully or not
    uint32_t reportsInFlight = 0;  // statuses on their way to the dispatcher, which later ones must not overtake
    uint32_t faultCount = 0;
    Millis lastConnect = 0;
    Millis dialStart = 0;
    LinkHealth health;

    bool announcementDue = false;  // at a server: its acknowledgement
    bool requestDue = false;
    std::optional<Keepalive> replyDue;
    std::vector<MsgPtr> probes;
    std::unique_ptr<Buffers> buffers;
};

struct Adjacent : CbRecord {
    explicit Adjacent(QvrpAddr node) : address(node) {}

    AdjacentIndex Index() const { return static_cast<AdjacentIndex>(index); }
    Connection*& Slot(LinkType type) { return connections[static_cast<size_t>(type)]; }
    bool HasConnections() const { return connections != decltype(connections){}; }

    const QvrpAddr address;
    bool reachable = false;
    bool configured = false;
    Seconds lastHeard = VOS_Seconds();
    // By link type. A server connection enters its slot with its announcement.
    std::array<Connection*, kLinkTypeCount> connections{};
    KeyedSet<DestinationSlot, NoValue> destinations;
};

void QVTP_OnAdjacentTimer(Adjacent& adjacent);
void QVTP_OnSecondTimer();

struct State {
    CbTable<Adjacent, BlockClass::k256> adjacents{kMidQvtp, kAdjacentCapacity, "QVTP Adjacent", QVTP_OnAdjacentTimer};
    HashHandle adjacentsByAddress = HashHandle::kNone;
    std::array<BlockPtr<Connection>, kConnectionCapacity> connections;
    uint32_t connectionCursor = 0;
    uint32_t lastSerial = 0;

    std::array<bool, kLinkTypeCount> listening{};
    bool reconnectRequested = false;
    Millis startedAt = 0;
    OverlayTotals totals;
};
extern PerRun<State> state;

inline const char* TypeName(LinkType type) { return type == LinkType::kTcp ? "TCP" : "UDT"; }

// adjacents.cpp
Adjacent* FindAdjacent(QvrpAddr address);
Adjacent* FindOrCreateAdjacent(QvrpAddr address);
// Follows every change of an adjacent's connections. Releases an adjacent that has none left.
void QVTP_UpdateAdjacentReachability(Adjacent& adjacent);

// connections.cpp
Connection* QVTP_GetConnection(uint32_t id);
// Null when the link is not, or no longer, a connection's.
Connection* FindConnection(const TransportLink& link);
Connection* QVTP_AllocConnection(Adjacent* adjacent, LinkType type, Where where = {});
// An unopened client in the adjacent's slot, in place of the connection that is there. On failure that one stays.
Connection* InstallClient(Adjacent& adjacent, LinkType type, Peer peer, Where where = {});
// Empties its slot too. The caller updates the adjacent's reachability.
void QVTP_ReleaseConnection(Connection& connection, Where where = {});
// The same with the update.
void DropConnection(Connection& connection, Where where = {});

// transport.cpp
void QVTP_KickTransport(const Connection& connection);
void QVTP_ResumeReceive(const Connection& connection);
void QVTP_CloseTransport(Connection& connection);
// These open sockets: for the dispatcher, without the lock.
// kChange: a configured connection whose address or port has changed.
enum class Occasion : uint8_t { kConfiguration, kChange, kReload, kReplacement };
bool OpenClient(Connection& connection, Occasion occasion);
bool Dial(Connection& connection);
bool OpenListener(LinkType type, uint16_t port);
bool OnAccepted(LinkType type, TransportAccept accept);
bool QVTP_OnNattResult(NATT_RESULT& result);

// events.cpp
struct ConnectionEvent {
    enum class Kind : uint8_t { kUp, kDown, kAnnouncement, kBind, kExpel };

    TransportLink link;
    Kind kind = Kind::kDown;
    Announcement announcement{};  // for kBind only its node
};
// For what a frame has brought about. On the dispatcher it happens at once, and the connection may then be gone.
void QVTP_PostEvent(const ConnectionEvent& event);
// These two take the lock.
bool QVTP_OnTransportStatus(const TransportLink& link, TransportStatus status);
bool QVTP_OnConnectionEvent(const ConnectionEvent& event);

// keepalive.cpp
void OnKeepalive(Connection& connection, const Keepalive& keepalive, bool isReply);

// receive.cpp and send.cpp. These take the lock.
std::optional<size_t> QVTP_OnStreamData(const TransportLink& link, ByteView chunk);
void QVTP_OnDatagram(const TransportLink& link, ByteView datagram);
std::optional<size_t> QVTP_PullFrame(const TransportLink& link, MutableBytes buffer);

}  // namespace orx::qvtp
