#include "cloud/cs/config.h"

#include <algorithm>
#include <span>

#include "cloud/text.h"
#include "common/public.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr size_t kTextLimit = 2048;
constexpr size_t kMaxGroups = 100;
constexpr size_t kMaxFields = 100;
constexpr uint32_t kMaxBandwidthKb = 0xC80000;
constexpr uint32_t kBytesPerKb = 1024;

// A group without its keyword.
using Fields = std::span<const std::string_view>;

// A group runs from its brace to the next closing one, or to the end of the text.
std::vector<std::string_view> FindGroups(std::string_view text) {
    std::vector<std::string_view> groups;
    for (size_t brace = text.find('{'); brace != text.npos; brace = text.find('{', brace + 1)) {
        const std::string_view rest = text.substr(brace + 1);
        groups.push_back(PUB_TrimLineEnd(rest.substr(0, rest.find('}'))));
    }
    return groups;
}

// A negative number counts as a very large one.
uint32_t ReadKilobytes(std::string_view field) {
    field = TrimLeadingBlanks(field);
    const bool negative = field.starts_with('-');
    const uint32_t magnitude = LeadingNumber(field.substr(negative || field.starts_with('+') ? 1 : 0));
    return negative && magnitude != 0 ? UINT32_MAX : magnitude;
}

uint32_t ToBytes(uint32_t kilobytes) {
    return kilobytes > UINT32_MAX / kBytesPerKb ? UINT32_MAX : kilobytes * kBytesPerKb;
}

BandwidthLimits WithHostSetting(BandwidthLimits limits, uint32_t setting) {
    if (setting == 0) return limits;
    return {.min = setting <= limits.min ? setting / 2 : limits.min, .max = setting};
}

bool ReadBandwidth(Fields fields, ConfigContext context, CS_CONFIG& config) {
    if (fields.size() != 2) return VOS_Assert(kMidCs);
    const uint32_t max = std::min(ReadKilobytes(fields[1]), kMaxBandwidthKb);
    uint32_t min = ReadKilobytes(fields[0]);
    if (min > max) min = max / 2;
    config.bandwidth = {ToBytes(min), ToBytes(max)};
    config.summary += Format("%u,%u;", min, context.bandwidthBytes != 0 ? context.bandwidthBytes / kBytesPerKb : max);
    return true;
}

bool ReadNodeRoute(Fields fields, CS_CONFIG& config) {
    if (fields.size() != 18) return VOS_Assert(kMidCs);
    const auto local = ParseDottedAddress(fields[0]);
    const auto remoteNa = ParseDottedAddress(fields[1]);
    const auto udtPort = LeadingPort(fields[2]);
    const auto tcpPort = LeadingPort(fields[3]);
    if (!local || !remoteNa || !udtPort || !tcpPort) return VOS_Assert(kMidCs);

    config.nodeRoutes.push_back({*local, *remoteNa, {*udtPort, *tcpPort}});
    config.summary.append(fields[0]).append(",").append(fields[1]).append(";");
    return true;
}

bool ReadRoute(Fields fields, CS_CONFIG& config) {
    if (fields.size() != 3) return VOS_Assert(kMidCs);
    const auto dest = ParseDottedAddress(fields[0]);
    const auto next = ParseDottedAddress(fields[1]);
    if (!dest || !next) return VOS_Assert(kMidCs);
    config.routes.push_back({*dest, *next, LeadingNumber(fields[2])});
    return true;
}

bool ReadConnection(Fields fields, CS_CONFIG& config) {
    if (fields.size() != 6) return false;
    const auto peer = ParseDottedAddress(fields[0]);
    const auto address = ParseDottedAddress(fields[1]);
    if (!peer || !address) return VOS_Assert(kMidCs);
    config.connections.push_back({.PeerQvrpAddress = *peer,
                                  .peerIpAddress = *address,
                                  .type = LeadingNumber(fields[2]),
                                  .Port = LeadingNumber(fields[3]),
                                  .fwprior = LeadingNumber(fields[4]),
                                  .bwprior = LeadingNumber(fields[5])});
    return true;
}

bool ReadGroups(std::string_view text, ConfigContext context, CS_CONFIG& config) {
    if (text.size() >= kTextLimit) return false;
    const auto groups = FindGroups(PUB_TrimLineEnd(text));
    if (groups.size() > kMaxGroups) return false;

    for (const std::string_view group : groups) {
        const auto parts = Split(group, ',');
        if (parts.empty() || parts.size() > kMaxFields) return false;
        const Fields fields = Fields(parts).subspan(1);
        if (parts[0] == "bandwidth") ReadBandwidth(fields, context, config);
        if (parts[0] == "route") ReadNodeRoute(fields, config);
        if (parts[0] == "qvrp_route") ReadRoute(fields, config);
        if (parts[0] == "connection") ReadConnection(fields, config);
    }
    return true;
}

// A node without a home node is known by its ports.
std::string PortSummary(const CS_NODE_ROUTE& node) {
    return Format("%s,%u,%u;", platform::FormatIpv4(node.local).c_str(), node.ports.udt, node.ports.tcp);
}

}  // namespace

std::optional<CS_CONFIG> CS_ParseConfig(std::string_view text, ConfigContext context) {
    CS_CONFIG config;
    if (!ReadGroups(text, context, config) || !CS_ValidateConfig(config, context.hasRendezvousServer)) {
        VOS_Assert(kMidCs, "Invalid config:%s\n", std::string(text).c_str());
        return std::nullopt;
    }
    config.bandwidth = WithHostSetting(config.bandwidth, context.bandwidthBytes);
    if (config.Node().remoteNa == 0) config.summary = PortSummary(config.Node());
    return config;
}

}  // namespace orx
