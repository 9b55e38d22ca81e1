// The connections that the configuration server hands down.
#include "overlay/qvtp/state.h"

namespace orx {

using namespace qvtp;

namespace {

Peer PeerOf(const CS_CONNECTION& record) {
    return {record.peerIpAddress, static_cast<uint16_t>(record.Port), static_cast<uint8_t>(record.fwprior),
            static_cast<uint8_t>(record.bwprior)};
}

Adjacent* ConfigureAdjacent(const CS_CONNECTION& record) {
    if (FindAdjacent(record.PeerQvrpAddress) == nullptr) {
        VOS_Log(kMidQvtp,
                "[QVTP_CsConnectionAddAdjacent]\r\n     PeerQvrpAddress = 0x%08x, peerIpAddress = 0x%08x, type = %u, "
                "Port = %u, fwprior = %u, bwprior = %u\r\n",
                record.PeerQvrpAddress, record.peerIpAddress, record.type, record.Port, record.fwprior, record.bwprior);
    }
    Adjacent* adjacent = FindOrCreateAdjacent(record.PeerQvrpAddress);
    if (adjacent != nullptr) adjacent->configured = true;
    return adjacent;
}

// Goes through the slots as far as the connection of type `wanted`. True when it has released any.
bool ReleaseUnlisted(Adjacent& adjacent, LinkType wanted, std::span<const CS_CONNECTION> records) {
    bool released = false;
    for (Connection* connection : adjacent.connections) {
        if (connection == nullptr) continue;
        if (connection->type == wanted) break;
        const bool listed = std::ranges::any_of(records, [&](const CS_CONNECTION& record) {
            return record.PeerQvrpAddress == adjacent.address && record.type == connection->TypeNumber();
        });
        if (listed) continue;
        QVTP_ReleaseConnection(*connection);
        released = true;
    }
    return released;
}

bool NeedsNewConnection(const Connection* current, const Peer& peer) {
    if (current == nullptr) return true;
    if (!current->IsClient()) return VOS_Assert(kMidQvtp);
    return current->peer.address != peer.address || current->peer.port != peer.port;
}

bool ApplyRecord(const CS_CONNECTION& record, std::span<const CS_CONNECTION> records) {
    if (record.type >= kLinkTypeCount) return VOS_Assert(kMidQvtp);
    const auto type = static_cast<LinkType>(record.type);
    LockGuard guard(OverlayLock());
    Adjacent* adjacent = ConfigureAdjacent(record);
    if (adjacent == nullptr) return VOS_Assert(kMidQvtp);

    const bool released = ReleaseUnlisted(*adjacent, type, records);
    const Connection* current = adjacent->Slot(type);
    if (!NeedsNewConnection(current, PeerOf(record))) {
        if (released) QVTP_UpdateAdjacentReachability(*adjacent);
        return true;
    }
    const bool wasOpen = current != nullptr && current->started;
    Connection* connection = InstallClient(*adjacent, type, PeerOf(record));
    QVTP_UpdateAdjacentReachability(*adjacent);
    if (connection == nullptr) return VOS_Assert(kMidQvtp);

    guard.Unlock();
    if (wasOpen) OpenClient(*connection, Occasion::kChange);
    return true;
}

// One that fails does not hold up the others. Needs no lock, as only the dispatcher writes what it reads.
bool OpenNewClients(Occasion occasion) {
    bool allOpened = true;
    for (const BlockPtr<Connection>& connection : state->connections) {
        if (connection && connection->IsClient() && !connection->started)
            allOpened &= OpenClient(*connection, occasion);
    }
    return allOpened;
}

}  // namespace

bool QVTP_CsConnectionAddAdjacent(std::span<const CS_CONNECTION> records) {
    return std::ranges::all_of(records, [&](const CS_CONNECTION& record) { return ApplyRecord(record, records); });
}

bool QVTP_Start(std::optional<ListenPorts> ports) {
    if (ports && !(OpenListener(LinkType::kUdt, ports->udt) && OpenListener(LinkType::kTcp, ports->tcp))) return false;
    if (!OpenNewClients(Occasion::kConfiguration)) return false;
    if (ports) VOS_Log(kMidQvtp, "===Start QVTP\r\n");
    return true;
}

void QVTP_CsOpenNewConnections() { OpenNewClients(Occasion::kReload); }

bool QVTP_CsRemoveConnection(const CS_CONNECTION& record) {
    const LockGuard guard(OverlayLock());
    Adjacent* adjacent = record.type < kLinkTypeCount ? FindAdjacent(record.PeerQvrpAddress) : nullptr;
    Connection* connection = adjacent != nullptr ? adjacent->connections[record.type] : nullptr;
    if (connection == nullptr) return VOS_Assert(kMidQvtp);
    DropConnection(*connection);
    if (FindAdjacent(record.PeerQvrpAddress) != nullptr) return false;
    QVRP_ReleaseDestinationAndAdjacents(record.PeerQvrpAddress);
    return true;
}

}  // namespace orx
