/*
 * Calls the public setters and reads the outcome back through SETTINGS_Get. Over-long names and
 * device texts are cut to their field, while other unfit values are refused and leave the settings
 * as they were.
 */
#include <gtest/gtest.h>

#include "common/settings.h"
#include "orx.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

class Setters : public testing::Test {
protected:
    // The settings are global, so they are reset to keep one test's values out of the next.
    ~Setters() override {
        SETTINGS_Update([](HostSettings& settings) { settings = {}; });
    }

    test::CapturedLog log;
};

TEST_F(Setters, CutEachTextToItsField) {
    const std::string text(200, 'x');
    appX_SetDeviceInfo("old", "kept", nullptr, nullptr);
    appX_SetDeviceInfo(text.c_str(), nullptr, nullptr, "last");
    EXPECT_EQ(appX_SetAccountInfo(text.c_str(), text.c_str(), 1, 2, 3, 0x104), 1);
    appX_SetAppName(text.c_str());
    appX_SetAppVersion("2.0");

    const HostSettings settings = SETTINGS_Get();
    // A null argument leaves its field alone: "kept" survives the second call.
    EXPECT_EQ(settings.device.texts, (std::array<std::string, 4>{text.substr(0, 63), "kept", "", "last"}));
    EXPECT_EQ(settings.device.longFirstText.size(), 127U);
    EXPECT_EQ(settings.account.name.size(), 95U);
    EXPECT_EQ(settings.account.password.size(), 63U);
    // Each option keeps its low byte, so 0x104 becomes 4.
    EXPECT_EQ(settings.account.options, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // Twelve characters of versions and 52 of the name make 64 in all.
    EXPECT_EQ(settings.productVersion, "2.0-3.6.9-1/" + text.substr(0, 52));
}

TEST_F(Setters, ARefusedValueChangesNothing) {
    const std::string longestGroup(1023, 'g');
    appX_SetToGroup(longestGroup.c_str());
    appX_SetAppVersion("1");
    appX_SetBandwidth(3);

    // One character beyond the longest group is refused whole, not cut.
    appX_SetToGroup((longestGroup + "g").c_str());
    appX_SetToGroup(nullptr);
    appX_SetAppName(nullptr);
    appX_SetAppVersion(nullptr);
    appX_SetBandwidth(-1);
    EXPECT_EQ(appX_SetAccountInfo("name", nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(appX_SetDnsServerInfo(nullptr), -1);
    EXPECT_EQ(appX_SetHostIp(nullptr, nullptr), 0);
    EXPECT_EQ(appX_SetCloudMaintainUpgradeNtsfServerInfo(nullptr, nullptr, nullptr, nullptr), -1);

    const HostSettings settings = SETTINGS_Get();
    EXPECT_EQ(settings.group, longestGroup);
    EXPECT_EQ(settings.productVersion, "1-3.6.9-1/Brightfern");
    EXPECT_EQ(settings.bandwidthBytes, 3072U);
    EXPECT_EQ(settings.account.name, "");
}

TEST_F(Setters, ABandwidthBeyondTheRangeStaysTheLargest) {
    // The setter multiplies by 1024, and this value gives 2^32, one more than 32 bits can hold.
    // Without the limit it would wrap to 0.
    appX_SetBandwidth(4 * 1024 * 1024);
    EXPECT_EQ(SETTINGS_Get().bandwidthBytes, UINT32_MAX);
}

}  // namespace
}  // namespace orx
