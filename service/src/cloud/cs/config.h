// The configuration text: groups such as "{bandwidth,100,2000}", read into a value and checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/qvrp.h"
#include "overlay/qvtp.h"
#include "qvrp_addr.h"

namespace orx {

// In bytes per second.
struct BandwidthLimits {
    uint32_t min = 0;
    uint32_t max = 0;
};

struct CS_NODE_ROUTE {
    QvrpAddr local = 0;
    QvrpAddr remoteNa = 0;
    ListenPorts ports;
};

struct CS_CONFIG {
    BandwidthLimits bandwidth;              // with the host's setting applied
    std::vector<CS_NODE_ROUTE> nodeRoutes;  // exactly one, once validated
    std::vector<CS_ROUTE> routes;
    std::vector<CS_CONNECTION> connections;
    std::string summary;  // for the device report

    const CS_NODE_ROUTE& Node() const { return nodeRoutes.front(); }
};

// What the host's own settings add to the text.
struct ConfigContext {
    uint32_t bandwidthBytes = 0;  // replaces the upper limit, unless 0
    bool hasRendezvousServer = false;
};

// Parses and validates. Nothing after an assert line; a malformed group alone is only skipped.
std::optional<CS_CONFIG> CS_ParseConfig(std::string_view text, ConfigContext context);

// False after an assert line for the first rule that is broken.
bool CS_ValidateConfig(const CS_CONFIG& config, bool hasRendezvousServer);

}  // namespace orx
