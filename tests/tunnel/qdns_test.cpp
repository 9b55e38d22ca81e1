#include "tunnel/qdns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/installation.h"
#include "dns_bytes.h"
#include "support/environment.h"
#include "support/vos/test_runtime.h"
#include "tunnel/qdns/dns_message.h"
#include "tunnel/qdns/local_domains.h"

namespace orx::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAddress = 0x0A010203;

TEST(DnsName, FollowsPointersOnlyBackwardsAndStaysInsideTheMessage) {
    const Bytes longLabel = Join({Hex("3F"), Bytes(63, 'x')});
    const struct {
        Bytes name;  // at offset 17, behind the name "a.b" at 12
        const char* text;
    } cases[] = {
        {Hex("01 63 00"), "c"},
        {Hex("01 63 C00C"), "c.a.b"},
        {Hex("C00E"), "b"},
        {Hex("00"), nullptr},
        {Hex("C011"), nullptr},
        {Hex("01 63 C011"), nullptr},
        {Hex("C013 01 63 00"), nullptr},
        {Hex("C000"), nullptr},
        {Hex("C0"), nullptr},
        {Hex("05 63 63"), nullptr},
        {Hex("01 63"), nullptr},
        {Join({longLabel, longLabel, longLabel, longLabel, Hex("01 63 00")}), nullptr},
    };
    for (const auto& [name, text] : cases) {
        const Bytes message = Join({Bytes(12, 1), Hex("01 61 01 62 00"), name});
        const std::optional<DnsName> decoded = QDNS_DecodeName(message, 17, NamePointers::kAllowed);
        ASSERT_EQ(decoded.has_value(), text != nullptr) << testing::PrintToString(name);
        if (!decoded) continue;
        EXPECT_EQ(decoded->text, text);
        EXPECT_EQ(decoded->end, message.size());
    }
}

class Qdns : public testing::Test {
protected:
    static Bytes Cached(std::string_view name) { return Copy(QDNS_CheckQuery(DnsQuery(name)).cachedResponse); }
    static void Resolve(std::string_view name, uint32_t address) {
        QDNS_CheckQuery(DnsQuery(name));
        EXPECT_TRUE(QDNS_LearnResponse(DnsResponse(name, address)));
    }

    TestRuntime runtime{{{kMidQdns, QDNS_Init, QDNS_OnMessage}}};
};

TEST_F(Qdns, JudgesQueries) {
    const Bytes query = DnsQuery("example.test");
    const std::pair<Bytes, QueryVerdict> cases[] = {
        {query, QueryVerdict::kChecked},
        {Join({query, Bytes(1316 - query.size())}), QueryVerdict::kChecked},
        {Join({query, Bytes(1317 - query.size())}), QueryVerdict::kInvalid},
        {Patched(query, 4, Hex("0002")), QueryVerdict::kInvalid},
        {Patched(query, 20, Hex("C00C")), QueryVerdict::kInvalid},
        {DnsQuery("admin.login"), QueryVerdict::kBlockedName},
        {DnsQuery("admin.loginx.test"), QueryVerdict::kBlockedName},
        {DnsQuery("my.admin.login"), QueryVerdict::kChecked},
    };
    for (const auto& [bytes, verdict] : cases) {
        EXPECT_EQ(QDNS_CheckQuery(bytes).verdict, verdict) << testing::PrintToString(bytes);
    }
    EXPECT_TRUE(runtime.log.Has("[1317] at "));
    EXPECT_TRUE(runtime.log.Has("QD:2 at "));
}

TEST_F(Qdns, RefusesEveryCutOffMessage) {
    const Bytes query = DnsQuery("example.test");
    const Bytes response = DnsResponse("example.test", kAddress);
    for (size_t size = 0; size < query.size(); ++size) {
        EXPECT_EQ(QDNS_CheckQuery(Slice(query, 0, size)).verdict, QueryVerdict::kInvalid) << size;
    }
    QDNS_CheckQuery(query);
    for (size_t size = 0; size < response.size(); ++size) {
        EXPECT_FALSE(QDNS_LearnResponse(Slice(response, 0, size))) << size;
    }
    EXPECT_TRUE(Cached("example.test").empty());
}

