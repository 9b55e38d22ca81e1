// The four server lists that the host passes in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/address.h"

namespace orx {

struct CS_SERVER {
    platform::Ipv4Address address = 0;
    uint16_t port1 = 0;  // in the cloud list, for UDP
    uint16_t port2 = 0;  // in the cloud list, for TCP

    bool operator==(const CS_SERVER&) const = default;
};

struct ServerList {
    std::array<CS_SERVER, 8> entries{};
    size_t count = 0;

    std::span<const CS_SERVER> Servers() const { return {entries.data(), count}; }
};

struct ServerLists {
    ServerList cloud;  // configuration servers; each has at least one port
    ServerList maintain;
    ServerList upgrade;
    ServerList ntsf;  // rendezvous servers
};

// What CS_SetServerLists last stored. Any thread.
ServerLists CS_GetServerLists();

}  // namespace orx
