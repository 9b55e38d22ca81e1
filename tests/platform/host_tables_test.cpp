/*
 * Reads the tables of the machine that runs the test and looks for loopback in them. Its addresses
 * must be listed, while its interface must be missing from the adapters.
 */
#include "platform/host_tables.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "loopback.h"

namespace orx::platform {
namespace {

using testing::Contains;
using testing::Field;
using testing::Not;

TEST(HostTables, LoopbackHasAddressesButIsNoAdapter) {
    EXPECT_THAT(ReadUnicastAddresses(Family::kIpv4).rows, Contains(kLoopbackV4));
    EXPECT_THAT(ReadUnicastAddresses(Family::kIpv6).rows, Contains(kLoopbackV6));

    const auto addresses = ReadInterfaceAddresses().rows;
    // The row found by address supplies the interface index that the adapters are searched for.
    const auto loopback = std::ranges::find(addresses, kIpv4Loopback, &InterfaceAddress::address);
    ASSERT_NE(loopback, addresses.end());
    EXPECT_EQ(loopback->mask, MakeIpv4(255, 0, 0, 0));

    const auto adapters = ReadAdapters();
    EXPECT_TRUE(adapters.Ok());
    EXPECT_THAT(adapters.rows, Not(Contains(Field(&Adapter::index, loopback->interfaceIndex))));
}

}  // namespace
}  // namespace orx::platform
