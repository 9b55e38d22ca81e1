#include <gtest/gtest.h>

#include "dns_bytes.h"
#include "eepp_node.h"
#include "tunnel/lwip.h"

namespace orx::test {
namespace {

using namespace std::chrono_literals;
using platform::Endpoint;

constexpr Endpoint kTarget = Endpoint::Ipv4(platform::MakeIpv4(192, 0, 2, 7), 5000);

std::vector<Bytes> adapter;

class EeppDevice : public testing::Test, public EeppNode {
protected:
    EeppDevice() : EeppNode({kDevice, kDevice + 1, kHome}) {
        home.Join(node.Port());
        DTCT_SetHomeNodeStamp(2);
        QVRP_SetDestinationFlags(kHome, {.acceptsSplitPackets = true});
        adapter.clear();
        LWIP_SetTunWriteCallback([](const uint8_t* packet, uint32_t length) {
            adapter.push_back(Copy({packet, length}));
        });
    }
    ~EeppDevice() override { LWIP_SetTunWriteCallback(nullptr); }

    static Bytes Query(std::string_view name, uint16_t id = 1) {
        return TunnelPacket(kClient, kAdapterResolver, DnsQuery(name, id));
    }
    static Bytes DataOf(const Bytes& packet) { return Slice(packet, 28, packet.size() - 28); }

