// What the host has set through the settings exports. The values outlive a run. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace orx {

inline constexpr const char* kLibraryVersion = "3.6.9-1";

struct DeviceInfo {
    bool given = false;
    std::array<std::string, 4> texts;  // at most 63 characters each
    std::string longFirstText;         // the first text again, at most 127 characters
};

struct AccountInfo {
    std::string name;      // at most 95 characters
    std::string password;  // at most 63 characters; never logged
    std::array<uint8_t, 4> options = {};
    uint8_t kind = 0;
};

struct HostSettings {
    DeviceInfo device;
    AccountInfo account;
    std::string appName = "Brightfern";
    std::string productVersion;
    std::string group;
    uint32_t bandwidthBytes = 0;
    bool useCloudAgent = true;  // the configuration server is reached through the HTTPS relay
};

// A consistent copy.
HostSettings SETTINGS_Get();

// Applies `change` under the settings' lock.
void SETTINGS_Update(const std::function<void(HostSettings&)>& change);

}  // namespace orx
