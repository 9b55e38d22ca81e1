#include "cloud/httpc/host_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "cloud/cs.h"
#include "cloud/httpc.h"
#include "cloud/text.h"
#include "tunnel/host_config.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr size_t kHostNameLimit = 512;
constexpr size_t kListLimit = 1024;

// Plain characters, so that there is nothing to destroy when the library is unloaded.
struct {
    std::array<char, kHostNameLimit> name;
    std::array<char, kListLimit> list;
} cloudHost;

std::optional<platform::Endpoint> ParseHostIp(std::string_view item) {
    const size_t colon = item.find(':');
    const auto address = ParseDottedAddress(item.substr(0, colon));
    const auto port = colon == item.npos ? kHttpsPort : LeadingPort(item.substr(colon + 1));
    if (!address || !port) return std::nullopt;
    return platform::Endpoint::Ipv4(*address, *port);
}

std::vector<platform::Endpoint> ParseHostIps(std::string_view list) {
    std::vector<platform::Endpoint> entries;
    for (const std::string_view item : Split(list, ',')) {
        if (const auto entry = ParseHostIp(item)) entries.push_back(*entry);
    }
    return entries;
}

}  // namespace

bool HTTPC_SetHostIp(const char* host, const char* list) {
    if (host == nullptr || *host == '\0' || std::strlen(host) >= kHostNameLimit) return VOS_Assert(kMidHttpc);
    if (list == nullptr || std::strlen(list) >= kListLimit) return VOS_Assert(kMidHttpc);

    cloudHost = {};
    if (ParseHostIps(list).empty()) return VOS_Assert(kMidHttpc, "%s", list);
    std::string_view(host).copy(cloudHost.name.data(), kHostNameLimit - 1);
    std::string_view(list).copy(cloudHost.list.data(), kListLimit - 1);
    return true;
}

HostList::HostList() : name_(cloudHost.name.data()), entries_(ParseHostIps(cloudHost.list.data())) {}

void HostList::AddHostRoute() const {
    if (Count() > 0) LWIP_AddHostRoute(entries_[current_].ipv4);
}

void HostList::FailOver(size_t failed) {
    if (failed != current_) return;
    const platform::Endpoint& entry = entries_[failed];
    VOS_Log(kMidHttpc, "HTTPC Operation Failed: %s:%u", platform::FormatIpv4(entry.ipv4).c_str(), entry.port);
    current_ = (failed + 1) % Count();
    if (entries_[current_].ipv4 == entry.ipv4) return;
    // The same machine may also be a server or a peer of the overlay, which still needs the route.
    if (std::ranges::count(CS_GetExceptionIps(), entry.ipv4) == 0) LWIP_DeleteHostRoute(entry.ipv4);
    AddHostRoute();
}

}  // namespace orx
