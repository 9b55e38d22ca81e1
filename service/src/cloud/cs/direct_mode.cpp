// Direct mode: requests go to the first cloud server, over UDP to its first port or, if that is 0, TCP to its second.
#include <utility>

#include "cloud/cs/control_block.h"

namespace orx {
namespace {

constexpr uint16_t kPortsPerServer = 8;
constexpr Seconds kRefreshPeriod = 1800;

bool UsesTcp() { return cs->server.port1 == 0; }

void CS_NextServer() {
    cs->direct.socket.Close();
    cs->direct.portOffset = (cs->direct.portOffset + 1) % kPortsPerServer;
    cs->state = CsState::kIdle;
}

// The request itself goes out when the socket is ready.
void OpenSocketFor(CsState state) {
    DirectLink& link = cs->direct;
    link.received.clear();
    // A stream is reported once when it is opened, and again when it has connected.
    link.readyEventsDue = UsesTcp() ? 2 : 1;
    const auto port = static_cast<uint16_t>((UsesTcp() ? cs->server.port2 : cs->server.port1) + link.portOffset);
    const auto kind = UsesTcp() ? platform::SocketKind::kStream : platform::SocketKind::kDatagram;
    if (!link.socket.Open(kind, platform::Endpoint::Ipv4(cs->server.address, port))) {
        VOS_Assert(kMidCs);
        CS_NextServer();
    }
    cs->state = state;
    CS_ArmTimer();
}

bool TakeRefreshDue() {
    if (VOS_Seconds() - cs->refreshedAt >= kRefreshPeriod) {
        cs->refreshedAt = VOS_Seconds();
        cs->refreshForced = true;
    }
    return std::exchange(cs->refreshForced, false);
}

bool OnReady() {
    if (cs->direct.readyEventsDue == 0) return VOS_Assert(kMidCs);
    if (--cs->direct.readyEventsDue > 0 || cs->state == CsState::kIdle) return true;
    CS_SendRequest(cs->state == CsState::kRequesting ? CsMessageType::kRequestConfig : CsMessageType::kKeepAlive);
    CS_ArmTimer();
    return true;
}

bool OnDatagram(platform::Ipv4Address sender, ByteView datagram) {
    if (sender != cs->server.address || !CS_ParseMessage(datagram)) return VOS_Assert(kMidCs);
    CTRANS_RecvAck(kMidCs, datagram);
    return true;
}

void OnStreamData(ByteView data) {
    std::vector<uint8_t>& received = cs->direct.received;
    received.insert(received.end(), data.begin(), data.end());
    while (const auto answer = CS_ParseMessage(received)) {
        if (CTRANS_RecvAck(kMidCs, received)) return;
        received.erase(received.begin(), received.begin() + std::ssize(answer->data) + kCsHeaderBytes);
    }
}

}  // namespace

void CS_OnDirectTick() {
    switch (cs->state) {
        case CsState::kIdle: return OpenSocketFor(CsState::kRequesting);
        case CsState::kRequesting: CS_NextServer(); return CS_ArmTimer();
        case CsState::kConfigured: return TakeRefreshDue() ? CS_RequestAgain() : OpenSocketFor(CsState::kConfigured);
    }
}

bool CS_OnSocketEvent(const QCOMM_EVENT& event, ByteView data) {
    if (event.event == QcommEvent::kReady) return OnReady();
    if (event.event != QcommEvent::kData) {
        cs->direct.socket.Forget();
        CS_NextServer();
    } else if (UsesTcp()) {
        OnStreamData(data);
    } else {
        return OnDatagram(event.PeerIpv4(), data);
    }
    return true;
}

}  // namespace orx
