// The device's side: packets from the adapter go to the home node, and its answers go to the adapter.
#include <array>

#include "common/node.h"
#include "overlay/dtct.h"
#include "tunnel/eepp.h"
#include "tunnel/eepp/internal.h"
#include "tunnel/eepp/tunnel_packet.h"
#include "tunnel/lwip.h"
#include "tunnel/qdns.h"

namespace orx {
namespace {

constexpr uint32_t kDnsQueriesPerSecond = 250;
constexpr size_t kDnsIdBytes = 2;

struct Device {
    uint32_t queriesThisSecond = 0;
};

PerRun<Device> device;

bool SendTo(QvrpAddr node, FRAME_CLASS frameClass, ByteView packet) {
    return EEPP_SendToDestination({frameClass, LOCAL_QVRP_ADDR_UA, node, true}, packet) || VOS_Assert(kMidEepp);
}

bool SendHome(FRAME_CLASS frameClass, ByteView packet) { return SendTo(REMOTE_NA_QVRP_ADDR, frameClass, packet); }

// This node's own relay serves the hosts of the local domains.
QvrpAddr RelayFor(const UdpFlow& flow) {
    return QDNS_MapLocalDomainIp(flow.destination) ? LOCAL_QVRP_ADDR_NA : REMOTE_NA_QVRP_ADDR;
}

void AnswerFromCache(const TUNNEL_PACKET& query, ByteView response) {
    if (query.flow.source == platform::kIpv4Loopback) return;
    std::array<uint8_t, kTunnelPacketHeaderBytes + kMaxCachedResponseBytes> buffer;
    const MutableBytes reply = WriteTunnelPacket(buffer, {query.ip, query.flow.Reversed(), response});
    ByteWriter(reply, kTunnelPacketHeaderBytes).Bytes(query.data.first(kDnsIdBytes));
    LWIP_WriteUdpToTun(reply);
}

// A cached answer never expires, so the query goes to the home node all the same: its answer renews the cache.
bool ForwardQuery(const TUNNEL_PACKET& query, ByteView packet) {
    const QueryCheck check = QDNS_CheckQuery(query.data);
    if (check.verdict != QueryVerdict::kChecked) return true;
    if (device->queriesThisSecond >= kDnsQueriesPerSecond) {
        VOS_Assert(kMidEepp);
        return true;
    }
    ++device->queriesThisSecond;

    if (DTCT_GetHomeNodeStamp() == 0) {
        VOS_Assert(kMidEepp);
    } else if (!SendHome(FRAME_CLASS::kDns, packet)) {
        return false;
    }
    if (!check.cachedResponse.empty()) AnswerFromCache(query, check.cachedResponse);
    return true;
}

void DeliverDnsAnswer(MutableBytes packet) {
    const std::optional<TUNNEL_PACKET> answer = ParseTunnelPacket(packet);
    if (answer && answer->flow.source == platform::kIpv4Loopback) return;
    const size_t announced = AnnouncedTunnelPacketBytes(packet);
    if (!answer || announced != packet.size()) {
        VOS_Assert(kMidEepp, "%d,%d", static_cast<int>(packet.size()),
                   static_cast<int>(announced + kTunnelUdpHeaderBytes));
    } else if (!QDNS_LearnResponse(answer->data)) {
        VOS_Assert(kMidEepp);
    } else {
        LWIP_WriteUdpToTun(packet);
    }
}

}  // namespace

void eepp::CreateDevice() { device.Create(); }

void eepp::RenewDnsBudget() { device->queriesThisSecond = 0; }

bool eepp::DeliverAnswer(FRAME_CLASS frameClass, MutableBytes packet) {
    if (frameClass == FRAME_CLASS::kIpPacket) {
        return (ParseTunnelPacket(packet) && LWIP_WriteUdpToTun(packet)) || VOS_Assert(kMidEepp);
    }
    DeliverDnsAnswer(packet);
    return true;
}

bool EEPP_ForwardTunPacket(ByteView packet) {
    const std::optional<TUNNEL_PACKET> parsed = ParseTunnelPacket(packet);
    if (!parsed) return VOS_Assert(kMidEepp);
    if (NODE_IsHomeProxy() || parsed->flow.destination == platform::kIpv4Any) return true;
    if (parsed->flow.destinationPort == kDnsPort) return ForwardQuery(*parsed, packet);
    const QvrpAddr relay = RelayFor(parsed->flow);
    return relay == 0 || SendTo(relay, FRAME_CLASS::kIpPacket, packet);
}

}  // namespace orx
