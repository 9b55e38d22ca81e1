#include <gtest/gtest.h>

#include "cloud/nalocalaccessswitch.h"
#include "cloud/text.h"
#include "http_texts.h"
#include "support/linux/private_network.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

class LocalAccessSwitch : public testing::Test {
protected:
    static bool Answer(const std::string& data) {
        return NA_LOCAL_ACCESS_HandleResponse(test::HttpResponse(R"({"Code":0,"data":{)" + data + "}}"));
    }
    static bool IsLocal(const char* address) { return is_local_ip(platform::ParseIpv4(address).value()); }

    test::PrivateNetwork network;
    test::TestRuntime runtime{
        {{kMidDevMon, [](int phase) { return phase != kPhaseTables || NA_LOCAL_ACCESS_Init(); }}}};
};

TEST_F(LocalAccessSwitch, KnowsTheHostItselfPrivateRangesAndSixAdapterSubnets) {
    network.Ip("link add lan type veth peer name other\naddress add 198.51.100.9/32 dev lan");
    for (int subnet = 113; subnet <= 119; ++subnet) network.Ip(Format("address add 203.0.%d.7/24 dev lan", subnet));
    EXPECT_FALSE(IsLocal("203.0.113.200"));
    NA_LOCAL_ACCESS_RefreshSubnets();

    for (const char* address : {"127.0.0.2", "0.0.0.0", "0.1.2.3", "169.254.169.254", "239.255.255.250", "10.9.9.9",
                                "172.31.0.1", "192.168.1.5", "255.255.255.255", "203.0.113.200", "203.0.118.1"}) {
        EXPECT_TRUE(IsLocal(address)) << address;
    }
    for (const char* address :
         {"1.0.0.0", "128.0.0.1", "172.32.0.1", "223.255.255.255", "203.0.119.1", "198.51.100.9"}) {
        EXPECT_FALSE(IsLocal(address)) << address;
    }
}

TEST_F(LocalAccessSwitch, AnAnswerSetsTheSwitchAndOnlyAUsableWhitelistReplacesTheOldOne) {
    EXPECT_FALSE(get_local_access_switch());
    ASSERT_TRUE(Answer(R"("access_local_net":false,"whitelist":"1.0.2.0,junk,,1.0.3.0")"));
    for (const char* rest : {"", R"(,"whitelist":"")", R"(,"whitelist":[])"}) {
        EXPECT_TRUE(Answer(std::string(R"("access_local_net":true)") + rest));
        EXPECT_TRUE(get_local_access_switch());
        EXPECT_TRUE(NA_LOCAL_ACCESS_IsWhitelisted(0x01000200) && NA_LOCAL_ACCESS_IsWhitelisted(0x01000300)) << rest;
    }
    ASSERT_TRUE(Answer(R"("access_local_net":false,"whitelist":"1.0.3.0")"));

    const std::string opening = R"("data":{"access_local_net":true,"whitelist":"1.0.2.0"}})";
    for (const std::string& response :
         {test::HttpResponse(R"({"code":0,)" + opening, "403 No"), test::HttpResponse(R"({"code":1,)" + opening),
          test::HttpResponse("{" + opening), test::HttpResponse(R"({"code":0,"data":{"access_local_net":1}})")}) {
        EXPECT_FALSE(NA_LOCAL_ACCESS_HandleResponse(response)) << response;
    }
    EXPECT_FALSE(get_local_access_switch());
    EXPECT_FALSE(NA_LOCAL_ACCESS_IsWhitelisted(0x01000200));
    EXPECT_TRUE(NA_LOCAL_ACCESS_IsWhitelisted(0x01000300));
}

}  // namespace
}  // namespace orx
