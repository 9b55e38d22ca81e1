#include "cloud/cs/config.h"

#include <gtest/gtest.h>

#include "cloud/cs.h"
#include "cloud/cs/server_lists.h"
#include "config_texts.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

using test::kDeviceConfig;
using test::kTransitConfig;
using test::RouteGroup;
using test::Via;

class Configuration : public testing::Test {
protected:
    static std::optional<CS_CONFIG> Parse(const std::string& text, uint32_t hostBandwidth = 0) {
        return CS_ParseConfig(text, {hostBandwidth, true});
    }

    test::CapturedLog log;
};

std::string Repeated(const std::string& text, size_t times) {
    return times == 0 ? "" : text + Repeated(text, times - 1);
}

TEST_F(Configuration, ReadsEveryFieldAndSkipsWhatItDoesNotKnow) {
    const CS_CONFIG config = Parse("noise{future,1}{bandwidth,10,20\r\n}" + RouteGroup("1.0.2.0", "1.0.1.1", "5x,6") +
                                   "\r\n{qvrp_route,1.0.1.1,1.0.0.1,3}{connection,1.0.0.9}"
                                   "{connection,1.0.0.1,192.0.2.7,1,7001,4,5}\r\n")
                                 .value();
    EXPECT_EQ(std::tuple(config.Node().local, config.Node().remoteNa, config.Node().ports.udt, config.Node().ports.tcp),
              std::tuple(0x01000200U, 0x01000101U, 5, 6));
    ASSERT_EQ(std::pair(config.routes.size(), config.connections.size()), std::pair(size_t{1}, size_t{1}));
    const auto& [dest, next, priority] = config.routes[0];
    EXPECT_EQ((std::vector{dest, next, priority}), (std::vector{0x01000101U, 0x01000001U, 3U}));
    const auto& [peer, address, type, port, forward, backward] = config.connections[0];
    EXPECT_EQ((std::vector{peer, address, type, port, forward, backward}),
              (std::vector{0x01000001U, 0xC0000207U, 1U, 7001U, 4U, 5U}));
    EXPECT_EQ(config.summary, "10,20;1.0.2.0,1.0.1.1;");

    EXPECT_EQ(Parse(kTransitConfig).value().summary, "1.0.0.1,7000,7001;");
    EXPECT_TRUE(Parse(test::kHomeConfig));
    EXPECT_EQ(log.Asserts(), 0U);
}

TEST_F(Configuration, BandwidthIsOrderedCappedAndOverriddenByTheHost) {
    const struct {
        const char* fields;
        uint32_t hostKb;
        uint32_t min;
        uint32_t max;
        const char* summary;
    } cases[] = {
        {"100,50", 0, 25 * 1024, 50 * 1024, "25,50;"},        {" +7k,x", 0, 0, 0, "0,0;"},
        {"-1,80", 0, 40 * 1024, 80 * 1024, "40,80;"},         {"1,99999999999", 0, 1024, UINT32_MAX, "1,13107200;"},
        {"100,200", 300, 100 * 1024, 300 * 1024, "100,300;"}, {"100,200", 100, 50 * 1024, 100 * 1024, "100,100;"},
    };
    for (const auto& [fields, hostKb, min, max, summary] : cases) {
        const CS_CONFIG config = Parse(kDeviceConfig + "{bandwidth," + fields + "}", hostKb * 1024).value();
        EXPECT_EQ(std::pair(config.bandwidth.min, config.bandwidth.max), std::pair(min, max)) << fields;
        EXPECT_TRUE(config.summary.ends_with(summary)) << config.summary;
    }
}

