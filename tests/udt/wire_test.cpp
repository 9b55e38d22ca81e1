#include "helpers.h"
#include "udt/ack.h"
#include "udt/handshake.h"

namespace orx::udt {
namespace {

Bytes BytesOf(const ControlDatagram& datagram) { return {datagram.bytes().begin(), datagram.bytes().end()}; }

TEST(Sequence, ArithmeticCrossesTheWrap) {
    EXPECT_EQ(SeqNext(0x7FFFFFFF), 0);
    EXPECT_EQ(SeqPrevious(0), 0x7FFFFFFF);
    EXPECT_LT(SeqCompare(0x7FFFFFFF, 0), 0);
    EXPECT_GT(SeqCompare(9, 4), 0);
    EXPECT_EQ(SeqOffset(0x7FFFFFFF, 1), 2);
    EXPECT_EQ(SeqOffset(1, 0x7FFFFFFF), -2);
    EXPECT_EQ(SeqLength(0x7FFFFFFE, 1), 4);
}

TEST(Wire, CompactAckPairsItsOffsetsAndLeavesAnOddOneLittleEndian) {
    const FullAck ack{.tag = {3, 4},
                      .ackNumber = 0x7FFFFFFE,
                      .rttMicros = 0x1234,
                      .advertisedRate = 128,
                      .freePackets = 0x2000,
                      .received = {{0, 3}, {0x100, 0x100}}};
    const Bytes wire = {0x87, 0xD2, 0,    0,    0, 0, 0,    3,    0,    0, 0, 4,    0x0A, 0x0B, 0x0C, 0x0D,  // header
                        0x7F, 0xFF, 0xFF, 0xFE, 0, 0, 0x12, 0x34, 0x80, 0, 0, 0x80, 0x80, 0,    0x20, 0,     // fields
                        0,    5,    0,    2,                                                                 // 2 to 5
                        0x02, 0x81};                                                                         // 0x102
    EXPECT_EQ(BytesOf(BuildFullAck(ack, AckFormat::kCompact, 0x0A0B0C0D)), wire);

    const auto parsed = ParseFullAck(*CPacket::parse(wire));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->received, ack.received);
    EXPECT_FALSE(parsed->rates);
}

TEST(Wire, FullAckCarriesRatesAndThenItsList) {
    const Bytes wire =
        InNetworkOrder({0x80020000, 1, 2, 77, 100, 500, 0x80000400, 0xC0000009, 6000, 7000, 0x80000066, 104, 109});
    const auto ack = ParseFullAck(*CPacket::parse(wire));
    ASSERT_TRUE(ack && ack->rates);
    EXPECT_EQ(ack->ackNumber, 100);
    EXPECT_EQ(ack->rttMicros, 500);
    EXPECT_EQ(ack->advertisedRate, 1024);
    EXPECT_EQ(ack->freePackets, 9U);
    EXPECT_EQ(ack->rates->arrivalRate, 6000);
    EXPECT_EQ(ack->rates->linkCapacity, 7000);
    EXPECT_EQ(ack->received, (std::vector<SeqRange>{{102, 102}, {104, 109}}));
    EXPECT_EQ(BytesOf(BuildFullAck(*ack, AckFormat::kFull, 77)), wire);

    // Cut anywhere, it is either refused or read as far as it is whole.
    for (size_t length = kHeaderBytes; length < wire.size(); ++length) {
        const Bytes cut(wire.begin(), wire.begin() + static_cast<int>(length));
        const auto part = ParseFullAck(*CPacket::parse(cut));
        ASSERT_EQ(part.has_value(), length >= 40) << length;
        EXPECT_EQ(part ? part->received.size() : 0, length >= 44 ? 1U : 0U) << length;
    }
    EXPECT_FALSE(CPacket::parse(ByteView(wire).first(15)));
}

TEST(Wire, HandshakeReversesTheBytesOfEachAddressWord) {
    const auto peer = platform::Endpoint::Ipv6(*platform::ParseIpv6("2001:db8:1:2:3:4:5:6"), 9);
    const CHandShake request{5, 1, 0x01020304, 1444, 8193, RequestType::kConfirm, 9, 0xAABBCCDD, ToAddressWords(peer)};
    Bytes wire = InNetworkOrder({0x80640000, 0, 0, 0, 5, 1, 0x01020304, 1444, 8193, 0xFFFFFFFF, 9, 0xAABBCCDD});
    wire.insert(wire.end(), {0xB8, 0x0D, 0x01, 0x20, 2, 0, 1, 0, 4, 0, 3, 0, 6, 0, 5, 0, 0, 0, 0, 0});
    EXPECT_EQ(BytesOf(BuildHandshake(request, 0)), wire);
}

TEST(Wire, CookieIsTheStartOfTheDigestOfAddressPortAndMinute) {
    // From: printf '192.0.2.1:7:0' | md5sum, and likewise for '::ffff:192.0.2.1:7:3'.
    EXPECT_EQ(MakeCookie(SimulatedPort(7), 0), 0x3F262985U);
    EXPECT_EQ(MakeCookie(platform::Endpoint::Ipv6(platform::ToV4Mapped(SimulatedPort(7).ipv4), 7), 3), 0x44EC28F2U);
}

}  // namespace
}  // namespace orx::udt
