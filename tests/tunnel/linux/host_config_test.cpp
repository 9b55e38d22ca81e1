// The host configuration against a real kernel, in a network of its own.
#include "tunnel/host_config.h"

#include <gmock/gmock.h>

#include "support/linux/private_network.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

using platform::MakeIpv4;
using testing::HasSubstr;
using testing::Not;

constexpr platform::Ipv4Address kServer = MakeIpv4(203, 0, 113, 5);

class HostConfig : public testing::Test {
protected:
    HostConfig() {
        network.Ip(R"(link add lan type veth peer name far
                      link set far up
                      link set lan up
                      address add 192.168.1.7/24 dev lan
                      route add default via 192.168.1.1 metric 25
                      route add default via 192.168.1.2 metric 50
                      route add default via 192.168.1.3 metric 90 table 7)");
        LWIP_SetHostConfigHooks({.bypassAddresses = [] { return std::vector{kServer}; }});
        LWIP_DeleteStaleRoutes();
    }
    ~HostConfig() override {
        LWIP_CleanupHostRoutes();
        LWIP_SetHostConfigHooks({});
    }

    void AddAdapter(const std::string& alias) {
        network.Ip("tuntap add dev tun mode tun\n link set tun up alias \"" + alias + "\"");
    }
    std::string PathTo(const std::string& address) { return network.Ip("route get " + address); }

    test::PrivateNetwork network;
    test::CapturedLog log;
};

TEST_F(HostConfig, SendsEverythingButTheServersIntoTheAdapter) {
    AddAdapter("TAP-Windows Adapter V9");
    ASSERT_TRUE(LWIP_ConfigureTunRoutes());

    EXPECT_THAT(network.Ip("address show dev tun"), HasSubstr("inet 172.29.143.147/24"));
    EXPECT_THAT(PathTo("9.9.9.9"), HasSubstr("via 172.29.143.1 dev tun"));
    EXPECT_THAT(PathTo("203.0.113.6"), HasSubstr("via 172.29.143.1 dev tun"));
    EXPECT_THAT(PathTo("203.0.113.5"), HasSubstr("via 192.168.1.2 dev lan"));
    EXPECT_EQ(log.Asserts(), 0U);
}

TEST_F(HostConfig, TheNextRunRemovesTheTunnelsRoutesAndNoOthers) {
    AddAdapter("TAP-Win32 Adapter");
    ASSERT_TRUE(LWIP_ConfigureTunRoutes());
    network.Ip("route add default via 172.29.143.1 metric 99");
    EXPECT_EQ(LWIP_GetDefaultGateway().value().address, MakeIpv4(192, 168, 1, 2));

    LWIP_DeleteStaleRoutes();
    EXPECT_THAT(network.Ip("route show"), Not(HasSubstr("via 172.29.143.1")));
    EXPECT_THAT(PathTo("9.9.9.9"), HasSubstr("via 192.168.1.1 dev lan"));
}

TEST_F(HostConfig, CleanupRemovesOnlyItsOwnHostRoutesAndAddsNoMore) {
    network.Ip("route add 198.51.100.1 via 192.168.1.9");
    const std::string before = network.Ip("route show");
    LWIP_DeleteHostRoute(MakeIpv4(198, 51, 100, 1));
    LWIP_AddHostRoute(kServer);
    LWIP_AddHostRoute(kServer + 1);
    LWIP_DeleteHostRoute(kServer + 1);
    EXPECT_THAT(network.Ip("route show"), AllOf(HasSubstr("203.0.113.5"), Not(HasSubstr("203.0.113.6"))));

    LWIP_CleanupHostRoutes();
    LWIP_AddHostRoute(kServer);
    EXPECT_EQ(network.Ip("route show"), before);
}

TEST_F(HostConfig, ADefaultRouteWithoutAGatewayGivesHostRoutesOntoItsLink) {
    network.Ip("route add default dev far metric 60");
    LWIP_AddHostRoute(kServer);
    EXPECT_THAT(network.Ip("route show"), HasSubstr("203.0.113.5 dev far"));
}

TEST_F(HostConfig, ThePollConfiguresOnceWhenTheAdaptersAddressAppears) {
    AddAdapter("Some other adapter");
    EXPECT_FALSE(LWIP_FindTapAdapter());
    network.Ip("link set tun alias \"TAP-Windows Adapter\"");
    LWIP_OnSecondTimer();
    EXPECT_THAT(PathTo("9.9.9.9"), HasSubstr("dev lan"));

    network.Ip("address add 172.29.143.147/24 dev tun");
    LWIP_OnSecondTimer();
    LWIP_OnSecondTimer();
    EXPECT_THAT(PathTo("9.9.9.9"), HasSubstr("dev tun"));
    EXPECT_EQ(log.Count("+++TUN Route CONFIG.\r\n"), 1U);
}

}  // namespace
}  // namespace orx