    PacketPeer home{node, kHome};
};

TEST_F(EeppDevice, SplitsOnlyLongPacketsAndOnlyForANodeThatAcceptsThat) {
    const Bytes longestWhole = TunnelPacket(kClient, kTarget, CountingBytes(1316 - 28));
    const Bytes split = TunnelPacket(kClient, kTarget, CountingBytes(1317 - 28));
    EXPECT_TRUE(EEPP_ForwardTunPacket(longestWhole) && EEPP_ForwardTunPacket(split) && EEPP_ForwardTunPacket(split));
    const std::vector<Bytes> frames = home.Collect(kIpClass);
    ASSERT_EQ(frames.size(), 5U);
    EXPECT_EQ(frames[0], Homeward(kIpClass, EeppPayload(longestWhole)));
    EXPECT_EQ(frames[1], Homeward(kIpClass, EeppPayload(Slice(split, 0, 1316), 1, 0)));
    EXPECT_EQ(frames[2], Homeward(kIpClass, EeppPayload(Slice(split, 1316, 1), 1, 1)));
    EXPECT_EQ(frames[4], Homeward(kIpClass, EeppPayload(Slice(split, 1316, 1), 2, 1)));

    EXPECT_FALSE(EEPP_ForwardTunPacket(TunnelPacket(kClient, kTarget, CountingBytes(2633 - 28))));
    QVRP_SetDestinationFlags(kHome, {});
    EXPECT_TRUE(EEPP_ForwardTunPacket(split));
    EXPECT_TRUE(home.Collect(kIpClass).empty());
}

TEST_F(EeppDevice, JoinsFragmentsInEitherOrderAndOnce) {
    const Bytes data = CountingBytes(1472);
    const Bytes packet = TunnelPacket(kTarget, kClient, data);
    // A digit is a fragment's index, and w a wait of 17 seconds.
    const std::pair<std::string_view, size_t> cases[] = {{"01", 1},  {"10", 1},  {"011", 1},
                                                         {"001", 1}, {"110", 0}, {"0w1", 0}};
    uint32_t id = 0;
    for (const auto& [arrivals, delivered] : cases) {
        adapter.clear();
        ++id;
        for (const char arrival : arrivals) {
            if (arrival == 'w') home.Live(17s);
            if (arrival == '0') home.Deliver(Deviceward(kIpClass, EeppPayload(Slice(packet, 0, 1316), id, 0)));
            if (arrival == '1') home.Deliver(Deviceward(kIpClass, EeppPayload(Slice(packet, 1316, 184), id, 1)));
        }
        ASSERT_EQ(adapter.size(), delivered) << arrivals;
        for (const Bytes& written : adapter) EXPECT_EQ(DataOf(written), data) << arrivals;
    }
}

TEST_F(EeppDevice, DropsFramesWhoseLengthsLie) {
    const Bytes answer = TunnelPacket(kAdapterResolver, kClient, DnsResponse("example.test", 1));
    const Bytes frames[] = {
        Deviceward(kIpClass, Patched(EeppPayload(answer), 22, Le(answer.size() + 4, 2))),
        Deviceward(kIpClass, Patched(EeppPayload(answer, 1, 0), 22, Le(60000, 2))),
        Deviceward(kIpClass, EeppPayload(Slice(answer, 0, 27))),
        Deviceward(kIpClass, EeppPayload(Patched(answer, 2, Be(answer.size() - 1, 2)))),
        Deviceward(kIpClass, EeppPayload(Patched(answer, 24, Le(7, 2)))),
        Deviceward(kDnsClass, EeppPayload(Patched(answer, 2, Be(answer.size() - 1, 2)))),
        Deviceward(kDnsClass, EeppPayload({})),
        Deviceward(kDnsClass, EeppPayload(Patched(answer, 0, Hex("4F")))),
        Deviceward(kDnsClass, EeppPayload(Patched(answer, 24, Le(7, 2)))),
        Deviceward(kDnsClass, EeppPayload(Patched(answer, 24, Le(1000, 2)))),
        Deviceward(kDnsClass, EeppPayload(Join({answer, Bytes(1)}))),
        Join({Deviceward(kIpClass, EeppPayload(Bytes(1316), 2, 0)),
              Deviceward(kIpClass, EeppPayload(Bytes(189), 2, 1))}),
    };
    for (const Bytes& frame : frames) {
        runtime.log.Clear();
        home.Deliver(frame);
        EXPECT_GT(runtime.log.Asserts(), 0U) << &frame - frames;
    }
    home.Deliver(Deviceward(kDnsClass, EeppPayload(Patched(answer, 12, Le(platform::kIpv4Loopback, 4)))));
    EXPECT_TRUE(adapter.empty());
}

TEST_F(EeppDevice, AnswersARepeatedQueryFromTheCacheAndStillForwardsIt) {
    EEPP_ForwardTunPacket(Query("example.test", 0x1111));
    EXPECT_TRUE(adapter.empty());
    const Bytes response = DnsResponse("example.test", 7, 0x1111);
    home.Deliver(Deviceward(kDnsClass, EeppPayload(TunnelPacket(kAdapterResolver, kClient, response))));
    EXPECT_EQ(DataOf(adapter.at(0)), response);

    EEPP_ForwardTunPacket(Query("example.test", 0x2222));
    EXPECT_EQ(Slice(adapter.at(1), 12, 12), Hex("AC1D8F01 AC1D8F93 0035 9C40"));
    EXPECT_EQ(DataOf(adapter.at(1)), DnsResponse("example.test", 7, 0x2222));
    EXPECT_EQ(home.Collect(kDnsClass).at(1), Homeward(kDnsClass, EeppPayload(Query("example.test", 0x2222))));
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST_F(EeppDevice, ForwardsAtMost250GoodQueriesASecondToAKnownHomeNode) {
    EEPP_ForwardTunPacket(Query("admin.login"));
    EEPP_ForwardTunPacket(TunnelPacket(kClient, kAdapterResolver, Bytes(12)));
    EXPECT_TRUE(home.Collect(kDnsClass).empty());
    for (int i = 0; i < 251; ++i) EEPP_ForwardTunPacket(Query("example.test"));
    EXPECT_EQ(home.Collect(kDnsClass).size(), 250U);

    home.Live(1s);
    EEPP_ForwardTunPacket(Query("example.test"));
    DTCT_SetHomeNodeStamp(0);
    EEPP_ForwardTunPacket(Query("example.test"));
    EXPECT_EQ(home.Collect(kDnsClass).size(), 1U);
}

class EeppRelay : public testing::Test, public EeppHomeNode {
protected:
    Bytes Request(const Bytes& data, uint16_t clientPort = kClient.port) const {
        const Endpoint client = Endpoint::Ipv4(kClient.ipv4, clientPort);
        return Homeward(kIpClass, EeppPayload(TunnelPacket(client, target.Address(), data)));
    }
    // The relay's socket for that flow.
    Endpoint Relayed(uint16_t clientPort = kClient.port) {
        device.Deliver(Request(Hex("01"), clientPort));
        return target.Receive(runtime).from;
    }

    UdpPeer target;
};

TEST_F(EeppRelay, CarriesDatagramsOfEverySizeBothWays) {
    for (const size_t size : {0, 1, 1288}) {
        device.Deliver(Request(CountingBytes(size)));
        const Datagram sent = target.Receive(runtime);
        EXPECT_EQ(sent.bytes, CountingBytes(size));
        Reply(target, sent.from, sent.bytes);
        EXPECT_EQ(device.Collect(kIpClass).at(0),
                  Deviceward(kIpClass, EeppPayload(TunnelPacket(target.Address(), kClient, sent.bytes))));
    }

    QVRP_SetDestinationFlags(kDevice, {.acceptsSplitPackets = true});
    const UdpPeer thirdParty;
    Reply(thirdParty, Relayed(), CountingBytes(1472));
    const Bytes packet = TunnelPacket(thirdParty.Address(), kClient, CountingBytes(1472));
    EXPECT_EQ(device.Collect(kIpClass),
              (std::vector{Deviceward(kIpClass, EeppPayload(Slice(packet, 0, 1316), 1, 0)),
                           Deviceward(kIpClass, EeppPayload(Slice(packet, 1316, 184), 1, 1))}));
    EXPECT_EQ(runtime.log.Asserts(), 0U);
}

TEST_F(EeppRelay, AFlowKeepsItsSocketUntilItHasBeenIdleForAMinute) {
    const Endpoint socket = Relayed();
    EXPECT_NE(Relayed(40001), socket);
    device.Live(58s);
    Reply(target, socket, Hex("01"));
    device.Live(58s);
    EXPECT_EQ(QCOMM_CountSlots(), 1U);
    EXPECT_EQ(Relayed(), socket);
    device.Live(66s);
    EXPECT_TRUE(runtime.RunUntil([] { return QCOMM_CountSlots() == 0; }));
}

TEST_F(EeppRelay, RelaysNothingThatIsRefusedOrMalformed) {
    constexpr size_t kPacketAt = 40;
    const Bytes request = Request(Hex("01020304"));
    device.Deliver(Patched(request, kPacketAt + 16, Hex("FFFFFFFF")));
    device.Deliver(Patched(request, kPacketAt + 16, Hex("00000000")));
    device.Deliver(Patched(request, kPacketAt, Hex("44")));
    device.Deliver(Patched(request, kPacketAt + 2, Be(33, 2)));
    device.Deliver(Patched(request, kPacketAt + 2, Be(31, 2)));
    device.Deliver(Patched(request, kPacketAt + 24, Le(13, 2)));
    device.Deliver(Patched(request, kPacketAt + 24, Le(7, 2)));
    localAccess = false;
    device.Deliver(request);
    EXPECT_TRUE(runtime.log.Has("[na_local_access eepp]"));
    QDNS_SetServers("127.0.0.1");
    device.Deliver(Homeward(kDnsClass, EeppPayload(TunnelPacket(kClient, target.Address(), DnsQuery("example.test")))));
    EXPECT_EQ(QCOMM_CountSlots(), 0U);
}

}  // namespace
}  // namespace orx::test