TEST_F(Qdns, CachesOnlyGoodShortAnswersThatWereAskedFor) {
    const Bytes response = DnsResponse("example.test", kAddress);
    EXPECT_TRUE(QDNS_LearnResponse(response));
    EXPECT_TRUE(Cached("example.test").empty());
    EXPECT_TRUE(QDNS_LearnResponse(DnsNameError("example.test")));
    EXPECT_TRUE(QDNS_LearnResponse(Join({response, Bytes(513 - response.size())})));
    EXPECT_TRUE(Cached("example.test").empty());
    EXPECT_FALSE(QDNS_FindName(kAddress));

    EXPECT_TRUE(QDNS_LearnResponse(response));
    EXPECT_EQ(Cached("example.test"), response);
    EXPECT_TRUE(Cached("Example.test").empty());
    EXPECT_TRUE(QDNS_CheckQuery(Patched(DnsQuery("example.test"), 26, Hex("001C"))).cachedResponse.empty());
    QDNS_FlushCache();
    EXPECT_TRUE(Cached("example.test").empty());
}

TEST_F(Qdns, AFullCacheDropsItsOldestQuestion) {
    Resolve("first.test", kAddress);
    Resolve("second.test", kAddress);
    for (int i = 2; i < 2048; ++i) Cached("name" + std::to_string(i));
    EXPECT_FALSE(Cached("first.test").empty());
    Cached("one.more");
    EXPECT_FALSE(Cached("second.test").empty());
    EXPECT_TRUE(Cached("first.test").empty());
}

TEST_F(Qdns, AnAddressKeepsItsNameForFiveMinutesAndIsForgottenAfterADay) {
    Resolve("first.test", kAddress);
    runtime.Jump(299s);
    Resolve("second.test", kAddress);
    EXPECT_EQ(QDNS_FindName(kAddress), "first.test");
    runtime.Jump(1s);
    Resolve("second.test", kAddress);

    runtime.Jump(85700s);
    runtime.Advance(600s);
    EXPECT_EQ(QDNS_FindName(kAddress), "second.test");
    runtime.Advance(700s);
    EXPECT_FALSE(QDNS_FindName(kAddress));
}

TEST(QdnsNameFile, IsReadAtStartAndWrittenOnRequest) {
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    const TemporaryFolder folder;
    folder.Write("QDNS_IpToName.dat",
                 "10.0.0.2 two.test\r\n10.0.0.3\n10.0.0.2 again.test\nnonsense x\n255.255.255.255 all\n\n"
                 "10.0.0.1 one.test");
    fs::current_path(folder.Path());
    {
        TestRuntime runtime({{kMidQdns, QDNS_Init, QDNS_OnMessage}});
        MSG_Post(kMidQdns, kMidQdns, kDefaultMessageType, 0);
        runtime.Pump();
    }
    std::ostringstream saved;
    saved << std::ifstream("QDNS_IpToName.dat").rdbuf();
    EXPECT_EQ(saved.str(), "10.0.0.2 two.test\n10.0.0.1 one.test\n");
    fs::current_path(home);
}

TEST(LocalDomainHosts, AreKnownByTheirPlacesWhileAliasesAreOn) {
    using platform::MakeIpv4;
    std::array<LocalDomainHost, kLocalDomainHostCapacity> table;
    LocalDomainHosts hosts;
    hosts.Attach(table);
    for (uint32_t place = 0; place < 300; ++place) ASSERT_TRUE(hosts.Add(MakeIpv4(10, 1, place >> 8, place & 0xFF)));

    const std::pair<platform::Ipv4Address, platform::Ipv4Address> aliases[] = {
        {MakeIpv4(10, 1, 0, 0), MakeIpv4(172, 28, 0, 1)},
        {MakeIpv4(10, 1, 0, 253), MakeIpv4(172, 28, 0, 254)},
        {MakeIpv4(10, 1, 0, 254), MakeIpv4(172, 28, 1, 1)},
        {MakeIpv4(10, 1, 1, 43), MakeIpv4(172, 28, 1, 46)},
    };
    for (const auto& [address, alias] : aliases) {
        EXPECT_EQ(hosts.Map(address), address) << platform::FormatIpv4(address);
        EXPECT_EQ(hosts.Unmap(alias), alias) << platform::FormatIpv4(alias);
    }
    hosts.SetAliases(true);
    for (const auto& [address, alias] : aliases) {
        EXPECT_EQ(hosts.Map(address), alias) << platform::FormatIpv4(address);
        EXPECT_EQ(hosts.Unmap(alias), address) << platform::FormatIpv4(alias);
    }

    const CapturedLog log;
    EXPECT_FALSE(hosts.Map(MakeIpv4(10, 1, 1, 44)));
    for (const auto destination : {MakeIpv4(172, 28, 1, 47), MakeIpv4(172, 28, 0, 0), MakeIpv4(172, 29, 0, 1)}) {
        EXPECT_EQ(hosts.Unmap(destination), destination) << platform::FormatIpv4(destination);
    }
    EXPECT_EQ(log.Asserts(), 2U);
    EXPECT_TRUE(log.Has("[0xac1c012f:300:300]"));

    while (hosts.Add(MakeIpv4(10, 2, 0, 1))) {
    }
    EXPECT_EQ(hosts.Unmap(MakeIpv4(172, 28, 3, 238)), MakeIpv4(10, 2, 0, 1)) << "the last place";
    hosts.Clear();
    EXPECT_FALSE(hosts.Map(MakeIpv4(10, 1, 0, 0)));
}

