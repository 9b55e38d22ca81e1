// DTCT: the device's watch over its home node, and the home node's answers to it.
//
// Everything runs on the dispatcher unless a line says otherwise. Register as kMidDtct.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qvrp_addr.h"
#include "vos/os_clock.h"
#include "vos/os_root.h"

namespace orx {

// What DTCT needs from the layers above it. Called on the dispatcher with no lock held.
struct DtctHooks {
    bool (*startProxy)() = nullptr;             // the home node has answered for the first time
    void (*flushDnsCache)() = nullptr;          // the home node has restarted
    void (*reconnectConfigServer)() = nullptr;  // the home node is lost
};
// Before start-up.
void DTCT_SetHooks(const DtctHooks& hooks);

bool DTCT_Init(int phase);
bool DTCT_OnMessage(MsgPtr& message);

// Begins probing, on a device that has a home node. For the first configuration.
bool DTCT_Start();

// The limits that the probes carry to the home node, in bytes per second; 0 until set.
void DTCT_SetBandwidthLimits(uint32_t lower, uint32_t upper);

// Another home node has been configured: the next probe leaves within 5 s.
void DTCT_OnHomeNodeChanged();

// The home nodes that failed to answer for a minute and have not answered since, oldest first.
std::vector<QvrpAddr> DTCT_GetSilentHomeNodes();

// The home node's session timestamp; 0 until it first answers. Any thread.
uint32_t DTCT_GetHomeNodeStamp();
// For a module that learns of the home node's restart before the next probe does. Any thread.
void DTCT_SetHomeNodeStamp(uint32_t stamp);

// Whether the home node has answered within the last minute. Any thread.
bool DTCT_IsHomeNodeHeard();

// The latest round trip to the home node; 0 until one is measured. Any thread.
uint64_t DTCT_GetRoundTripMillis();

// When the probe with this sequence number was last answered. Any thread, also under the overlay's lock.
std::optional<Seconds> DTCT_GetAnswerTime(uint16_t sequence);

}  // namespace orx
