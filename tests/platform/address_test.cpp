#include "platform/address.h"

#include <gtest/gtest.h>

namespace orx::platform {
namespace {

using namespace std::string_view_literals;

TEST(Address, Ipv4TextIsFourPlainDecimalNumbers) {
    EXPECT_EQ(ParseIpv4("192.0.2.255"), 0xC00002FF);
    EXPECT_EQ(ParseIpv4("0.0.0.0"), 0U);
    EXPECT_EQ(FormatIpv4(0xC00002FF), "192.0.2.255");
    // The sv suffix keeps a trailing NUL inside the view's length, so the last text has eight
    // characters and must be refused.
    for (const auto text : {""sv, "1.2.3"sv, "1.2.3."sv, ".1.2.3"sv, "1.2.3.4.5"sv, "1.2.3.256"sv, "1.2.3.010"sv,
                            "0x1.2.3.4"sv, "1.2.3.-4"sv, "1.2.3.+4"sv, " 1.2.3.4"sv, "1.2.3.4 & calc"sv, "1.2.3.4\0"sv})
        EXPECT_FALSE(ParseIpv4(text)) << text;
}

TEST(Address, Ipv6TextHasNoBracketsOrZone) {
    const Ipv6Address address{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 2, 1};
    EXPECT_EQ(ParseIpv6("2001:DB8::c000:201"), address);
    EXPECT_EQ(ParseIpv6("2001:db8::192.0.2.1"), address);
    EXPECT_EQ(FormatEndpoint(Endpoint::Ipv6(address, 53)), "[2001:db8::c000:201]:53");
    for (const auto text : {""sv, "192.0.2.1"sv, "[::1]"sv, "fe80::1%1"sv, "1::2::3"sv, "::1\0"sv})
        EXPECT_FALSE(ParseIpv6(text)) << text;
}

TEST(Address, AnIpv4AddressIsEmbeddedInNetworkOrder) {
    EXPECT_EQ(ToV4Mapped(0xC0000201), ParseIpv6("::ffff:192.0.2.1"));
    // The four IPv4 bytes sit at the end behind this prefix.
    EXPECT_EQ(EmbeddedIpv4(*ParseIpv6("64:ff9b::192.0.2.1")), 0xC0000201);
}

}  // namespace
}  // namespace orx::platform
