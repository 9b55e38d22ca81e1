// This node's standing link to the rendezvous server: one socket for each address family, from which it registers and
// on which everything from the server arrives. Dispatcher.
#pragma once

#include <array>
#include <optional>

#include "transport/qcomm.h"
#include "vos/os_clock.h"

namespace orx::natt {

// A datagram socket of NATT.
std::optional<QcommSlot> OpenSocket(uint32_t ownerKey, platform::Family family);

class Rendezvous {
public:
    void Start(const platform::Endpoint& server);
    bool IsStarted() const { return server_.has_value(); }

    void NATT_RegisterWithServer();
    // Whether the last registration in this family went out.
    bool IsRegistered(platform::Family family) const { return Link(family).registered; }
    // For each second after the start: reopens a lost socket now and then, and keeps a home node registered.
    void KeepUp();

    // Whether the event is one of the two sockets'. Deals with all of theirs but data.
    bool TakeEvent(const QCOMM_EVENT& event);
    // The port is not compared: a server may answer from another.
    bool IsServer(const platform::Endpoint& sender) const;

    // From a session's socket, so that the server sees that socket's public address.
    bool SendFrom(QcommSlot socket, platform::Family family, ByteView datagram);
    // From the local port of a session's socket that the UDT transport has taken over. True also when it is sent
    // nothing, because no connection is left on that port.
    bool SendFromConnection(const platform::Endpoint& local, ByteView datagram);
    // From the standing socket of that family.
    bool Send(platform::Family family, ByteView datagram);

private:
    struct FamilyLink {
        std::optional<QcommSlot> socket;
        bool registered = true;
    };

    FamilyLink& Link(platform::Family family) { return links_[static_cast<size_t>(family)]; }
    const FamilyLink& Link(platform::Family family) const { return links_[static_cast<size_t>(family)]; }
    void NATT_OpenServerSockets();
    std::optional<platform::Endpoint> Address(platform::Family family);

    std::optional<platform::Endpoint> server_;
    std::optional<platform::Ipv6Address> serverIpv6_;  // as last mapped
    std::array<FamilyLink, 2> links_;
    Seconds lastUpkeep_ = 0;
};

}  // namespace orx::natt
