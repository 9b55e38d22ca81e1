// The home node's side: sends the devices' datagrams to their destinations and brings back what arrives in return.
// A DNS query goes to two of this node's own resolvers at once, and the first useful answer wins.
#include <array>

#include "common/keyed_set.h"
#include "common/node.h"
#include "transport/ipv6helper.h"
#include "tunnel/eepp/internal.h"
#include "tunnel/eepp/relay_session.h"
#include "tunnel/local_access.h"
#include "tunnel/qdns/dns_message.h"
#include "vos/os_watchdog.h"

namespace orx {
namespace {

using platform::Endpoint;
using platform::Family;

constexpr Seconds kQueryLifeSeconds = 20;

constexpr uint16_t kDontFragment = 0x4000;
constexpr IpFields kAnswerIpFields{.identification = 1, .flagsAndOffset = kDontFragment, .timeToLive = 32};

struct QueryKey {
    uint32_t sessionSerial = 0;
    uint32_t dnsId = 0;
};

struct OpenQuery {
    Seconds sentAt = 0;
    bool errorHeldBack = false;
};

struct Relay {
    KeyedSet<QueryKey, OpenQuery> queries;
    LocalAccessGate gate{kMidEepp, "eepp"};
};

PerRun<Relay> relay;

bool MayRelay(QvrpAddr device, bool isDns, const TUNNEL_PACKET& request) {
    const platform::Ipv4Address destination = request.flow.destination;
    // Neither names one host; the system would take the wildcard address for this one.
    if (destination == platform::kIpv4Broadcast || destination == platform::kIpv4Any) return false;
    if (!isDns) return relay->gate.Admits(device, destination);
    // Queries are exempt from that rule, so they reach nothing but a resolver's own port.
    if (request.flow.destinationPort != kDnsPort) return VOS_Assert(kMidEepp);
    return QDNS_CheckQuery(request.data).verdict == QueryVerdict::kChecked || VOS_Assert(kMidEepp);
}

std::optional<Endpoint> TargetOf(const RelaySession& session) {
    const UdpFlow& flow = session.key.flow;
    if (session.family == Family::kIpv4) return Endpoint::Ipv4(flow.destination, flow.destinationPort);
    const std::optional<platform::Ipv6Address> mapped = IPV6_MapIpv4(flow.destination);
    return mapped ? std::optional(Endpoint::Ipv6(*mapped, flow.destinationPort)) : std::nullopt;
}

bool SendDatagram(RelaySession& session, ByteView datagram) {
    if (!session.target) session.target = TargetOf(session);
    return session.target && session.SendTo(*session.target, datagram);
}

bool SendQuery(RelaySession& session, ByteView query) {
    const QueryKey key{session.serial, ByteReader(query).U16Be()};
    if (relay->queries.Contains(key)) return true;
    if (!session.resolvers) {
        session.resolvers = session.family == Family::kIpv4 ? QDNS_GetIpv4Server() : QDNS_GetIpv6Server();
    }
    if (!session.resolvers || relay->queries.Put(key, {.sentAt = VOS_Seconds()}) == nullptr) return false;

    session.awaitsAnswer = true;
    session.SendTo(session.resolvers->first, query);
    if (session.resolvers->second) session.SendTo(*session.resolvers->second, query);
    return true;
}

bool SendToDevice(const RelaySession& session, FRAME_CLASS frameClass, const UdpFlow& flow, ByteView datagram) {
    std::array<uint8_t, kTunnelPacketHeaderBytes + kQcommReceiveBytes> buffer;
    const ByteView packet = WriteTunnelPacket(buffer, {kAnswerIpFields, flow, datagram});
    return EEPP_SendToDestination({frameClass, LOCAL_QVRP_ADDR_NA, session.key.device}, packet) || VOS_Assert(kMidEepp);
}

// Whether this answer ends its query. The first error does not while another resolver may still do better.
bool SettleQuery(const RelaySession& session, const DnsHeader& answer, bool askedTwo) {
    const QueryKey key{session.serial, answer.id};
    OpenQuery* query = relay->queries.Find(key);
    if (query == nullptr) return false;
    if (answer.responseCode != 0 && askedTwo && !std::exchange(query->errorHeldBack, true)) return false;
    return relay->queries.Erase(key);
}

bool RelayDnsAnswer(RelaySession& session, const Endpoint& sender, ByteView answer) {
    const std::optional<ResolverChoice>& asked = session.resolvers;
    const std::optional<DnsHeader> header = ParseDnsHeader(answer);
    if (!asked || (sender != asked->first && sender != asked->second) || !header) return VOS_Assert(kMidEepp);
    session.lastActivity = VOS_Seconds();
    session.awaitsAnswer = false;
    if (!SettleQuery(session, *header, asked->second.has_value())) return true;

    if (!QDNS_LearnResponse(answer)) VOS_Assert(kMidEepp);
    // The host expects it from the resolver that it addressed, not from the one that was asked in its place.
    return SendToDevice(session, FRAME_CLASS::kDns, session.key.flow.Reversed(), answer);
}

}  // namespace

bool eepp::InitRelay(int phase) {
    if (phase == kPhaseCreate) relay.Create();
    return EEPP_InitSessions(phase);
}

void eepp::ExpireDnsQueries() {
    relay->queries.EraseIf(
        [](const QueryKey&, const OpenQuery& query) { return VOS_Seconds() - query.sentAt > kQueryLifeSeconds; });
}

void eepp::RelayRequest(const FRAME_HEADER& frame, ByteView packet) {
    const bool isDns = frame.frameClass == FRAME_CLASS::kDns;
    const std::optional<TUNNEL_PACKET> request = ParseTunnelPacket(packet);
    if (!request) VOS_Assert(kMidEepp);
    if (!request || !MayRelay(frame.source, isDns, *request)) return;

    WatchDog_Mark(kMidEepp);
    const RelayKey key{frame.source, request->flow};
    RelaySession* session = EEPP_FindSession(key);
    if (session == nullptr) session = EEPP_CreateSession(key, isDns);
    if (session == nullptr || session->isDns != isDns) {
        VOS_Assert(kMidEepp);
        return;
    }
    session->lastActivity = VOS_Seconds();
    if (!(isDns ? SendQuery(*session, request->data) : SendDatagram(*session, request->data))) VOS_Assert(kMidEepp);
}

bool eepp::RelayAnswer(const QCOMM_EVENT& event, ByteView datagram) {
    RelaySession* session = EEPP_GetSession(event);
    if (session == nullptr) return VOS_Assert(kMidEepp);
    if (session->isDns) return RelayDnsAnswer(*session, event.peer, datagram);

    session->lastActivity = VOS_Seconds();
    UdpFlow flow = session->key.flow.Reversed();
    if (event.peer != session->target) {
        flow.source = event.PeerIpv4();
        flow.sourcePort = event.peer.port;
    }
    return SendToDevice(*session, FRAME_CLASS::kIpPacket, flow, datagram);
}

}  // namespace orx