TEST_F(Qdns, KnowsNoLocalDomain) {
    for (const auto address : {platform::MakeIpv4(172, 28, 0, 1), platform::kIpv4Loopback, platform::kIpv4Any}) {
        EXPECT_FALSE(QDNS_MapLocalDomainIp(address));
        EXPECT_EQ(QDNS_UnmapLocalDomainIp(address), address);
    }
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

class QdnsResolvers : public testing::Test {
protected:
    QdnsResolvers() {
        Installation installation;
        installation.fallbackDnsV4 = "192.0.2.53";
        installation.fallbackDnsV6 = "2001:db8::53";
        INSTALLATION_Set(installation);
    }

    // The resolvers in the order in which failing over reaches them.
    static std::string Round(std::optional<ResolverChoice> (*choose)()) {
        std::string order;
        do {
            order += platform::FormatEndpoint(choose().value().first) + " ";
            QDNS_FailOver(choose().value());
        } while (choose().value().index != 0);
        return order;
    }
};

TEST_F(QdnsResolvers, TheFallbackFollowsTheConfiguredOnes) {
    QDNS_SetServers("10.0.0.1,10.0.0.1,nonsense,255.255.255.255,fd00::1,,10.0.0.2");
    EXPECT_EQ(Round(QDNS_GetIpv4Server), "10.0.0.1:53 10.0.0.2:53 192.0.2.53:53 ");
    QDNS_SetServers("");
    EXPECT_EQ(Round(QDNS_GetIpv4Server), "192.0.2.53:53 ");
    EXPECT_EQ(Round(QDNS_GetIpv6Server), "[fd00::1]:53 [2001:db8::53]:53 ");
    QDNS_SetServers("192.0.2.53");
    EXPECT_FALSE(QDNS_GetIpv4Server().value().second) << "one resolver is not asked twice";

    std::string many;
    for (int i = 1; i <= 33; ++i) many += "10.0.0." + std::to_string(i) + ",";
    QDNS_SetServers(many);
    EXPECT_TRUE(Round(QDNS_GetIpv4Server).ends_with(" 10.0.0.32:53 "));
}

TEST_F(QdnsResolvers, ManySessionsThatMissTheSameResolverMoveOnOnce) {
    QDNS_SetServers("10.0.0.1,10.0.0.2");
    const ResolverChoice silent = QDNS_GetIpv4Server().value();
    QDNS_FailOver(silent);
    QDNS_FailOver(silent);
    EXPECT_EQ(QDNS_GetIpv4Server().value().first, silent.second);
}

TEST_F(QdnsResolvers, AListThatShrinksOnAnotherThreadNeverYieldsAStaleResolver) {
    std::thread host([] {
        for (int i = 0; i < 2000; ++i) QDNS_SetServers(i % 2 == 0 ? "10.0.0.1,10.0.0.2,10.0.0.3" : "");
    });
    for (int i = 0; i < 2000; ++i) QDNS_FailOver(QDNS_GetIpv4Server().value());
    host.join();
    EXPECT_EQ(Round(QDNS_GetIpv4Server), "192.0.2.53:53 ");
}

}  // namespace
}  // namespace orx::test
