// The settings exports.
#include <algorithm>
#include <cstring>
#include <string>

#include "cloud/cs.h"
#include "cloud/httpc.h"
#include "common/settings.h"
#include "orx.h"
#include "tunnel/lwip.h"
#include "tunnel/qdns.h"
#include "vos/os_print.h"

using namespace orx;

namespace {

constexpr size_t kLongestText = 63;
constexpr size_t kLongestDeviceId = 127;
constexpr size_t kLongestAccount = 95;
constexpr size_t kLongestVersion = 64;
constexpr size_t kLongestGroup = 1023;
constexpr uint8_t kAccountKind = 5;

constexpr int kAccepted = 1;
constexpr int kRefused = -1;

std::string Cut(const char* text, size_t longest) { return {text, strnlen(text, longest)}; }

bool IsGiven(const char* text, Where where = {}) { return text != nullptr || VOS_Assert({kMidSystem, where}); }

// No exception may reach the host.
template <class Step>
bool Succeeds(Step&& step) {
    bool done = false;
    VOS_SurviveOutOfMemory(kMidSystem, [&] { done = step(); });
    return done;
}

template <class Change>
bool Update(Change&& change) {
    return VOS_SurviveOutOfMemory(kMidSystem, [&] { SETTINGS_Update(change); });
}

}  // namespace

void appX_SetDeviceInfo(const char* text1, const char* text2, const char* text3, const char* text4) {
    const std::array texts = {text1, text2, text3, text4};
    Update([&](HostSettings& settings) {
        for (size_t index = 0; index < texts.size(); ++index) {
            if (texts[index] != nullptr) settings.device.texts[index] = Cut(texts[index], kLongestText);
        }
        if (text1 != nullptr) settings.device.longFirstText = Cut(text1, kLongestDeviceId);
        settings.device.given = true;
    });
}

int appX_SetAccountInfo(const char* account, const char* password, int a, int b, int c, int d) {
    const auto store = [&](HostSettings& settings) {
        settings.account = {
            .name = Cut(account, kLongestAccount),
            .password = Cut(password, kLongestText),
            .options = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                        static_cast<uint8_t>(d)},
            .kind = kAccountKind,
        };
    };
    return IsGiven(account) && IsGiven(password) && Update(store) ? kAccepted : kRefused;
}

void appX_SetAppName(const char* name) {
    if (IsGiven(name)) Update([&](HostSettings& settings) { settings.appName = Cut(name, kLongestText); });
}

void appX_SetAppVersion(const char* version) {
    if (!IsGiven(version)) return;
    Update([&](HostSettings& settings) {
        const std::string full = Cut(version, kLongestVersion) + "-" + kLibraryVersion + "/" + settings.appName;
        settings.productVersion = full.substr(0, kLongestVersion);
    });
}

void appX_SetBandwidth(int value) {
    if (value < 0) {
        VOS_Assert(kMidSystem);
        return;
    }
    const auto bytes = static_cast<uint32_t>(std::min<int64_t>(int64_t{value} * 1024, UINT32_MAX));
    Update([=](HostSettings& settings) { settings.bandwidthBytes = bytes; });
}

void appX_SetToGroup(const char* group) {
    if (group == nullptr || strnlen(group, kLongestGroup + 1) > kLongestGroup) {
        VOS_Assert(kMidCs);
        return;
    }
    Update([=](HostSettings& settings) { settings.group = group; });
}

int appX_SetCloudMaintainUpgradeNtsfServerInfo(const char* cloud, const char* maintain, const char* upgrade,
                                               const char* ntsf) {
    const auto parse = [&] { return CS_SetServerLists(cloud, maintain, upgrade, ntsf) || VOS_Assert(kMidSystem); };
    return Succeeds(parse) ? kAccepted : kRefused;
}

int appX_SetDnsServerInfo(const char* servers) {
    if (!IsGiven(servers)) return kRefused;
    VOS_Log(kMidSystem, "Dns::[%s]", servers);
    return Succeeds([&] { return QDNS_SetServers(servers) || VOS_Assert(kMidSystem); }) ? kAccepted : kRefused;
}

int appX_SetHostIp(const char* host, const char* addresses) {
    return Succeeds([&] { return HTTPC_SetHostIp(host, addresses); });
}

void appX_SetHttpcCloudAgentEnable(int enable) {
    Update([=](HostSettings& settings) { settings.useCloudAgent = static_cast<uint8_t>(enable) == 1; });
}

void appX_SetTunWriteCallback(OrxTunWriteCallback callback) { LWIP_SetTunWriteCallback(callback); }
