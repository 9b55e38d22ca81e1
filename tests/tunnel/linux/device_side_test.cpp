// The glue, the real stack and the proxy, between a scripted host and a scripted home node.
#include "channel_rig.h"
#include "common/up_req.h"
#include "overlay/dtct.h"
#include "overlay/qvrp.h"
#include "scripted_host.h"
#include "support/linux/private_network.h"
#include "tunnel/eepp.h"
#include "tunnel/lwip.h"
#include "tunnel/qdns.h"
#include "tunnel/qproxy.h"

namespace orx::test::stream {
namespace {

using namespace std::chrono_literals;
using enum FRAME_CLASS;

constexpr uint8_t kHostFin = HostConnection::kFin | HostConnection::kAck;

std::vector<Bytes> packetFrames;

bool RecordPacketFrame(MsgPtr& message) {
    packetFrames.push_back(Copy(FRAME_Payload(*message).subspan(kModuleHeaderBytes)));
    return true;
}

struct Stream {
    HostConnection host;
    ChannelPeer home;

    void Download(const Bytes& data) {
        for (ByteReader in(data); in.Remaining() > 0;)
            home.Write(Copy(in.Take(std::min(in.Remaining(), kSegmentBytes))));
    }
};

class DeviceSide : public ChannelRig {
protected:
    void SetUp() override {
        Start({{kMidQproxy, QPROXY_Init, QPROXY_OnMessage},
               {kMidLwip, LWIP_Init, LWIP_OnMessage},
               {kMidEepp, EEPP_Init, RecordPacketFrame},
               {kMidQdns, QDNS_Init},
               {kMidUpReq, UP_REQ_Init}});
        CaptureAdapterWrites();
        packetFrames.clear();
        ASSERT_FALSE(HostConnection().Connect()) << "the stack has not been started";
        ASSERT_TRUE(QPROXY_Start());
        runtime->log.Clear();
    }

    // The home node has not answered yet.
    Stream Connect(HostConnection host = {}) {
        EXPECT_TRUE(host.Connect());
        request = TakeSent(kData).at(0);
        return {host, {.ownNo = request.wSenderNo, .remoteNo = request.wSenderNo}};
    }
    Stream Open(const HostConnection& host = {}) {
        Stream stream = Connect(host);
        stream.home.Ack(0);
        return stream;
    }

    // Consumes, as the home node, all that the device has sent.
    Bytes Consume(Stream& stream) {
        Bytes bytes;
        for (const Sent& segment : TakeSent(kData)) {
            bytes.insert(bytes.end(), segment.data.begin(), segment.data.end());
            stream.home.consumed = segment.wForwardPN;
        }
        stream.home.Ack(stream.home.consumed);
        return bytes;
    }

    void ExpectNothingLeft() {
        runtime->Pump();
        EXPECT_EQ(QPROXY_CountSessions(), 0U);
        EXPECT_EQ(EEAP_CountChannels(), 0U);
        EXPECT_EQ(LWIP_GetStackUsage().connections, 0U);
        EXPECT_EQ(LWIP_GetStackUsage().segments, 0U);
        EXPECT_EQ(runtime->log.Asserts(), 0U);
    }

