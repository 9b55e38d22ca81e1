// The module between the host's adapter and the tunnel.
#include <lwip/opt.h>

#include <atomic>

#include "common/up_req.h"
#include "transport/ipv6helper.h"
#include "tunnel/eepp.h"
#include "tunnel/host_config.h"
#include "tunnel/lwip.h"
#include "tunnel/lwip/adapter_packet.h"
#include "tunnel/lwip/stack.h"
#include "tunnel/qdns.h"
#include "tunnel/qproxy.h"
#include "vos/os_message.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

using glue::IpHeader;
using glue::IpProtocol;

constexpr Millis kStackTimerMillis = 250;

struct State {
    TimerNo timer = TimerNo::kNone;
    bool started = false;
};
PerRun<State> state;

std::atomic<TunWriteCallback> writeCallback = nullptr;

void WriteToHost(ByteView packet) {
    if (const TunWriteCallback write = writeCallback) write(packet.data(), static_cast<uint32_t>(packet.size()));
}

bool RefuseUnsound(const IpHeader& ip, size_t packetBytes, Where where = {}) {
    return VOS_Assert({kMidLwip, where}, "[%u,%u,%u,%u]", ip.totalLength, static_cast<unsigned>(packetBytes),
                      static_cast<unsigned>(ip.protocol), ip.headerWords);
}

platform::Ipv4Address AsTheHostKnowsIt(platform::Ipv4Address address) {
    return QDNS_MapLocalDomainIp(address).value_or(address);
}

// Makes a packet of the stack's look as if it came from the address to which the host connected.
void LWIP_RewriteProxyReply(MutableBytes packet) {
    const IpHeader ip = glue::ReadIpHeader(packet);
    if (ip.protocol != IpProtocol::kTcp) return;
    const uint16_t sessionPort = glue::ReadTcpHeader(packet, ip).key.destinationPort;
    const std::optional<ConnectionKey> key = QPROXY_GetConnection(sessionPort - SessionIndex{kFirstSessionPort});
    if (!key) return;
    const platform::Ipv4Address target = AsTheHostKnowsIt(key->destinationAddress);
    glue::Readdress(packet, ip, {target, ip.destination, key->destinationPort, key->sourcePort});
    glue::FillChecksums(packet, ip);
}

void OnStackOutput(MutableBytes packet) {
    LWIP_RewriteProxyReply(packet);
    WriteToHost(packet);
}

void OnStackTimer(int32_t /*group*/, TimerNo /*index*/, void* /*userData*/, void* /*parameter*/) {
    glue::RunStackTimer();
    QPROXY_AfterStackTimer();
}

bool InputTcp(MutableBytes packet, const IpHeader& ip) {
    glue::TcpHeader tcp = glue::ReadTcpHeader(packet, ip);
    tcp.key.destinationAddress = QDNS_UnmapLocalDomainIp(tcp.key.destinationAddress);
    const std::optional<SessionIndex> session = tcp.isSyn ? QPROXY_OpenSession(tcp.key) : QPROXY_FindSession(tcp.key);
    if (!session) return !tcp.isSyn || VOS_Assert(kMidLwip);

    const auto sessionPort = static_cast<uint16_t>(kFirstSessionPort + *session);
    glue::Readdress(packet, ip, {ip.source, kTunAdapterAddress, sessionPort, kProxyPort});
    if (!glue::InputToStack(packet)) return VOS_Assert(kMidLwip);
    QPROXY_AfterStackInput(*session);
    return true;
}

bool InputUdp(MutableBytes packet, const IpHeader& ip) {
    const uint16_t udpLength = glue::ReadUdpLength(packet, ip);
    if (ip.totalLength != ip.HeaderBytes() + udpLength) {
        return VOS_Assert(kMidLwip, "[%u,%u,%u]", ip.totalLength, ip.headerWords, udpLength);
    }
    if (ip.destination == platform::kIpv4Broadcast) return true;
    glue::SetAddresses(packet, ip.source, QDNS_UnmapLocalDomainIp(ip.destination));
    glue::SwapTunnelByteOrder(packet, ip);
    EEPP_ForwardTunPacket(packet);
    return true;
}

bool ConfigureHost() {
    if (!LWIP_FindTapAdapter()) return TIMER_AddSecondTimer(kMidCs, LWIP_OnSecondTimer);
    LWIP_ConfigureTunRoutes();
    return true;
}

}  // namespace

void LWIP_SetTunWriteCallback(TunWriteCallback callback) { writeCallback = callback; }

bool LWIP_Start() {
    if (state->started) return true;
    LWIP_SetDnsFromSystem(true);
    if (!glue::StartStack(OnStackOutput)) return VOS_Assert(kMidLwip);
    if (!TIMER_Start(state->timer, kStackTimerMillis, TimerMode::kPeriodic)) return VOS_Assert(kMidLwip);
    if (!ConfigureHost()) return VOS_Assert(kMidLwip);
    if (!UP_REQ_Notify(StatusKind::kTunStart)) return VOS_Assert(kMidLwip);
    VOS_Log(kMidLwip, "+++LWIP started[TCP-Send-QueueLen=%u]\r\n", unsigned{TCP_SND_QUEUELEN});
    state->started = true;
    IPV6_SetTunnelStarted();
    return true;
}

bool LWIP_InputTunPacket(MutableBytes packet) {
    const IpHeader ip = glue::ReadIpHeader(packet);
    // Every host tries IPv6 on a new adapter; that is no cause for complaint.
    if (!ip.IsIpv4()) return true;
    if (!glue::IsSound(ip, packet.size())) return RefuseUnsound(ip, packet.size());
    // Only the first fragment says which connection it belongs to, and is of no use alone.
    if (ip.isFragment) return true;

    switch (ip.protocol) {
        case IpProtocol::kTcp: return InputTcp(packet, ip);
        case IpProtocol::kUdp: return InputUdp(packet, ip);
        case IpProtocol::kIcmp: return true;
    }
    VOS_Assert(kMidLwip, "%d", static_cast<int>(ip.protocol));
    return true;
}

bool LWIP_WriteUdpToTun(MutableBytes packet) {
    const IpHeader ip = glue::ReadIpHeader(packet);
    if (!glue::IsSound(ip, packet.size()) || ip.isFragment || ip.protocol != IpProtocol::kUdp) {
        return RefuseUnsound(ip, packet.size());
    }
    glue::SwapTunnelByteOrder(packet, ip);
    const IpHeader wire = glue::ReadIpHeader(packet);
    glue::SetAddresses(packet, AsTheHostKnowsIt(wire.source), wire.destination);
    glue::FillChecksums(packet, wire);
    WriteToHost(packet);
    return true;
}

bool LWIP_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: state.Create(); return true;
        case kPhaseModules: LWIP_DeleteStaleRoutes(); return true;
        case kPhaseLateModules:
            state->timer = TIMER_Create(kMidLwip, OnStackTimer);
            return state->timer != TimerNo::kNone || VOS_Assert(kMidLwip);
        default: return true;
    }
}

bool LWIP_OnMessage(MsgPtr& message) {
    if (!state->started || message->FromMid == kMidTimer) return true;
    if (message->FromMid != kMidTun) return VOS_Assert(kMidLwip, "[%u]", message->FromMid);
    return LWIP_InputTunPacket(message->Payload()) || VOS_Assert(kMidLwip);
}

}  // namespace orx
