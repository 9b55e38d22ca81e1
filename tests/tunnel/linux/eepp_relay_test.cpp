// The relay's cases that need a network of their own: resolvers on port 53, and thousands of ports.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "common/installation.h"
#include "dns_bytes.h"
#include "eepp_node.h"
#include "support/linux/private_network.h"

namespace orx::test {
namespace {

using namespace std::chrono_literals;
using platform::Endpoint;
using platform::MakeIpv4;

constexpr std::string_view kName = "example.test";

class EeppDnsRelay : public testing::Test, PrivateNetwork, public EeppHomeNode {
protected:
    EeppDnsRelay() {
        Installation installation = INSTALLATION_Get();
        installation.fallbackDnsV4 = "127.0.0.13";
        INSTALLATION_Set(installation);
        QDNS_SetServers("127.0.0.11,127.0.0.12");
        localAccess = false;
    }

    void Ask(uint16_t id) {
        device.Deliver(Homeward(kDnsClass, EeppPayload(TunnelPacket(kClient, kAdapterResolver, DnsQuery(kName, id)))));
    }
    void ExpectRelayed(const Bytes& answer) {
        const Bytes frame = Deviceward(kDnsClass, EeppPayload(TunnelPacket(kAdapterResolver, kClient, answer)));
        EXPECT_EQ(device.Collect(kDnsClass), std::vector<Bytes>{frame});
    }

    UdpPeer first{MakeIpv4(127, 0, 0, 11), 53};
    UdpPeer second{MakeIpv4(127, 0, 0, 12), 53};
    UdpPeer fallback{MakeIpv4(127, 0, 0, 13), 53};
};

TEST_F(EeppDnsRelay, AsksTwoResolversOnceAndRelaysTheFasterAnswer) {
    Ask(1);
    Ask(1);
    const std::vector<Datagram> queries = first.Drain();
    ASSERT_EQ(queries.size(), 1U);
    EXPECT_EQ(queries[0].bytes, DnsQuery(kName, 1));
    EXPECT_EQ(second.Drain().size(), 1U);
    EXPECT_TRUE(fallback.Drain().empty());

    Reply(second, queries[0].from, DnsResponse(kName, 2, 1));
    Reply(first, queries[0].from, DnsResponse(kName, 1, 1));
    ExpectRelayed(DnsResponse(kName, 2, 1));
    EXPECT_EQ(QDNS_FindName(2), kName);
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST_F(EeppDnsRelay, TakesAnAnswerOnlyFromAResolverThatItAsked) {
    Ask(1);
    const Endpoint socket = first.Receive(runtime).from;
    Reply(fallback, socket, DnsResponse(kName, 666, 1));
    Reply(UdpPeer(first.Address().ipv4), socket, DnsResponse(kName, 666, 1));
    Reply(first, socket, DnsResponse(kName, 666, 2));
    Reply(first, socket, Hex("0001 81"));
    Reply(first, socket, DnsResponse(kName, 1, 1));
    ExpectRelayed(DnsResponse(kName, 1, 1));
    EXPECT_FALSE(QDNS_FindName(666));
}

TEST_F(EeppDnsRelay, HoldsAnErrorBackWhileAnotherResolverMayDoBetter) {
    for (const Bytes& secondAnswer : {DnsResponse(kName, 1, 1), DnsNameError(kName, 1)}) {
        Ask(1);
        const Endpoint socket = first.Receive(runtime).from;
        Reply(first, socket, DnsNameError(kName, 1));
        Reply(second, socket, secondAnswer);
        ExpectRelayed(secondAnswer);
    }
}

TEST_F(EeppDnsRelay, RelaysTheErrorOfAnOnlyResolverAtOnce) {
    QDNS_SetServers("127.0.0.13");
    Ask(1);
    Reply(fallback, fallback.Receive(runtime).from, DnsNameError(kName, 1));
    ExpectRelayed(DnsNameError(kName, 1));
}

TEST_F(EeppDnsRelay, FailsOverAfterTenSecondsOfSilence) {
    Ask(1);
    device.Live(9s);
    EXPECT_EQ(QDNS_GetIpv4Server().value().first, first.Address());
    device.Live(2s);
    first.Drain();

    Ask(1);
    EXPECT_TRUE(first.Drain().empty());
    Reply(fallback, fallback.Receive(runtime).from, DnsResponse(kName, 1, 1));
    ExpectRelayed(DnsResponse(kName, 1, 1));
    device.Live(11s);
    EXPECT_EQ(QDNS_GetIpv4Server().value().first, second.Address()) << "an answered query moves nothing";
}

class EeppFullRelay : public testing::Test, PrivateNetwork, public EeppHomeNode {};

TEST_F(EeppFullRelay, RefusesANewFlowServesTheOldOnesAndRecovers) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const UdpPeer sink;
    const UdpPeer target;
    const auto request = [](uint16_t clientPort, const UdpPeer& to) {
        const Endpoint client = Endpoint::Ipv4(kClient.ipv4, clientPort);
        return Homeward(kIpClass, EeppPayload(TunnelPacket(client, to.Address(), Le(clientPort, 2))));
    };

    Bytes flows = request(1, target);
    for (uint16_t port = 2; port <= 4096; ++port) std::ranges::copy(request(port, sink), std::back_inserter(flows));
    device.Deliver(flows);
    target.Drain();
    EXPECT_EQ(runtime.log.Asserts(), 0U);
    device.Deliver(Join({request(5000, target), request(1, target)}));
    EXPECT_EQ(target.Receive(runtime).bytes, Le(1, 2));

    // The sockets of the ended sessions are still closing, and must not be handed to their successors.
    device.Live(61s);
    device.Deliver(request(5000, target));
    EXPECT_EQ(target.Receive(runtime).bytes, Le(5000, 2));
}

}  // namespace
}  // namespace orx::test
