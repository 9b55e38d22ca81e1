// The host configuration on the real Windows back end, with the system's calls recorded.
#include "tunnel/host_config.h"

#include <gmock/gmock.h>

#include "support/vos/test_runtime.h"
#include "tunnel/qdns.h"
#include "windows/recorded_host.h"

namespace orx {
namespace {

using platform::MakeIpv4;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr platform::Ipv4Address kServer = MakeIpv4(203, 0, 113, 5);

// Two physical adapters, loopback and the tunnel's, at the start of a run.
struct Machine : test::RecordedHost {
    Machine() {
        adapters = {
            {4, 6, "Gigabit Network Connection"}, {5, 53, "TAP-Windows Adapter"}, {9, 6, "TAP-Windows Adapter V9"}};
        interfaces = {1, 9, 4};
        addresses = {{4, MakeIpv4(192, 168, 1, 7)}, {9, kTunAdapterAddress}};
        routes = {
            {.nextHop = MakeIpv4(192, 168, 1, 2), .interfaceIndex = 4, .metric = 50},
            {.nextHop = MakeIpv4(192, 168, 1, 1), .interfaceIndex = 4, .metric = 50},
            {.nextHop = MakeIpv4(10, 0, 0, 1), .interfaceIndex = 5, .metric = 25},
            {.nextHop = kTunGatewayAddress, .interfaceIndex = 9, .metric = 99},
            {.mask = MakeIpv4(128, 0, 0, 0), .nextHop = MakeIpv4(10, 0, 0, 1), .interfaceIndex = 5, .metric = 99},
        };
        LWIP_SetHostConfigHooks({.bypassAddresses = [] { return std::vector{kServer, 0U, kServer, 0xFFFFFFFF}; }});
        // Forgets the routes of the tests before.
        LWIP_CleanupHostRoutes();
        changes.clear();
        LWIP_DeleteStaleRoutes();
    }
    ~Machine() {
        LWIP_CleanupHostRoutes();
        LWIP_SetHostConfigHooks({});
    }

