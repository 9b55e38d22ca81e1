#include "cloud/cs/server_lists.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

#include "cloud/cs.h"
#include "cloud/text.h"
#include "common/public.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr size_t kListLimit = 1024;

enum class Ports : bool { kOptional, kRequired };

std::mutex listsMutex;
ServerLists lists;

std::optional<CS_SERVER> ParseServer(std::string_view entry, Ports ports) {
    const auto fields = Split(PUB_TrimLineEnd(entry), ',');
    const bool hasPorts = fields.size() == 3;
    if (!hasPorts && fields.size() != 1) return std::nullopt;

    const auto address = ParseDottedAddress(fields[0]);
    const auto port1 = LeadingPort(hasPorts ? fields[1] : "");
    const auto port2 = LeadingPort(hasPorts ? fields[2] : "");
    if (!address || !port1 || !port2) return std::nullopt;
    if (ports == Ports::kRequired && *port1 == 0 && *port2 == 0) return std::nullopt;
    return CS_SERVER{*address, *port1, *port2};
}

// Leaves `list` as it is on failure.
bool ParseList(const char* givenText, Ports ports, ServerList& list) {
    const char* text = givenText != nullptr ? givenText : "";
    if (std::string_view(text).size() >= kListLimit) return VOS_Assert(kMidCs);

    ServerList parsed;
    for (const std::string_view entry : Split(PUB_TrimLineEnd(text), ';')) {
        if (parsed.count == parsed.entries.size()) break;
        const auto server = ParseServer(entry, ports);
        if (!server) return VOS_Assert(kMidCs, "%s", text);
        parsed.entries[parsed.count++] = *server;
    }
    list = parsed;
    return true;
}

}  // namespace

bool CS_SetServerLists(const char* cloud, const char* maintain, const char* upgrade, const char* ntsf) {
    const std::lock_guard guard(listsMutex);
    lists = {};
    if (!ParseList(cloud, Ports::kRequired, lists.cloud) || !ParseList(maintain, Ports::kOptional, lists.maintain) ||
        !ParseList(upgrade, Ports::kOptional, lists.upgrade) || !ParseList(ntsf, Ports::kOptional, lists.ntsf)) {
        return false;
    }
    return std::min({lists.cloud.count, lists.maintain.count, lists.upgrade.count, lists.ntsf.count}) > 0 ||
           VOS_Assert(kMidCs);
}

ServerLists CS_GetServerLists() {
    const std::lock_guard guard(listsMutex);
    return lists;
}

std::optional<platform::Endpoint> CS_GetRendezvousServer() {
    const ServerList ntsf = CS_GetServerLists().ntsf;
    if (ntsf.count == 0) return std::nullopt;
    return platform::Endpoint::Ipv4(ntsf.entries[0].address, ntsf.entries[0].port1);
}

}  // namespace orx
