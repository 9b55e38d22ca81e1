#include "cloud/cs.h"
#include "cloud/cs/control_block.h"
#include "cloud/text.h"
#include "common/node.h"
#include "config_texts.h"
#include "http_texts.h"
#include "node.h"

namespace orx {
namespace {

using namespace std::chrono_literals;
using test::At;
using test::Reply;
using test::WebServer;

const std::string kKeepAlive = R"("MsgType":10)";
const std::string kRequestConfig = R"("MsgType":11)";

class AgentMode : public test::NodeTest {
protected:
    // Moves the clock a second at a time, and lets every request be answered before it moves on.
    void Live(std::chrono::seconds duration) {
        for (; duration > 0s; --duration) {
            ASSERT_TRUE(runtime->RunUntil([] { return !cs->agent.inFlight; }));
            runtime->Advance(1s);
        }
    }

    static WebServer::Script Serving(const std::string& text) {
        return [text](const std::string& request) { return test::RelayReply(request, text); };
    }
};

TEST_F(AgentMode, TheFirstRequestGoesToEveryAddressUntilOneHasTheConfigurationReady) {
    const WebServer silent(At("127.0.0.3", 443), WebServer::Security::kTls, [](const std::string&) { return Reply(); });
    const WebServer slow(
        At("127.0.0.6", 443), WebServer::Security::kTls, [asked = 0](const std::string& request) mutable {
            return test::RelayReply(request, ++asked == 1 ? "REQUEST_CONFIG_WORKING" : test::kHomeConfig);
        });
    Start({.hostIps = "127.0.0.2,127.0.0.3,127.0.0.6"});
    ASSERT_TRUE(AwaitLog("[REQUEST_CONFIG_WORKING]"));
    runtime->Advance(60ms);
    ASSERT_TRUE(runtime->RunUntil(NODE_IsConfigured));
    EXPECT_TRUE(AwaitRequests(silent, kRequestConfig, 2));
    EXPECT_TRUE(
        slow.Requests().at(0).starts_with("POST /network_manage/cloud-info/ HTTP/1.1\r\nHost: api.cloud.test\r\n"));
    EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"CS-Connect", "NATT-Start"}));
}

TEST_F(AgentMode, NonsenseIsWaitedOutAndAskedAgain) {
    const std::string answers[] = {test::HttpResponse("{}", "500 Oops"), test::HttpResponse("<html>"),
                                   test::HttpResponse(R"({"code":5})"), test::HttpResponse(R"({"code":0,"data":1})")};
    const WebServer cloud(At("127.0.0.2", 443), WebServer::Security::kTls,
                          [&, asked = 0U](const std::string& request) mutable {
                              return asked < std::size(answers) ? Reply{answers[asked++]}
                                                                : test::RelayReply(request, test::kTransitConfig);
                          });
    Start();
    for (size_t asked = 1; asked <= std::size(answers); ++asked) {
        ASSERT_TRUE(
            runtime->RunUntil([&] { return cloud.Requests().size() == asked && cloud.OpenConnections() == 0; }));
        runtime->Advance(15120ms);
        EXPECT_EQ(runtime->log.Count("RequestConfig timeout"), asked);
    }
    EXPECT_TRUE(runtime->RunUntil(NODE_IsConfigured));
}

TEST_F(AgentMode, AHomeNodeKeepsAliveEveryHalfMinuteAndAsksAgainWhenItsNextHopIsLost) {
    const WebServer cloud(At("127.0.0.2", 443), WebServer::Security::kTls, Serving(test::kHomeConfig));
    Start();
    Live(115s);
    EXPECT_EQ(cloud.Requests(kKeepAlive).size(), 4U);
    EXPECT_TRUE(Contains(cloud.Requests(kKeepAlive).at(0), R"(Ticks":77,"MessageBody":"<me><$ip/0:0><1><0>")"));
    EXPECT_EQ(cloud.Requests(kRequestConfig).size(), 1U);
    Live(20s);
    EXPECT_EQ(cloud.Requests(kRequestConfig).size(), 2U);
}

TEST_F(AgentMode, ADeviceThatDoesNotHearItsHomeNodeAsksAgainAfterOneKeepAlive) {
    const WebServer cloud(At("127.0.0.2", 443), WebServer::Security::kTls, Serving(test::kDeviceConfig));
    Start();
    Live(25s);
    EXPECT_EQ(cloud.Requests(kKeepAlive).size(), 1U);
    EXPECT_EQ(cloud.Requests(kRequestConfig).size(), 2U);
}

TEST_F(AgentMode, AfterThreeMissesKeepAlivesFanOutToo) {
    const WebServer::Script script = [](const std::string& request) {
        return Contains(request, kKeepAlive) ? Reply{test::HttpResponse(R"({"code":5})")}
                                             : test::RelayReply(request, test::kHomeConfig);
    };
    const WebServer first(At("127.0.0.2", 443), WebServer::Security::kTls, script);
    const WebServer second(At("127.0.0.3", 443), WebServer::Security::kTls, script);
    Start({.hostIps = "127.0.0.2,127.0.0.3"});
    ASSERT_TRUE(runtime->RunUntil([&] {
        return NODE_IsConfigured() && first.Requests().size() + second.Requests().size() == 2 &&
               first.OpenConnections() + second.OpenConnections() == 0;
    }));
    runtime->Advance(10100ms);
    for (size_t sent = 1; sent <= 3; ++sent) {
        ASSERT_TRUE(AwaitLog("!!! [", sent));
        EXPECT_EQ(second.Requests(kKeepAlive).size(), 0U);
        runtime->Advance(30s);
    }
    EXPECT_TRUE(AwaitRequests(second, kKeepAlive));
    EXPECT_FALSE(CS_GetStatus().connected);
}

}  // namespace
}  // namespace orx
