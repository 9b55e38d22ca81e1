#include "transport/natt/rendezvous.h"

#include "capacity.h"
#include "common/node.h"
#include "transport/ipv6helper.h"
#include "transport/natt/natt_message.h"
#include "udt/api.h"

namespace orx::natt {
namespace {

using platform::Family;

constexpr Seconds kUpkeepSeconds = 15;
// One past the last record, so no session has it.
constexpr uint32_t kServerSocketKey = kNattCapacity;

}  // namespace

std::optional<QcommSlot> OpenSocket(uint32_t ownerKey, Family family) {
    return QCOMM_OpenSocket(platform::SocketKind::kDatagram, ownerKey, kMidNatt, platform::kIpv4Any,
                            family == Family::kIpv6 ? kQcommIpv6Port : 0);
}

void Rendezvous::Start(const platform::Endpoint& server) {
    server_ = server;
    NATT_OpenServerSockets();
    NATT_RegisterWithServer();
}

// QCOMM grants only the family that the network has at present. The other socket stays from before a change.
//
// A socket may end without our hearing of it. And an ended one keeps its key for a few seconds, in which an open gets
// it back, closing: it is not kept, and a later upkeep opens anew.
void Rendezvous::NATT_OpenServerSockets() {
    for (FamilyLink& link : links_) {
        if (link.socket && !QCOMM_IsOpen(*link.socket)) link.socket.reset();
    }
    const Family family = IPV6_IsIpv6OnlyNetwork() ? Family::kIpv6 : Family::kIpv4;
    std::optional<QcommSlot>& socket = Link(family).socket;
    if (!socket) socket = OpenSocket(kServerSocketKey, family);
    if (socket && !QCOMM_IsOpen(*socket)) socket.reset();
}

void Rendezvous::NATT_RegisterWithServer() {
    const auto registration = EncodeNattRegistration(LOCAL_QVRP_ADDR_NA);
    for (const Family family : {Family::kIpv6, Family::kIpv4}) Link(family).registered = Send(family, registration);
    lastUpkeep_ = VOS_Seconds();
}

void Rendezvous::KeepUp() {
    if (VOS_Seconds() - lastUpkeep_ < kUpkeepSeconds) return;
    lastUpkeep_ = VOS_Seconds();
    NATT_OpenServerSockets();
    if (NODE_IsHomeProxy()) NATT_RegisterWithServer();
}

bool Rendezvous::TakeEvent(const QCOMM_EVENT& event) {
    if (event.ownerKey != kServerSocketKey) return false;
    if (event.event == QcommEvent::kReady) {
        NATT_RegisterWithServer();
    } else if (event.event != QcommEvent::kData) {
        for (FamilyLink& link : links_) {
            if (link.socket == event.slot) link.socket.reset();
        }
    }
    return true;
}

bool Rendezvous::IsServer(const platform::Endpoint& sender) const {
    return sender.family == Family::kIpv4 ? server_ && sender.ipv4 == server_->ipv4 : sender.ipv6 == serverIpv6_;
}

// The server as a socket of that family reaches it.
std::optional<platform::Endpoint> Rendezvous::Address(Family family) {
    if (!server_) return std::nullopt;
    if (family == Family::kIpv4) return platform::Endpoint::Ipv4(server_->ipv4, server_->port);
    const std::optional<platform::Ipv6Address> mapped = IPV6_MapIpv4(server_->ipv4);
    if (!mapped) return std::nullopt;
    serverIpv6_ = mapped;
    return platform::Endpoint::Ipv6(*mapped, server_->port);
}

bool Rendezvous::SendFrom(QcommSlot socket, Family family, ByteView datagram) {
    const std::optional<platform::Endpoint> to = Address(family);
    return to && QCOMM_SendToEndpoint(socket, *to, datagram);
}

bool Rendezvous::SendFromConnection(const platform::Endpoint& local, ByteView datagram) {
    const std::optional<platform::Endpoint> to = Address(local.family);
    return to && (UDT::sendfrom(local, *to, datagram) >= 0 || UDT::getlasterror_code() == udt::kErrorInvalidSocket);
}

bool Rendezvous::Send(Family family, ByteView datagram) {
    const std::optional<QcommSlot> socket = Link(family).socket;
    return socket && SendFrom(*socket, family, datagram);
}

}  // namespace orx::natt
