// From received bytes to frames, and each frame to its handler: the link's own classes stay here, the rest go to QVRP.
#include "common/node.h"
#include "overlay/qvtp/state.h"
#include "transport/qudt_event.h"

namespace orx::qvtp {
namespace {

using Kind = ConnectionEvent::Kind;

// What a hop beyond the adjacent is taken to add when a probe does not say.
constexpr Millis kFurtherHopLatency = 50;

bool IsRoutedClass(FRAME_CLASS frameClass) {
    return frameClass <= FRAME_CLASS::kLatencyProbe ||
           (frameClass >= FRAME_CLASS::kRouteProbe && frameClass <= FRAME_CLASS::kMulticast);
}

bool IsProbeClass(FRAME_CLASS frameClass) {
    return frameClass >= FRAME_CLASS::kLatencyProbe && frameClass != FRAME_CLASS::kMulticast;
}

bool IsMeantForThisNode(const FRAME_HEADER& header) {
    return QVRP_NormalizeAddress(header.destination) == QVRP_NormalizeAddress(NODE_OwnAddress());
}

// Like every posted event, this may release the connection at once.
void Expel(const Connection& connection) { QVTP_PostEvent({*connection.link, Kind::kExpel}); }

void OnAnnouncement(const Connection& connection, ByteView payload) {
    const std::optional<Announcement> announcement = ParseAnnouncement(payload);
    if (!announcement) {
        VOS_Assert(kMidQvtp);
        return;
    }
    if (connection.type == LinkType::kUdt && announcement->offersDatagrams) QUDT_SetDatagramMode(*connection.link);
    QVTP_PostEvent({*connection.link, Kind::kAnnouncement, *announcement});
}

void OnAnnouncementAck(const Connection& connection, const FRAME_HEADER& header) {
    if (connection.state != LinkState::kConnected) return;
    const bool wantsDatagrams = header.kind == FrameKind::kDatagramAck;
    if (wantsDatagrams && connection.type == LinkType::kUdt) QUDT_SetDatagramMode(*connection.link);
    if (wantsDatagrams || header.kind == FrameKind::kAnnouncementAck) QVRP_SetFixedRoute(header.source);
    QVTP_PostEvent({*connection.link, Kind::kAnnouncement});
}

void OnKeepaliveFrame(Connection& connection, const FRAME_HEADER& header, ByteView payload) {
    const std::optional<Keepalive> keepalive = ParseKeepalive(payload);
    if (!keepalive) {
        VOS_Assert(kMidQvtp);
        return;
    }
    if (connection.adjacent == nullptr) QVTP_PostEvent({*connection.link, Kind::kBind, {.node = header.source}});
    OnKeepalive(connection, *keepalive, header.reply);
}

void OnLinkFrame(Connection& connection, const FRAME_HEADER& header, ByteView payload) {
    const bool isKeepalive = header.frameClass == FRAME_CLASS::kKeepalive;
    if (!IsMeantForThisNode(header)) {
        VOS_Assert(kMidQvtp, "[%u, srcQvrp%s:%08x, dstQvrp:%08x, localQvrp:%08x]", connection.id,
                   isKeepalive ? "," : "", header.source, header.destination, NODE_OwnAddress());
        Expel(connection);
    } else if (isKeepalive) {
        OnKeepaliveFrame(connection, header, payload);
    } else if (connection.IsClient()) {
        OnAnnouncementAck(connection, header);
    } else {
        OnAnnouncement(connection, payload);
    }
}

LatencySample SampleFromRequest(const Connection& connection, QvrpAddr source, const LatencyProbe& probe) {
    if (probe.StartsAtOriginator()) return {probe.sequence, ParsePathHint(probe.firstHop.pathWord), true};
    const std::optional<uint64_t> rttMicros = connection.health.smoothedRttMicros;
    if (!rttMicros) return {};
    const bool isFurther = QVRP_NormalizeAddress(source) != QVRP_NormalizeAddress(connection.adjacent->address);
    return {probe.sequence, {static_cast<Millis>(*rttMicros / 1000) + (isFurther ? kFurtherHopLatency : 0)}};
}

LatencySample SampleFromAnswer(const LatencyProbe& probe) {
    const uint32_t stamp = NODE_SessionTimestamp();
    const uint64_t roundTripMillis = (VOS_GetMicroseconds() - probe.firstHop.sentAtMicros) / 1000;
    // Also catches a send time in the future.
    if ((stamp != 0 && probe.deviceStamp != stamp) || roundTripMillis > INT32_MAX) return {};
    return {probe.sequence, {static_cast<Millis>(roundTripMillis)}};
}

// Each copy of a probe measures the path by which it came, and a request is answered on that same connection.
bool ReceiveLatencyProbe(const Connection& connection, const FRAME_HEADER& header, ByteView frame) {
    const AdjacentIndex adjacent = connection.adjacent->Index();
    const std::optional<LatencyProbe> probe = ParseLatencyProbe(FramePayload(frame));
    if (!probe) return false;
    if (!NODE_IsLocalAddress(header.destination) || probe->hopCount == 0) return QVRP_Receive(adjacent, frame);
    if (!header.learnRoute) {
        QVRP_UpdateNextHopLatency(header.source, adjacent, SampleFromAnswer(*probe));
        return QVRP_Receive(adjacent, frame);
    }
    QVRP_UpdateNextHopLatency(header.source, adjacent, SampleFromRequest(connection, header.source, *probe));
    std::array<uint8_t, kMaxFrameBytes> buffer;
    const MutableBytes marked = ByteWriter(buffer).Bytes(frame).Passed();
    SetProbePathWord(FramePayload(marked), ArrivalPathWord(connection.id));
    return QVRP_Receive(adjacent, marked);
}

void OnRoutedFrame(const Connection& connection, const FRAME_HEADER& header, ByteView frame) {
    const bool received = header.frameClass == FRAME_CLASS::kLatencyProbe
                              ? ReceiveLatencyProbe(connection, header, frame)
                              : QVRP_Receive(connection.adjacent->Index(), frame);
    if (!received) VOS_Assert(kMidQvtp);
    if (IsProbeClass(header.frameClass)) QVRP_NoteActivity(header.source);
}

// May release the connection, and with it the frame.
void QVTP_OnFrame(Connection& connection, ByteView frame) {
    const FRAME_HEADER header = ReadFrameHeader(frame);
    const bool isStranger = !connection.IsClient() && !connection.IsNormal();
    if (isStranger && header.frameClass == FRAME_CLASS::kRouteProbe) return;
    connection.health.lastFrame = VOS_Millis();

    const auto classNumber = static_cast<unsigned>(header.frameClass);
    if (header.frameClass == FRAME_CLASS::kAnnouncement || header.frameClass == FRAME_CLASS::kKeepalive) {
        OnLinkFrame(connection, header, FramePayload(frame));
    } else if (!IsRoutedClass(header.frameClass)) {
        VOS_Assert(kMidQvtp, "[%u:%u]", connection.id, classNumber);
    } else if (isStranger) {
        VOS_Assert(kMidQvtp, "[%u:%u:%u, qvrp:%08x, idx:%d]", connection.id, classNumber,
                   static_cast<unsigned>(connection.state), header.source,
                   static_cast<int>(connection.adjacent != nullptr ? connection.adjacent->index : kAdjacentCapacity));
        Expel(connection);
    } else {
        OnRoutedFrame(connection, header, frame);
    }
}

}  // namespace

std::optional<size_t> QVTP_OnStreamData(const TransportLink& link, ByteView chunk) {
    const LockGuard guard(OverlayLock());
    state->totals.receivedBytes += chunk.size();
    Connection* connection = FindConnection(link);
    if (connection == nullptr || !connection->CarriesFrames()) return chunk.size();

    const bool understood = connection->buffers->parser.Feed(chunk, [&](ByteView frame) {
        QVTP_OnFrame(*connection, frame);
        return FindConnection(link) != nullptr;
    });
    return understood ? std::optional(chunk.size()) : std::nullopt;
}

void QVTP_OnDatagram(const TransportLink& link, ByteView datagram) {
    const LockGuard guard(OverlayLock());
    Connection* connection = FindConnection(link);
    if (connection == nullptr || !connection->CarriesFrames()) return;
    state->totals.receivedBytes += datagram.size();
    if (IsWholeFrame(datagram)) {
        QVTP_OnFrame(*connection, datagram);
    } else if (datagram.size() > sizeof FRAME_SYNC) {
        VOS_Assert(kMidQvtp);
    }
}

}  // namespace orx::qvtp
