// The home node's relay sessions: one UDP socket for each flow of each device. Dispatcher.
#pragma once

#include <cstdint>
#include <optional>

#include "qvrp_addr.h"
#include "transport/qcomm.h"
#include "tunnel/eepp/tunnel_packet.h"
#include "tunnel/qdns.h"
#include "vos/cb_table.h"

namespace orx {

struct RelayKey {
    QvrpAddr device = 0;
    UdpFlow flow{};
};

struct RelaySession : CbRecord {
    RelayKey key;
    bool isDns = false;
    std::optional<QcommSlot> socket;
    platform::Family family = platform::Family::kIpv4;
    Seconds lastActivity = VOS_Seconds();

    std::optional<platform::Endpoint> target;  // the flow's destination in the socket's family, once it has been used
    std::optional<ResolverChoice> resolvers;   // for a DNS session, from its first query on
    bool awaitsAnswer = false;

    bool SendTo(const platform::Endpoint& to, ByteView datagram) const;
};

bool EEPP_InitSessions(int phase);

RelaySession* EEPP_FindSession(const RelayKey& key);
// The session that owns the socket of this event.
RelaySession* EEPP_GetSession(const QCOMM_EVENT& event);
// A session with an open socket; null when the table is full or something else is short. It ends by itself.
RelaySession* EEPP_CreateSession(const RelayKey& key, bool isDns);

}  // namespace orx
