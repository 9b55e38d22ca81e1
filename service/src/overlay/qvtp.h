// QVTP, the overlay's links: the adjacent nodes, and up to one UDT and one TCP connection to each.
//
// Every function takes the overlay lock and may be called from any thread unless it says otherwise. QVTP needs QVRP,
// and registers itself with the transports as their owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "overlay/frame_message.h"

namespace orx {

bool QVTP_Init(int phase);
bool QVTP_OnMessage(MsgPtr& message);

// The numbers of these four appear in the configuration, on the wire and in reports.
enum class LinkType : uint8_t { kUdt = 0, kTcp = 1 };
enum class LinkRole : uint8_t { kServer = 0, kClient = 1 };
enum class LinkState : uint8_t { kIdle = 0, kDialling = 1, kConnected = 2, kNormal = 3 };
enum class LinkStatus : uint8_t { kNone = 0, kPunched = 2, kUp = 3, kDown = 4 };

// Copies a probe made on this node onto one connection, ahead of its queued frames. It replaces a waiting probe between
// the same two nodes. False, silently, when there is no such connection.
bool QVTP_QueueProbe(uint32_t connectionId, const MSG& message);

// Has the client connections of the adjacent whose timer runs next treated as silent, and so replaced.
void QVTP_RequestReconnect();

// Reports

struct OverlayTotals {
    uint64_t receivedBytes = 0;
    uint64_t sentBytes = 0;
};
OverlayTotals QVTP_GetTotals();

// The configured adjacents, the home node aside, that have not been heard for more than a minute.
std::vector<QvrpAddr> QVTP_ListSilentAdjacents();

// Whether there are connections, and each configured one is normal or may still be punched.
bool QVTP_TrackedConnectionsSettled();

struct ConnectionSnapshot {
    uint32_t id = 0;
    std::optional<QvrpAddr> peer;  // none until it is bound to an adjacent
    uint32_t peerAddress = 0;      // IPv4, host order
    uint16_t peerPort = 0;
    LinkState state = LinkState::kIdle;
    LinkStatus lastStatus = LinkStatus::kNone;
    LinkType type = LinkType::kUdt;
    LinkRole role = LinkRole::kServer;  // the configured connections are the clients
    uint32_t faultCount = 0;
    Millis setUpTime = 0;        // from the last (re)connect to becoming normal; 0 when not normal
    Seconds normalFor = 0;       // 0 when not normal
    uint8_t fwprior = 0;         // a server's is the bwprior that its peer announced
    uint32_t peerTimestamp = 0;  // the peer's session timestamp, once it has announced one
};
// The `limit` oldest connections, oldest first.
std::vector<ConnectionSnapshot> QVTP_ListConnections(size_t limit);

// Configuration. Dispatcher.

struct CS_CONNECTION {
    QvrpAddr PeerQvrpAddress = 0;
    uint32_t peerIpAddress = 0;  // host order; 0 or 0xFFFFFFFF for a peer that is reached through NATT
    uint32_t type = 0;           // a LinkType
    uint32_t Port = 0;
    uint32_t fwprior = 0;
    uint32_t bwprior = 0;  // a low byte other than 0 selects TLS
};

// Makes the adjacents and connections that are missing, unopened, and replaces those whose address or port has changed.
// False at the first record that cannot be applied.
bool QVTP_CsConnectionAddAdjacent(std::span<const CS_CONNECTION> records);

// 0 and 0xFFFF open no listener.
struct ListenPorts {
    uint16_t udt = 0;
    uint16_t tcp = 0;
};
// Opens the listeners and every configured connection that is not open yet. False when any of that fails.
bool QVTP_Start(std::optional<ListenPorts> ports);

// After a reload: opens the connections that QVTP_CsConnectionAddAdjacent has made. Failures are logged.
void QVTP_CsOpenNewConnections();

// Releases the connection that `record` once made. True when it was the peer's last: then the peer's adjacent and
// destination are gone too, and CS drops its route block.
bool QVTP_CsRemoveConnection(const CS_CONNECTION& record);

}  // namespace orx
