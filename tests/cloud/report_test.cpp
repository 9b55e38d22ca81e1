/*
 * Checks both halves of the device's report: the JSON built from settings and device state, and
 * the reading of the HTTP answer to it. The report is compared as one whole string, so the order
 * of members counts as well as their values. The answer tests separate bad list entries, which are
 * skipped singly, from bad responses, which yield no command at all.
 */
#include "cloud/devmon/report.h"

#include <gtest/gtest.h>

#include "cloud/json.h"
#include "http_texts.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

using test::HttpResponse;

TEST(DeviceReport, HasItsMembersInOrder) {
    const HostSettings settings{.device = {true, {"id", "", "model", "10"}},
                                .account = {"me", "se\"cret", {}, 5},
                                .productVersion = "2.0-3.6.9-1/App"};
    DeviceState device{.sessionId = 99,
                       .address = 0x01000200,
                       .connected = true,
                       .uptime = 12,
                       .configSummary = "1,2;",
                       .census = {3, 4},
                       .homeRoundTripMillis = 17,
                       .connections = {{1, 0x01000001, 0xC0000201, 7001, LinkState::kNormal, LinkStatus::kUp,
                                        LinkType::kTcp, LinkRole::kClient, 5, 6, 7},
                                       {}},
                       .totals = {10'000'000'000'000'001, 20},
                       .sinceLastReport = {30, 40},
                       .uaTraffic = "1.0.3.0,1,2,0"};
    EXPECT_EQ(DEV_MON_BuildReport(settings, device),
              R"({"type":5,"username":"me","password":"se\"cret","uuid":"","version":"Windows-2.0-3.6.9-1/App",)"
              R"("device_identifier":"id","support_multidevice":true,"device_model":"model","os_version":"10",)"
              R"("state":"1/0","session_id":"99","total_from_pipe":10000000000000001,"total_to_pipe":20,)"
              R"("from_pipe":30,"to_pipe":40,"remark":"orx_uptime:12 config:1,2;ua_num:3 ua_load:4 uana_lantency:17)"
              R"(,1.0.0.1/192.0.2.1/7001/3/3/1/1/5/6/7,/0.0.0.0/0/0/0/0/0/0/0/0","qvrp":"1.0.2.0",)"
              R"("UaTraffic":"1.0.3.0,1,2,0"})");

    // The long summary leaves room for the first connection but not the second, which is left out
    // whole: the remark ends in the first one's 5/6/7, not in zeros or a fragment.
    device.configSummary.assign(2080, 'x');
    EXPECT_TRUE(JsonValue::Parse(DEV_MON_BuildReport({}, device))["remark"].Text().value().ends_with("/5/6/7"));
}

TEST(DeviceReport, AnswerGivesTheCommandAndTheUploadsWanted) {
    const test::CapturedLog log;
    const std::string overlong = "1.0.9.0," + std::string(2048, 'x') + ",1";
    // Entries are split at the bar and need three fields. A mark of 1 counts even with a line end
    // or an x behind it; the entries with two fields, a bad address, no content or too much text
    // are passed over.
    const auto answer = DEV_MON_ParseReportAnswer(HttpResponse(
        R"({"code":0,"command":"Logout","NeedUploadQvrps":"1.0.2.0,x,1\r\n|1.0.3.0,,2|1.0.4.0,1|bad,,1||)" + overlong +
        R"(|1.0.5.0,,1x"})"));
    EXPECT_EQ(answer.value().command, "Logout");
    using enum UploadMark;
    EXPECT_EQ(answer.value().uploadsWanted,
              (std::vector<UploadWanted>{{0x01000200, kPassOn}, {0x01000300, kNoted}, {0x01000500, kPassOn}}));
    EXPECT_EQ(log.Asserts(), 1U);

    for (const std::string& response :
         {HttpResponse(R"({"code":0,"command":"Logout"})", "500 Oops"), HttpResponse(R"({"command":"Logout"})"),
          HttpResponse(R"({"code":3,"error":"no","command":"Logout"})"), HttpResponse(R"({"code":0,"command":1})"),
          HttpResponse("<html>")}) {
        // A refused response and an accepted one without a command look alike here; what matters
        // is that no Logout gets through.
        EXPECT_EQ(DEV_MON_ParseReportAnswer(response).value_or(ReportAnswer()).command, "") << response;
    }
}

}  // namespace
}  // namespace orx
