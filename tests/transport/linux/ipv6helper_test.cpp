#include "transport/ipv6helper.h"

#include <gtest/gtest.h>

#include "common/installation.h"
#include "support/linux/private_network.h"

namespace orx {
namespace {

TEST(Ipv6Helper, OnlyAGlobalIpv6AddressWithoutAnIpv4NetworkIsIpv6Only) {
    const struct {
        const char* change;
        bool ipv6Only;
    } steps[] = {
        {"address add fe80::7/64 dev lan", false},
        {"address add 2001:db8::7/64 dev lan", true},
        {"address add 172.29.143.147/24 dev far", true},
        {"address add 192.168.1.7/24 dev lan", false},
    };
    const test::PrivateNetwork network;
    network.Ip("link add lan type veth peer name far");
    for (const auto& [change, ipv6Only] : steps) {
        network.Ip(change);
        EXPECT_EQ(IPV6_IsIpv6OnlyNetwork(), ipv6Only) << change;
    }
}

TEST(Ipv6Helper, EachRunStartsFromItsInstallationsServerTable) {
    constexpr platform::Ipv4Address kServer = platform::MakeIpv4(192, 0, 2, 1);
    const test::PrivateNetwork network;
    INSTALLATION_Set({.ipv6Servers = {{"nonsense", "2001:db8::9"}, {"192.0.2.1", "2001:db8::1"}}});
    IPV6_Init();
    EXPECT_EQ(IPV6_MapIpv4(kServer), platform::ParseIpv6("2001:db8::1"));

    INSTALLATION_Set({});
    IPV6_Init();
    EXPECT_FALSE(IPV6_MapIpv4(kServer));
}

}  // namespace
}  // namespace orx
