// Who this node is in the overlay. Any thread may read these; the addresses are written when the first configuration
// is applied, and everything is cleared when a run begins.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvrp_addr.h"

namespace orx {

// This node in its two roles; the UA address is 0 on a node that has no home node configured.
extern std::atomic<QvrpAddr> LOCAL_QVRP_ADDR_UA;
extern std::atomic<QvrpAddr> LOCAL_QVRP_ADDR_NA;
// The home node that this device uses, or kHomeProxyAddress.
extern std::atomic<QvrpAddr> REMOTE_NA_QVRP_ADDR;

// Begins a run: no addresses, not configured.
void NODE_Reset(uint32_t sessionTimestamp);

// The wall-clock second at which this run began. Peers notice a restart by it.
uint32_t NODE_SessionTimestamp();

// Whether the first configuration has been applied.
bool NODE_IsConfigured();
void NODE_SetConfigured();

inline bool NODE_IsHomeProxy() { return REMOTE_NA_QVRP_ADDR == kHomeProxyAddress; }
inline bool NODE_IsLocalAddress(QvrpAddr address) {
    return address == LOCAL_QVRP_ADDR_UA || address == LOCAL_QVRP_ADDR_NA;
}

// The address under which this node introduces itself: its UA address if it has one.
inline QvrpAddr NODE_OwnAddress() {
    const QvrpAddr ua = LOCAL_QVRP_ADDR_UA;
    return ua != 0 ? ua : LOCAL_QVRP_ADDR_NA.load();
}

}  // namespace orx
