// The home node's relay sessions: one UDP socket for each flow of each device. Dispatcher.
#pragma once

#include <cstdint>
#include <optional>

#include "common/keyed_set.h"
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

class RelaySessions {
public:
    // `onSecond` is called once a second for each session, and may delete it.
    explicit RelaySessions(void (*onSecond)(RelaySession&));

    bool Init(int phase) { return table_.Init(phase); }

    RelaySession* Find(const RelayKey& key) const;
    // The session that owns the socket of this event.
    RelaySession* Find(const QCOMM_EVENT& event) const { return table_.FindTagged(event.ownerKey); }
    // A session with an open socket; null when the table is full or something else is short.
    RelaySession* Create(const RelayKey& key, bool isDns);
    void Delete(RelaySession& session);

private:
    CbTable<RelaySession, BlockClass::k256> table_;
    KeyedSet<RelayKey, RelaySession*> byKey_;
};

}  // namespace orx