TEST_F(Configuration, IsRefusedWithTheRuleThatItBreaks) {
    const std::string device = RouteGroup("1.0.2.0", "1.0.1.1");
    const std::string route = "{qvrp_route,1.0.1.1,1.0.0.1,1}";
    const std::pair<std::string, std::string> cases[] = {
        {kTransitConfig + "{}", ""},
        {kTransitConfig + std::string(2048 - kTransitConfig.size(), ' '), ""},
        {kTransitConfig + Repeated("{x}", 100), ""},
        {kTransitConfig + "{x" + Repeated(",", 100) + "}", ""},
        {RouteGroup("1.0.0.1", "0.0.0.0", "7000"), "[dwQvrpNum=0]"},
        {RouteGroup("1.0.0.1", "255.255.255.255", "1,1"), "[dwQvrpNum=0]"},
        {RouteGroup("1.0.0.1", "0.0.0.0", "65537,1"), "[dwQvrpNum=0]"},
        {kTransitConfig + kTransitConfig, "[dwQvrpNum=2]"},
        {RouteGroup("0.0.0.0", "0.0.0.0", "1,1"), ""},
        {RouteGroup("1.0.0.1", "0.0.0.0"), ""},
        {RouteGroup("1.0.2.0", "1.0.1.0") + Via("1.0.1.0", "1.0.0.1", "192.0.2.1:1"), ""},
        {device, ""},
        {kTransitConfig + route, ""},
        {device + Via("0.0.0.0", "1.0.0.1", "192.0.2.1:1"), "DestQvrp is null"},
        {device + Via("1.0.1.1", "0.0.0.0", "192.0.2.1:1"), "NextQvrp is null"},
        {device + route + "{connection,0.0.0.0,192.0.2.1,1,1,0,0}", "QVRP is null"},
        {device + Via("1.0.1.1", "1.0.0.1", "0.0.0.0:1"), "ip is null"},
        {device + route + "{connection,1.0.0.1,192.0.2.1,2,1,0,0}", "connection type error[IpAddr=0xc0000201][type=2]"},
        {device + Via("1.0.1.1", "1.0.0.1", "192.0.2.1:0"), "port error"},
        {device + Via("1.0.1.1", "1.0.0.1", "192.0.2.1:4294967297"), "port error"},
        {kDeviceConfig + route, "[DestQvrp=0x1000101][NextQvrp=0x1000001]"},
        {kDeviceConfig + "{connection,1.0.0.1,127.0.1.1,1,9,0,0}", "[PeerQvrpAddress=0x1000001]"},
        {device + Via("1.0.3.1", "1.0.0.1", "192.0.2.1:1"), "[NaQvrp=0x1000101][DestQvrp=0x1000301]"},
        {kDeviceConfig + "{qvrp_route,1.0.1.1,1.0.0.2,1}", "NextQvrp no connection[NextQvrp=0x1000002]"},
        {kDeviceConfig + "{connection,1.0.0.2,192.0.2.1,1,1,0,0}", "Connection no next[ConnectionQvrp=0x1000002]"},
    };
    for (const auto& [text, logged] : cases) {
        log.Clear();
        EXPECT_FALSE(Parse(text)) << text;
        EXPECT_TRUE(log.Asserts() > 0 && log.Has(logged)) << text;
    }
}

TEST_F(Configuration, APeerWithoutAnAddressNeedsARendezvousServer) {
    const std::string text = RouteGroup("1.0.2.0", "1.0.1.1") + Via("1.0.1.1", "1.0.1.1", "0.0.0.0:0");
    EXPECT_TRUE(CS_ParseConfig(text, {.hasRendezvousServer = true}));
    EXPECT_FALSE(CS_ParseConfig(text, {.hasRendezvousServer = false}));
}

TEST_F(Configuration, ServerListsKeepEightEntries) {
    const std::string nine = "192.0.2.1,0,80x\r\n" + Repeated(";192.0.2.2,1,2", 7) + ";nonsense\r\n";
    ASSERT_TRUE(CS_SetServerLists(nine.c_str(), "192.0.2.3", "192.0.2.4", "192.0.2.5,3478,x;192.0.2.6"));
    EXPECT_EQ(CS_GetServerLists().cloud.count, 8U);
    EXPECT_EQ(CS_GetServerLists().cloud.entries[0], (CS_SERVER{0xC0000201, 0, 80}));
    EXPECT_EQ(CS_GetRendezvousServer(), platform::Endpoint::Ipv4(0xC0000205, 3478));
}

TEST_F(Configuration, MalformedServerListsAreRefused) {
    const std::string cases[] = {"",
                                 "192.0.2.1",
                                 "192.0.2.1,1",
                                 "192.0.2.1,0,x",
                                 "192.0.2.1,65536,1",
                                 "192.0.2.1,1,1;;192.0.2.2,1,1",
                                 "255.255.255.255,1,1",
                                 std::string(100, '1') + ",1,1",
                                 "192.0.2.1,1,1" + std::string(1011, ' ')};
    for (const std::string& cloud : cases) {
        EXPECT_FALSE(CS_SetServerLists(cloud.c_str(), "192.0.2.3", "192.0.2.4", "192.0.2.5")) << cloud;
        EXPECT_EQ(CS_GetServerLists().cloud.count, 0U);
    }
    EXPECT_FALSE(CS_SetServerLists("192.0.2.1,1,1", nullptr, "192.0.2.4", "192.0.2.5"));
}

}  // namespace
}  // namespace orx
