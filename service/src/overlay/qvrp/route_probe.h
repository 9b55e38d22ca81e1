// The route probe on the wire. It teaches every node on its way the route back, and each transit node rewrites it to
// say how well it reaches the source.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.h"
#include "vos/os_clock.h"

namespace orx::qvrp {

inline constexpr size_t kRouteProbePayloadBytes = 16;

struct RouteReport {
    QvrpAddr node = 0;
    bool usable = false;
    bool congested = false;
    Millis latency = 0;
};

// A short probe lacks the stamp, or both parts.
struct RouteProbe {
    std::optional<RouteReport> report;
    uint32_t originStamp = 0;  // the source's session timestamp; 0 once a transit node has rewritten the probe
};

RouteProbe ParseRouteProbe(ByteView payload);

// Writes a whole frame with the addresses and flags of `header`, and returns its size.
size_t WriteRouteProbe(MutableBytes frame, FRAME_HEADER header, const RouteReport& report, uint32_t originStamp);

}  // namespace orx::qvrp
