#include "cloud/devmon.h"

#include <atomic>

#include "cloud/cs/apply.h"
#include "cloud/devmon/pass.h"
#include "cloud/httpc.h"
#include "cloud/nalocalaccessswitch.h"
#include "cloud/text.h"
#include "config_texts.h"
#include "http_texts.h"
#include "node.h"
#include "overlay/qvrp.h"

namespace orx {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::WebServer;

const std::string kReport = "POST /network_manage/up_info/ ";
const std::string kPermission = "POST /device_permission/ ";

class DevMon : public test::NodeTest {
protected:
    void StartAs(const std::string& config, test::NodeOptions options = {}) {
        options.useCloudAgent = false;
        Start(options);
        ASSERT_TRUE(CS_ApplyConfig(config));
        TakeStatuses();
    }

    // Runs a pass after `wait`, and then lets all that it posted be answered.
    void Pass(std::chrono::seconds wait = 3s) {
        runtime->Advance(wait);
        DEV_MON_RunPass();
        const size_t marks = cloud.Requests("/mark").size();
        HTTPC_Request({.requester = kMidDevMon, .requesterId = 4, .url = "https://api.cloud.test/mark"});
        ASSERT_TRUE(
            runtime->RunUntil([&] { return cloud.Requests("/mark").size() > marks && cloud.OpenConnections() == 0; }));
        runtime->Pump();
    }

    test::Reply Answer(const std::string& request) {
        if (!request.starts_with(kPermission)) return {HttpResponse(reportAnswer.load())};
        return {HttpResponse(Format(R"({"code":0,"data":{"access_local_net":%s}})", open ? "true" : "false"))};
    }

    std::atomic<const char*> reportAnswer = R"({"code":0})";
    std::atomic<bool> open = true;
    const WebServer cloud{test::At("127.0.0.2", 443), WebServer::Security::kTls,
                          [this](const std::string& request) { return Answer(request); }};
};

TEST_F(DevMon, ReportsEveryHalfMinuteAndObeysTheAnswers) {
    StartAs(test::kHomeConfig);
    reportAnswer = R"({"code":0,"command":"Logout","NeedUploadQvrps":"1.0.0.1,0,1|1.0.0.1,0,2"})";
    EXPECT_FALSE(QVRP_FindDestination(0x01000001).value().uploadNoted);
    Pass();
    EXPECT_EQ(test::BodyOf(cloud.Requests(kPermission).at(0)), R"({"deviceid":"me"})");
    EXPECT_TRUE(get_local_access_switch());
    EXPECT_TRUE(QVRP_TakeUploadRequest(0x01000001));
    EXPECT_TRUE(QVRP_FindDestination(0x01000001).value().uploadNoted);
    EXPECT_EQ(TakeStatuses(), std::vector<std::string>{"Logout"});

    reportAnswer = R"({"code":0,"command":"ConfigChanged"})";
    open = false;
    Pass(28s);
    EXPECT_EQ(cloud.Requests(kReport).size(), 1U);
    EXPECT_TRUE(get_local_access_switch());
    Pass();
    EXPECT_EQ(cloud.Requests(kReport).size(), 2U);
    Pass(0s);
    EXPECT_FALSE(get_local_access_switch());
    EXPECT_EQ(TakeStatuses(), std::vector<std::string>{});

    DEV_MON_PostOfflineReport();
    ASSERT_TRUE(AwaitRequests(cloud, "POST /network_manage/offline/ "));
    EXPECT_EQ(test::BodyOf(cloud.Requests().back()), R"({"username":"me","session_id":99})");
    EXPECT_FALSE(runtime->log.Has("secret"));
}

TEST_F(DevMon, ThePermissionIsFetchedAgainEveryTwoHours) {
    StartAs(test::kHomeConfig);
    Pass();
    runtime->Jump(7190s);
    Pass();
    EXPECT_EQ(cloud.Requests(kPermission).size(), 1U);
    Pass(10s);
    Pass();
    EXPECT_EQ(cloud.Requests(kPermission).size(), 2U);
}

TEST_F(DevMon, APermissionRequestThatIsRefusedIsMadeAgain) {
    StartAs(test::kHomeConfig, {.permissionUrl = "https://127.0.0.1:99999/"});
    Pass();
    Pass();
    EXPECT_EQ(runtime->log.Count("send http request"), 2U);
}

TEST_F(DevMon, APermissionRequestWhoseResultFoundNoMessageBlockIsMadeAgain) {
    const test::FullServer full(test::At("127.0.0.2", 8443));
    StartAs(test::kHomeConfig, {.permissionUrl = "https://127.0.0.2:8443/"});
    Pass();
    {
        const test::HeldMessageBlocks held;
        runtime->Advance(21s);
    }
    Pass();
    EXPECT_EQ(runtime->log.Count("send http request"), 2U);
}

TEST_F(DevMon, AnAccountWithADollarReportsSlowlyAndNeedsNoPermission) {
    StartAs(test::kHomeConfig, {.account = "me@home$1"});
    Pass();
    Pass(48s);
    EXPECT_EQ(cloud.Requests(kReport).size(), 1U);
    Pass();
    EXPECT_EQ(cloud.Requests(kReport).size(), 2U);
    EXPECT_EQ(cloud.Requests(kPermission).size(), 0U);
}

TEST_F(DevMon, ADeviceWhoseHomeNodeAccountsForItReportsOnceAndThenHoldsBack) {
    StartAs(test::kDeviceConfig);
    QVRP_SetDestinationFlags(0x01000101, {.accounting = true});
    Pass();
    Pass(31s);
    EXPECT_EQ(cloud.Requests(kReport).size(), 1U);

    QVRP_SetDestinationFlags(0x01000101, {});
    Pass();
    Pass(16s);
    EXPECT_EQ(cloud.Requests(kReport).size(), 3U);
}

}  // namespace
}  // namespace orx
