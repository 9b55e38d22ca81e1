// Sending is pulled. A connection yields its link's own frames first, then this node's latency probes, and then one
// frame from each scheduled destination in turn.
#include "common/node.h"
#include "overlay/qvtp/state.h"

namespace orx::qvtp {
namespace {

constexpr size_t kMaxQueuedProbes = 2048;

LinkEnds EndsOf(const Connection& connection) { return {NODE_OwnAddress(), connection.adjacent->address}; }

size_t FillAnnouncement(const Connection& connection, MutableBytes buffer) {
    VOS_Log(kMidQvtp, "###  %s[conn = %u][%s]===>\r\n", connection.IsClient() ? "ANCDE" : "ANCDE ACK", connection.id,
            TypeName(connection.type));
    if (!connection.IsClient()) return WriteAnnouncementAck(buffer, EndsOf(connection));
    return WriteAnnouncement(buffer, EndsOf(connection),
                             {.sessionTimestamp = NODE_SessionTimestamp(),
                              .type = connection.type,
                              .state = connection.state,
                              .congested = connection.health.congested,
                              .fwprior = connection.peer.fwprior,
                              .bwprior = connection.peer.bwprior});
}

// Tells the home node what this device knows of the path that this copy takes.
void AddPathHint(AdjacentIndex adjacent, MSG& message) {
    const FRAME_HEADER header = FRAME_Header(message);
    if (QVRP_NormalizeAddress(header.source) != QVRP_NormalizeAddress(LOCAL_QVRP_ADDR_UA)) return;
    const std::optional<LatencyProbe> probe = ParseLatencyProbe(FRAME_Payload(message));
    if (!probe || probe->hopCount == 0 || probe->hopCount >= kMaxProbeHops) {
        VOS_Assert(kMidQvtp);
    } else if (probe->StartsAtOriginator()) {
        SetProbePathWord(FRAME_Payload(message),
                         EncodePathHint(QVRP_GetNextHopLatency(header.destination, adjacent, header.learnRoute)));
    }
}

size_t FillProbe(Connection& connection, MutableBytes buffer) {
    const MsgPtr message = std::move(connection.probes.front());
    connection.probes.erase(connection.probes.begin());
    AddPathHint(connection.adjacent->Index(), *message);
    return ByteWriter(buffer).Bytes(FRAME_Bytes(*message)).Position();
}

size_t FillFromRing(Connection& connection, MutableBytes buffer) {
    SendRing& ring = connection.buffers->ring;
    while (const std::optional<DestinationSlot> slot = ring.Pop()) {
        if (const size_t size = QVRP_FillFrame(*slot, connection.adjacent->Index(), buffer); size != 0) {
            ring.Push(*slot);
            return size;
        }
    }
    return 0;
}

size_t QVTP_GetNextFrame(Connection& connection, MutableBytes buffer) {
    if (connection.adjacent == nullptr || !connection.CarriesFrames()) return 0;
    if (std::exchange(connection.announcementDue, false)) return FillAnnouncement(connection, buffer);
    if (!connection.IsNormal()) return 0;
    if (const std::optional<Keepalive> echo = std::exchange(connection.replyDue, std::nullopt)) {
        return WriteKeepalive(buffer, EndsOf(connection), *echo, true);
    }
    if (std::exchange(connection.requestDue, false)) {
        return WriteKeepalive(buffer, EndsOf(connection), {++connection.health.sequence, VOS_GetMicroseconds()}, false);
    }
    return connection.probes.empty() ? FillFromRing(connection, buffer) : FillProbe(connection, buffer);
}

void QueueProbe(Connection& connection, const MSG& message) {
    const FRAME_HEADER header = FRAME_Header(message);
    MsgPtr copy = NODE_IsLocalAddress(header.source) ? FRAME_Copy(kMidQvtp, FRAME_Bytes(message)) : nullptr;
    if (!copy) {
        VOS_Assert(kMidQvtp);
        return;
    }
    const auto earlier = std::ranges::find_if(connection.probes, [&](const MsgPtr& queued) {
        const FRAME_HEADER other = FRAME_Header(*queued);
        return other.source == header.source && other.destination == header.destination;
    });
    if (earlier != connection.probes.end()) {
        if ((*earlier)->Len == copy->Len) *earlier = std::move(copy);
    } else if (connection.probes.size() < kMaxQueuedProbes) {
        connection.probes.push_back(std::move(copy));
    }
    QVTP_KickTransport(connection);
}

void QVTP_ScheduleRow(Connection& connection, DestinationSlot slot) {
    if (connection.buffers->ring.Push(slot)) QVTP_KickTransport(connection);
}

LinkRatings RateConnections(const Adjacent& adjacent) {
    LinkRatings ratings;
    for (const Connection* connection : adjacent.connections) {
        if (connection == nullptr || !connection->IsNormal()) continue;
        ratings[connection->TypeNumber()] = Rate(connection->health, VOS_Millis());
    }
    return ratings;
}

}  // namespace

std::optional<size_t> QVTP_PullFrame(const TransportLink& link, MutableBytes buffer) {
    const LockGuard guard(OverlayLock());
    Connection* connection = FindConnection(link);
    const size_t size = connection != nullptr ? QVTP_GetNextFrame(*connection, buffer) : 0;
    if (size != 0) {
        state->totals.sentBytes += size;
        QVRP_CountSentFrame(ReadFrameHeader(buffer));
    }
    return size;
}

}  // namespace orx::qvtp

namespace orx {

using namespace qvtp;

LinkQuality QVTP_SelectConnection(AdjacentIndex index) {
    const Adjacent* named = state->adjacents.FindNamed(index);
    if (named == nullptr) return {};
    const Adjacent& adjacent = *named;
    const LinkRatings ratings = RateConnections(adjacent);
    LinkQuality quality;
    bool anySettled = false;
    for (size_t type = 0; type < kLinkTypeCount; ++type) {
        if (!ratings[type]) continue;
        anySettled |= ratings[type]->settled;
        quality.congested &= adjacent.connections[type]->health.congested;
    }
    if (const std::optional<uint64_t> best = BestLatencyMicros(ratings); best && anySettled) {
        quality.latency = static_cast<Millis>(*best / 1000);
    }
    return quality;
}

void QVTP_ScheduleDestination(AdjacentIndex index, DestinationSlot slot, Spread spread) {
    const Adjacent* named = state->adjacents.FindNamed(index);
    if (named == nullptr) return;
    const Adjacent& adjacent = *named;
    const LinkRatings ratings = RateConnections(adjacent);
    const std::array<bool, kLinkTypeCount> fastest = PickFastest(ratings);
    for (size_t type = 0; type < kLinkTypeCount; ++type) {
        if (!ratings[type] || (spread == Spread::kFastestConnections && !fastest[type])) continue;
        QVTP_ScheduleRow(*adjacent.connections[type], slot);
    }
}

void QVTP_QueueProbeOnAdjacent(AdjacentIndex index, uint32_t connectionId, const MSG& message) {
    const Adjacent* adjacent = state->adjacents.FindNamed(index);
    if (adjacent == nullptr) return;
    for (Connection* connection : adjacent->connections) {
        if (connection == nullptr || !connection->IsNormal()) continue;
        if (connectionId == 0 || connectionId == connection->id) QueueProbe(*connection, message);
    }
}

bool QVTP_QueueProbe(uint32_t connectionId, const MSG& message) {
    const LockGuard guard(OverlayLock());
    Connection* connection = QVTP_GetConnection(connectionId);
    if (connection != nullptr) QueueProbe(*connection, message);
    return connection != nullptr;
}

}  // namespace orx
