#include "common/node.h"

namespace orx {
namespace {

std::atomic<uint32_t> timestamp;
std::atomic<bool> configured;

}  // namespace

std::atomic<QvrpAddr> LOCAL_QVRP_ADDR_UA;
std::atomic<QvrpAddr> LOCAL_QVRP_ADDR_NA;
std::atomic<QvrpAddr> REMOTE_NA_QVRP_ADDR;

void NODE_Reset(uint32_t sessionTimestamp) {
    timestamp = sessionTimestamp;
    configured = false;
    LOCAL_QVRP_ADDR_UA = 0;
    LOCAL_QVRP_ADDR_NA = 0;
    REMOTE_NA_QVRP_ADDR = 0;
}

uint32_t NODE_SessionTimestamp() { return timestamp; }

bool NODE_IsConfigured() { return configured; }

void NODE_SetConfigured() { configured = true; }

}  // namespace orx
