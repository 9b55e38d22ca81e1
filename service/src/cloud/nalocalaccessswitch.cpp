#include "cloud/nalocalaccessswitch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "cloud/httpc/response.h"
#include "cloud/json.h"
#include "cloud/text.h"
#include "common/keyed_set.h"
#include "platform/host_tables.h"
#include "vos/os_int.h"
#include "vos/os_print.h"
#include "vos/os_root.h"

namespace orx {
namespace {

using platform::MakeIpv4;

constexpr size_t kBodyLimit = 1024;
constexpr size_t kMaxSubnets = 6;

struct LOCAL_SUBNET {
    platform::Ipv4Address address = 0;
    platform::Ipv4Address mask = 0;

    bool Holds(platform::Ipv4Address other) const { return (other & mask) == (address & mask); }
};

constexpr std::array<LOCAL_SUBNET, 8> kAlwaysLocal = {{
    {MakeIpv4(0, 0, 0, 0), MakeIpv4(255, 0, 0, 0)},
    {MakeIpv4(10, 0, 0, 0), MakeIpv4(255, 0, 0, 0)},
    {MakeIpv4(127, 0, 0, 0), MakeIpv4(255, 0, 0, 0)},
    {MakeIpv4(169, 254, 0, 0), MakeIpv4(255, 255, 0, 0)},
    {MakeIpv4(172, 16, 0, 0), MakeIpv4(255, 240, 0, 0)},
    {MakeIpv4(192, 168, 0, 0), MakeIpv4(255, 255, 0, 0)},
    {MakeIpv4(224, 0, 0, 0), MakeIpv4(240, 0, 0, 0)},
    {platform::kIpv4Broadcast, platform::kIpv4Broadcast},
}};

struct State {
    std::atomic<bool> openToAll = false;
    LOCK_NO lock = INT_CreateLock();  // guards the two tables; nothing else is locked under it
    KeyedSet<QvrpAddr, NoValue> whitelist;
    std::vector<LOCAL_SUBNET> subnets;
};
PerRun<State> state;

void ReplaceWhitelist(const JsonValue& member) {
    const auto list = member.Text();
    if (!list) VOS_Assert(kMidDevMon);
    if (!list || list->empty()) return;

    KeyedSet<QvrpAddr, NoValue> whitelist;
    for (const std::string_view item : Split(*list, ',')) {
        const QvrpAddr device = ParseDottedAddress(item).value_or(0);
        if (device != 0 && whitelist.Put(device) == nullptr) VOS_Assert(kMidDevMon);
    }
    const LockGuard guard(state->lock);
    state->whitelist = std::move(whitelist);
}

std::vector<LOCAL_SUBNET> SubnetsOf(const std::vector<platform::Adapter>& adapters) {
    std::vector<LOCAL_SUBNET> subnets;
    for (const platform::Adapter& adapter : adapters) {
        if (adapter.type == platform::AdapterType::kOther) continue;
        for (const platform::InterfaceAddress& row : adapter.addresses) {
            const bool isSubnet = row.address != platform::kIpv4Any && row.mask != platform::kIpv4Broadcast;
            if (isSubnet && subnets.size() < kMaxSubnets) subnets.push_back({row.address, row.mask});
        }
    }
    return subnets;
}

}  // namespace

bool NA_LOCAL_ACCESS_Init() {
    if (state.Create().lock == LOCK_NO::kNone) return false;
    // Some accounts never ask for a permission, and the others' first devices may come before they do.
    NA_LOCAL_ACCESS_RefreshSubnets();
    return true;
}

bool NA_LOCAL_ACCESS_HandleResponse(std::string_view response) {
    VOS_Log(kMidDevMon, "[na_local_access] got http response");
    const HttpStatus status = HTTPC_GetStatus(response);
    if (status.code != kHttpOk) return VOS_Assert(kMidDevMon, "%d:%s", status.code, status.reason.c_str());
    const JsonValue answer = JsonValue::Parse(HTTPC_GetBody(response, kBodyLimit).value_or(""));
    if (!answer) return VOS_Assert(kMidDevMon);

    const auto code = answer["code"].Integer();
    if (!code) return VOS_Assert(kMidDevMon, "[na_local_access] code item is NULL");
    if (*code != 0) return VOS_Assert(kMidDevMon, "[na_local_access] code is %d", *code);
    const auto openToAll = answer["data"]["access_local_net"].Boolean();
    if (!openToAll) return VOS_Assert(kMidDevMon);

    state->openToAll = *openToAll;
    VOS_Log(kMidDevMon, "[na_local_access] set switch:%d", *openToAll ? 1 : 0);
    if (const JsonValue whitelist = answer["data"]["whitelist"]) ReplaceWhitelist(whitelist);
    return true;
}

void NA_LOCAL_ACCESS_RefreshSubnets() {
    const auto adapters = platform::ReadAdapters();
    if (!adapters.Ok()) return;
    const LockGuard guard(state->lock);
    state->subnets = SubnetsOf(adapters.rows);
}

bool get_local_access_switch() { return state->openToAll; }

bool is_local_ip(platform::Ipv4Address address) {
    const auto holdsAddress = [address](const LOCAL_SUBNET& subnet) { return subnet.Holds(address); };
    if (std::ranges::any_of(kAlwaysLocal, holdsAddress)) return true;
    const LockGuard guard(state->lock);
    return std::ranges::any_of(state->subnets, holdsAddress);
}

bool NA_LOCAL_ACCESS_IsWhitelisted(QvrpAddr device) {
    const LockGuard guard(state->lock);
    return state->whitelist.Contains(device);
}

}  // namespace orx
