// The device report and the cloud's answer to it, as pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "overlay/qvrp.h"
#include "overlay/qvtp.h"

namespace orx {

inline constexpr size_t kMaxReportedConnections = 20;

struct DeviceState {
    uint32_t sessionId = 0;
    QvrpAddr address = 0;
    bool connected = false;
    bool healthy = false;  // the home node is heard, or the dispatcher keeps up
    Seconds uptime = 0;
    std::string configSummary{};
    UaCensus census{};
    uint64_t homeRoundTripMillis = 0;
    std::vector<ConnectionSnapshot> connections{};
    OverlayTotals totals{};
    OverlayTotals sinceLastReport{};
    std::string uaTraffic{};
};

std::string DEV_MON_BuildReport(const HostSettings& settings, const DeviceState& device);

struct UploadWanted {
    QvrpAddr node = 0;
    UploadMark mark = UploadMark::kPassOn;

    bool operator==(const UploadWanted&) const = default;
};

struct ReportAnswer {
    std::vector<UploadWanted> uploadsWanted{};
    std::string command{};
};

// Nothing, after an assert line, for a refusal or a malformed answer.
std::optional<ReportAnswer> DEV_MON_ParseReportAnswer(std::string_view response);

}  // namespace orx
