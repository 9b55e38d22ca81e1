#include "tunnel/local_access.h"

#include "common/node.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr uint32_t kRefusalsPerLogLine = 1000;

LocalAccessHooks hooks;

bool IsAllowed(QvrpAddr device, platform::Ipv4Address target) {
    if (!NODE_IsConfigured() || !NODE_IsHomeProxy()) return true;
    if (hooks.isOpenToAll == nullptr || hooks.isLocalAddress == nullptr || hooks.isWhitelisted == nullptr) return false;
    return hooks.isOpenToAll() || !hooks.isLocalAddress(target) || hooks.isWhitelisted(QVRP_NormalizeAddress(device));
}

}  // namespace

void LOCAL_ACCESS_SetHooks(const LocalAccessHooks& newHooks) { hooks = newHooks; }

bool LocalAccessGate::Admits(QvrpAddr device, platform::Ipv4Address target) {
    if (IsAllowed(device, target)) return true;
    if (++refusals_ % kRefusalsPerLogLine == 1) {
        // Only one combination of the three conditions ends in a refusal.
        VOS_Log(mid_, "[na_local_access %s]is_home_proxy:1, get_local_access_switch:0, is_local_ip:1, ip:%s, count:%u",
                tag_, platform::FormatIpv4(target).c_str(), refusals_);
    }
    return false;
}

}  // namespace orx