    test::CapturedLog log;
};

const std::vector<std::string> kWholeRun = {
    "route delete 0.0.0.0 mask 0.0.0.0 172.29.143.1",
    "route delete 128.0.0.0 mask 128.0.0.0 172.29.143.1",
    "route delete 0.0.0.0 mask 128.0.0.0 172.29.143.1",
    "netsh interface ip set dns name=9 static 172.29.143.1 none no",
    "netsh interface ip set address name=9 source=static addr=172.29.143.147 mask=255.255.255.0  store=active",
    "route add 0.0.0.0 mask 128.0.0.0 172.29.143.1 if 9",
    "route add 128.0.0.0 mask 128.0.0.0 172.29.143.1 if 9",
    "dynamic filter session",
    "block connect-v4 protocol=u8:17 remote-port=u16:53 interface=u32:1",
    "block connect-v4 protocol=u8:6 remote-port=u16:53 interface=u32:1",
    "block connect-v6 protocol=u8:17 remote-port=u16:53 interface=u32:1",
    "block connect-v6 protocol=u8:6 remote-port=u16:53 interface=u32:1",
    "metric of 9 is 1",
    "block connect-v4 protocol=u8:17 remote-port=u16:53 interface=u32:4",
    "block connect-v4 protocol=u8:6 remote-port=u16:53 interface=u32:4",
    "block connect-v6 protocol=u8:17 remote-port=u16:53 interface=u32:4",
    "block connect-v6 protocol=u8:6 remote-port=u16:53 interface=u32:4",
    "route add 203.0.113.5 192.168.1.1 if 4",
    "ipconfig /flushdns",
    "route delete 203.0.113.5",
};

TEST(HostConfig, ARunMakesExactlyTheseChangesEvenWhileTablesGrow) {
    for (const int growthSpurts : {0, 2}) {
        Machine machine;
        machine.growthSpurts = growthSpurts;
        LWIP_OnSecondTimer();
        LWIP_CleanupHostRoutes();
        EXPECT_EQ(machine.changes, kWholeRun);
        EXPECT_EQ(machine.log.Text(), "+++TUN Route CONFIG.\r\n");
    }
}

TEST(HostConfig, AFailingCallCostsOnlyTheChangesThatDependOnIt) {
    const struct {
        const char* call;
        std::vector<std::string> lost;
        const char* logged;
    } cases[] = {
        {"GetIpAddrTable", {""}, "GetIpAddrTable failed with error 5\n"},
        {"allocation", {""}, "Memory allocation failed for GetIpAddrTable\n"},
        {"GetAdaptersInfo", {""}, "ASSERT[43:"},
        {"GetIpForwardTable", {"203.0.113.5"}, "\tGetIpForwardTable failed.\n"},
        {"GetIpInterfaceTable", {"session", "block", "metric"}, "GetIpInterfaceTable error\n"},
        {"SetIpInterfaceEntry", {"metric"}, "SetIpInterfaceEntry:5,2\n"},
        {"FwpmEngineOpen0", {"session", "block"}, "+++TUN"},
        {"FwpmFilterAdd0", {"block"}, "+++TUN"},
        {"CreateProcessW", {"route", "netsh", "ipconfig"}, "+++TUN"},
    };
    for (const auto& [call, lost, logged] : cases) {
        Machine machine;
        std::vector expected(kWholeRun.begin() + std::ssize(machine.changes), kWholeRun.end());
        for (const std::string& part : lost)
            std::erase_if(expected, [&](const std::string& change) { return change.find(part) != std::string::npos; });

        machine.changes.clear();
        machine.failingCall = call;
        LWIP_OnSecondTimer();
        LWIP_CleanupHostRoutes();
        EXPECT_EQ(machine.changes, expected) << call;
        EXPECT_TRUE(machine.log.Has(logged)) << call;
    }
}

TEST(HostConfig, WithoutAGatewayHostRoutesStayAsTheyAreUntilTheCleanup) {
    // No default route, or no memory to read the routes with.
    for (const bool memoryRunsOut : {false, true}) {
        Machine machine;
        LWIP_AddHostRoute(kServer);
        if (memoryRunsOut) {
            machine.failingCall = "allocation";
        } else {
            machine.routes.clear();
        }
        machine.changes.clear();
        LWIP_AddHostRoute(kServer + 1);
        LWIP_DeleteHostRoute(kServer);
        EXPECT_THAT(machine.changes, IsEmpty());
        const size_t unreadTables = machine.log.Count("Error allocating memory\n");
        EXPECT_EQ(unreadTables, memoryRunsOut ? 2U : 0U);
        EXPECT_EQ(machine.log.Asserts(), 2U + unreadTables);

        LWIP_CleanupHostRoutes();
        EXPECT_THAT(machine.changes, ElementsAre("route delete 203.0.113.5"));
    }
}

TEST(HostConfig, TheSystemsResolversReachQdnsOnceEachAndInOrder) {
    Machine machine;
    machine.dnsServers = {"172.29.143.1", "172.29.143.1", "192.168.1.1", "192.168.1.1", "192.168.1.2"};
    const auto firstTwo = [] {
        const ResolverChoice choice = QDNS_GetIpv4Server().value();
        return platform::FormatIpv4(choice.first.ipv4) + "," + platform::FormatIpv4(choice.second.value().ipv4);
    };
    LWIP_SetDnsFromSystem(true);
    EXPECT_EQ(firstTwo(), "172.29.143.1,192.168.1.1");
    LWIP_SetDnsFromSystem(false);
    EXPECT_EQ(firstTwo(), "192.168.1.1,192.168.1.2");

    machine.failingCall = "GetNetworkParams";
    LWIP_SetDnsFromSystem(true);
    EXPECT_EQ(firstTwo(), "192.168.1.1,192.168.1.2");
}

}  // namespace
}  // namespace orx