    Sent request;

private:
    PrivateNetwork network_;
};

TEST_F(DeviceSide, TellsConnectionsApartByAllFourValues) {
    std::vector<Stream> streams{Open()};
    EXPECT_EQ(request.data, Hex("0205a8c0 057100cb 50c3 bb01"));
    streams.push_back(Open({.destination = 0xCB007106}));
    EXPECT_EQ(request.data, Hex("0205a8c0 067100cb 50c3 bb01"));
    streams.push_back(Open({.destinationPort = 80}));
    streams.push_back(Open({.source = 0x0A0A0502}));
    streams.push_back(Open({.source = 0xAC1D8F93}));  // the adapter's own address

    for (uint8_t index = 0; index < streams.size(); ++index) streams[index].Download({index});
    for (uint8_t index = 0; index < streams.size(); ++index) {
        streams[index].host.Receive();
        EXPECT_EQ(streams[index].host.received, Bytes{index});
    }
}

TEST_F(DeviceSide, AcknowledgesABurstWithFewPacketsAndWithoutATimer) {
    Stream stream = Open();
    const uint32_t window = stream.host.sendLimit - stream.host.next;
    for (int segment = 0; segment < 24; ++segment) stream.host.Send(HostConnection::kAck, Pattern(kSegmentBytes));
    EXPECT_EQ(toHost.size(), 2U);

    runtime->Pump();
    ASSERT_EQ(toHost.size(), 3U);
    EXPECT_EQ(ByteReader(toHost.back(), 28).U32Be(), stream.host.next);
    stream.host.Take();
    EXPECT_EQ(stream.host.sendLimit - stream.host.next, window);
}

TEST_F(DeviceSide, DeliversWhatTheHostSentAndClosedBeforeTheFirstReply) {
    for (const uint8_t ending : {kHostFin, HostConnection::kRst}) {
        Stream stream = Connect();
        stream.host.Write(Pattern(5000));
        stream.host.Send(ending);
        stream.home.Write(Hex("01"));  // a greeting that nobody reads any more

        EXPECT_EQ(Consume(stream), Pattern(5000));
        EXPECT_EQ(TakeSent(kRelease).at(0).wBackwardPN, 3);
        stream.home.Release();
        stream.host.Receive();
        EXPECT_EQ(stream.host.sawFin, ending == kHostFin);
        ExpectNothingLeft();
    }
}

TEST_F(DeviceSide, KeepsWhatTheChannelDoesNotTake) {
    Stream stream = Open();
    const size_t written = stream.host.Write(Pattern(2000 * kSegmentBytes));
    EXPECT_LE(written, (1199 + 40) * kSegmentBytes);
    EXPECT_GT(written, 1199 * kSegmentBytes);

    Bytes arrived = Consume(stream);
    arrived = Join({arrived, Consume(stream)});
    std::vector<MsgPtr> ballast = LeaveFree(5);
    EXPECT_EQ(stream.host.Write(Pattern(3000, written)), 3000U);
    ballast.clear();
    runtime->Advance(510ms);
    EXPECT_TRUE(Join({arrived, Consume(stream)}) == Pattern(written + 3000));
}

TEST_F(DeviceSide, LetsASlowReaderFinishADownloadThatTheTargetHasClosed) {
    Stream stream = Open();
    stream.Download(Pattern(30000));
    toHost.clear();  // the adapter's queue overflowed
    stream.host.window = 0;
    stream.host.Write(Hex("01"));
    stream.home.Release();
    for (int second = 0; second < 10; ++second) {
        runtime->Advance(1s);
        stream.host.Take();
        stream.host.Write(Hex("02"));
    }
    EXPECT_TRUE(stream.host.received.empty());

    stream.host.window = 3000;
    stream.host.Send(HostConnection::kAck);
    for (int second = 0; second < 60 && !stream.host.sawFin; ++second) {
        runtime->Advance(1s);
        stream.host.Receive();
    }
    EXPECT_TRUE(stream.host.received == Pattern(30000));
    EXPECT_TRUE(stream.host.sawFin && !stream.host.sawReset);
    stream.host.Send(kHostFin);
    ExpectNothingLeft();
}

TEST_F(DeviceSide, ResetsTheHostWhenTheStreamIsCutEvenBehindAClosedWindow) {
    for (const uint16_t window : {uint16_t{65535}, uint16_t{0}}) {
        Stream stream = Open();
        stream.host.window = window;
        stream.host.Send(HostConnection::kAck);
        stream.Download(Pattern(3000));
        runtime->Advance(2s);
        ++stream.home.next;
        stream.home.Release();
        stream.host.Take();
        EXPECT_TRUE(stream.host.sawReset && !stream.host.sawFin) << window;
        runtime->Advance(2s);
        ExpectNothingLeft();
    }
}

TEST_F(DeviceSide, ResetsAConnectionThatIsRefusedOrHasNowhereToGo) {
    Stream stream = Connect();
    stream.home.ownNo = 0xFFFF;
    stream.home.ReleaseNaming(0);
    stream.host.Take();
    EXPECT_TRUE(stream.host.sawReset);

    DTCT_SetHomeNodeStamp(0);
    HostConnection again{.next = 9000};
    EXPECT_TRUE(again.Connect());
    EXPECT_TRUE(again.sawReset);
    runtime->log.Clear();
    runtime->Advance(2s);
    ExpectNothingLeft();
}

TEST_F(DeviceSide, LetsGoOfAHostThatNeverClosesOrNeverArrives) {
    Stream quiet = Open();
    Stream busy = Open({.sourcePort = 50001});
    HostConnection{.sourcePort = 50002}.Send(HostConnection::kSyn);
    for (Stream* stream : {&quiet, &busy}) {
        stream->home.Release();
        stream->host.Receive();
    }
    busy.host.Write(Pattern(1000));
    EXPECT_FALSE(busy.host.sawReset);
    for (int round = 0; round < 70 && !busy.host.sawReset; ++round) busy.host.Write(Pattern(1000));
    EXPECT_TRUE(busy.host.sawReset);

    runtime->Advance(61s);
    quiet.host.Take();
    EXPECT_TRUE(quiet.host.sawFin && !quiet.host.sawReset);
    ExpectNothingLeft();
}

TEST_F(DeviceSide, ServesEveryConnectionAlthoughTheStacksSegmentsRunOut) {
    std::vector<Stream> streams;
    for (uint16_t port = 1; port <= 700; ++port) streams.push_back(Open({.sourcePort = port}));
    for (Stream& stream : streams) stream.Download(Pattern(5 * kSegmentBytes));
    ASSERT_GT(LWIP_GetStackUsage().segments, 800U);
    streams.back().host.Take();
    ASSERT_TRUE(streams.back().host.received.empty()) << "so no acknowledgement of its own will wake it";
    EXPECT_TRUE(HostConnection().Connect());

    for (int round = 0; round < 4; ++round) {
        for (Stream& stream : streams) stream.host.Receive();
    }
    for (const Stream& stream : streams) ASSERT_EQ(stream.host.received.size(), 5 * kSegmentBytes);
}

TEST_F(DeviceSide, IsNotHeldUpByStalledConnections) {
    for (uint16_t port = 1; port <= 60; ++port) {
        Stream stalled = Connect({.sourcePort = port});
        stalled.host.Write(Pattern(40 * kSegmentBytes));
        stalled.host.window = 0;
        stalled.host.Send(HostConnection::kAck);
        stalled.home.flags = 0x08;
        stalled.Download(Pattern(40 * kSegmentBytes));
    }
    Stream stream = Open();
    stream.Download(Pattern(100000));
    stream.host.Receive();
    EXPECT_TRUE(stream.host.received == Pattern(100000));
}

TEST_F(DeviceSide, RefusesAConnectionBeyondTheStacksCapacityAndHarmsNoOther) {
    Stream first = Open();
    for (uint16_t port = 1; port < 800; ++port) Open({.sourcePort = port});
    EXPECT_FALSE(HostConnection{.sourcePort = 800}.Connect());

    first.Download(Hex("01"));
    first.home.Release();
    first.host.Receive();
    EXPECT_EQ(first.host.received, Hex("01"));
    first.host.Send(kHostFin);
    EXPECT_TRUE(HostConnection{.sourcePort = 800}.Connect());
}

// The sessions beyond the first are SYNs that the stack has not yet seen, as the glue opens them.
TEST_F(DeviceSide, AFullSessionTableRefusesTheNextAndStillServesItsSessions) {
    Stream first = Open();
    for (uint16_t port = 1; QPROXY_CountSessions() < kSessionSlots; ++port) {
        ASSERT_TRUE(QPROXY_OpenSession({.sourceAddress = 0x0A000001,
                                        .destinationAddress = 0x0A000002,
                                        .sourcePort = port,
                                        .destinationPort = 80}));
    }
    EXPECT_FALSE(HostConnection{.sourcePort = 60000}.Connect());
    EXPECT_EQ(runtime->log.Count("ASSERT[25:"), 1U) << "the glue then drops the SYN";

    first.Download(Hex("01"));
    first.home.Release();
    first.host.Receive();
    EXPECT_EQ(first.host.received, Hex("01"));
    first.host.Send(kHostFin);
    first.host.Take();
    EXPECT_LT(QPROXY_CountSessions(), kSessionSlots);
    Stream next = Open({.sourcePort = 60000});
    next.host.Write(Hex("02"));
    EXPECT_EQ(Consume(next), Hex("02"));
}

TEST_F(DeviceSide, UsesEverySessionOverAndOverWithoutAPause) {
    for (uint32_t count = 0; count < 2 * kSessionSlots + 100; ++count) {
        Stream stream = Open();
        stream.Download(Hex("01"));
        stream.home.Release();
        stream.host.Receive();
        ASSERT_TRUE(stream.host.sawFin) << count;
        stream.host.Send(kHostFin);
        stream.host.Take();
    }
    ExpectNothingLeft();
}

TEST_F(DeviceSide, ComesUpCleanAfterARunThatEndedInMidStream) {
    Open().Download(Pattern(30000));
    SetUp();
    ExpectNothingLeft();
    Stream stream = Open();
    stream.Download(Hex("01"));
    stream.host.Receive();
    EXPECT_EQ(stream.host.received, Hex("01"));
}

const Bytes kUdpPacket = Hex("4500001e 12340000 40110000 c0a80502 cb007105 c350 0007 000a 0000 6869");
const Bytes kTunnelPacket = Hex("4500001e 12340000 40110000 0205a8c0 057100cb 50c3 0700 0a00 0000 6869");

TEST_F(DeviceSide, TurnsUdpIntoTunnelPacketsAndBack) {
    EXPECT_TRUE(FromAdapter(kUdpPacket));
    runtime->Pump();
    EXPECT_EQ(Slice(packetFrames.at(0), 0, kTunnelPacket.size()), kTunnelPacket);

    Bytes packet = kTunnelPacket;
    EXPECT_TRUE(LWIP_WriteUdpToTun(packet));
    EXPECT_TRUE(HasValidChecksums(toHost.at(0)));
    EXPECT_EQ(Patched(Patched(toHost[0], 10, Hex("0000")), 26, Hex("0000")), kUdpPacket);

    // With the checksum of zero data as its data, a datagram sums to zero.
    packet = Patched(kTunnelPacket, 28, Hex("0000"));
    LWIP_WriteUdpToTun(packet);
    packet = Patched(kTunnelPacket, 28, Slice(toHost.at(1), 26, 2));
    LWIP_WriteUdpToTun(packet);
    EXPECT_EQ(Slice(toHost.at(2), 26, 2), Hex("ffff"));

    for (Bytes bad : {Slice(kTunnelPacket, 0, 24), Patched(kTunnelPacket, 0, Hex("4f")),
                      Join({Patched(kTunnelPacket, 2, Be(1501, 2)), Bytes(1471)})}) {
        EXPECT_FALSE(LWIP_WriteUdpToTun(bad));
    }
    EXPECT_EQ(toHost.size(), 3U);
}

TEST_F(DeviceSide, DropsPacketsThatItCannotCarry) {
    const Bytes syn = Hex("45000028 00004000 40060000 c0a80502 cb007105 c35001bb 000003e8 00000000 5002ffff 00000000");
    const struct {
        const char* what;
        Bytes packet;
        bool isRefused;
    } cases[] = {
        {"empty", {}, false},
        {"IPv6", Patched(syn, 0, Hex("65")), false},
        {"ICMP", Patched(syn, 9, Hex("01")), false},
        {"first fragment", Patched(syn, 6, Hex("2000")), false},
        {"later fragment", Patched(kUdpPacket, 6, Hex("0001")), false},
        {"not a SYN", Patched(syn, 33, Hex("10")), false},
        {"broadcast", Patched(kUdpPacket, 16, Hex("ffffffff")), false},
        {"cut in the IP header", Slice(syn, 0, 10), true},
        {"shorter than it claims", Slice(syn, 0, 39), true},
        {"no room for TCP", Patched(syn, 2, Hex("0027")), true},
        {"IP header too short", Patched(syn, 0, Hex("44")), true},
        {"IP header too long", Patched(syn, 0, Hex("4f")), true},
        {"no room for UDP", Patched(Slice(kUdpPacket, 0, 24), 2, Hex("0018")), true},
        {"UDP length disagrees", Patched(kUdpPacket, 24, Hex("000b")), true},
    };
    for (const auto& [what, packet, isRefused] : cases) EXPECT_EQ(FromAdapter(packet), !isRefused) << what;
    runtime->Pump();
    EXPECT_TRUE(toHost.empty() && packetFrames.empty());
    EXPECT_EQ(QPROXY_CountSessions(), 0U);

    EXPECT_TRUE(FromAdapter(syn));
    EXPECT_EQ(toHost.size(), 1U);
}

}  // namespace
}  // namespace orx::test::stream
