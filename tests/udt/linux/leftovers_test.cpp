// Memory that is left over is found by the address sanitizer's run of this test.
#include <filesystem>

#include "real_udp.h"

namespace orx::udt {
namespace {

// Reading /proc/self/fd takes a descriptor of its own, which is part of each count and so cancels
// out when two counts are compared.
ptrdiff_t EntriesOf(const char* folder) { return std::distance(std::filesystem::directory_iterator(folder), {}); }
ptrdiff_t Threads() { return EntriesOf("/proc/self/task"); }
ptrdiff_t Descriptors() { return EntriesOf("/proc/self/fd"); }

TEST_F(RealUdp, LeavesNoThreadOrSocketAfterTheLastCloseOrACleanup) {
    const ptrdiff_t descriptors = Descriptors();
    // This first close leaves a collector thread running, so threads are counted after it, while
    // descriptors are counted before any socket exists.
    close(socket(kIpv4));
    const ptrdiff_t threadsWithCollector = Threads();

    const UDTSOCKET listener = Listen(kIpv4);
    const auto [client, server] = Connect(listener);
    EXPECT_GT(Descriptors(), descriptors);
    // This documentation address belongs to no local interface, so the bind fails. Neither its UDP
    // socket nor the one refused by `bind2` may stay open.
    const auto foreignAddress = platform::Endpoint::Ipv4(platform::MakeIpv4(203, 0, 113, 1), 0);
    EXPECT_EQ(Failure(bind(socket(kIpv4), foreignAddress)), kErrorUdpSocket);
    EXPECT_EQ(Failure(bind2(listener, platform::Socket::Open(kIpv4, platform::SocketKind::kDatagram))),
              kErrorUnsupported);
    for (const UDTSOCKET u : {client, server, listener}) close(u);
    EXPECT_TRUE(Eventually([&] { return Threads() <= threadsWithCollector && Descriptors() == descriptors; }));

    for (int round = 0; round < 20; ++round) {
        bool writable = false;
        send(Connect(Listen(kIpv4)).client, Pattern(0, 200'000), SendMode::kStream, writable);
        // Cleanup comes while most of the data may still be unsent, and it must end the collector
        // too, hence the strict comparison of threads below.
        cleanup();
        EXPECT_EQ(Descriptors(), descriptors);
        // A joined thread stays listed for a moment.
        EXPECT_TRUE(Eventually([&] { return Threads() < threadsWithCollector; }));
    }
}

}  // namespace
}  // namespace orx::udt
