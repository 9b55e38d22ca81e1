/*
 * Exercises non-blocking sockets directly, without a completion port: single datagrams, batches,
 * dual-stack traffic, waiting, error codes and name resolution. A receive does not wait, so tests
 * first call WaitReadable or a ReadWaiter. Long limits guard what must happen, and the short one
 * confirms that nothing does.
 */
#include "platform/socket.h"

#include <thread>
#include <vector>

#include "loopback.h"

namespace orx::platform {
namespace {

class Sockets : public NetworkTest {
protected:
    Socket sender = Bound(SocketKind::kDatagram);
    Socket receiver = Bound(SocketKind::kDatagram);
    std::array<uint8_t, 8> buffer{};
    Endpoint from;
};

TEST_F(Sockets, EmptyAndOversizedDatagramsAreToldApart) {
    EXPECT_EQ(receiver.ReceiveFrom(buffer, from).status, IoStatus::kWouldBlock);
    EXPECT_FALSE(receiver.WaitReadable(kMoment));
    // The buffer holds eight bytes, so nine are cut and reported as kTruncated while exactly eight
    // are not. The empty datagram must differ from the kWouldBlock of an empty socket.
    const struct {
        std::string_view sent;
        IoStatus status;
        std::string_view received;
    } cases[] = {
        {"", IoStatus::kOk, ""},
        {"123456789", IoStatus::kTruncated, "12345678"},
        {"abcdefgh", IoStatus::kOk, "abcdefgh"},
    };
    for (const auto& [sent, status, received] : cases) {
        ASSERT_TRUE(sender.SendTo(AsBytes(sent), EndpointOf(receiver)).Ok());
        ASSERT_TRUE(receiver.WaitReadable(kPatience));
        const IoResult result = receiver.ReceiveFrom(buffer, from);
        EXPECT_EQ(result.status, status) << sent;
        EXPECT_EQ(AsText(ByteView(buffer).first(result.bytes)), received);
        EXPECT_EQ(from, EndpointOf(sender));
    }
}

TEST_F(Sockets, BatchesKeepOrderAndPiecesAndPassOverARefusedDatagram) {
    constexpr size_t kCount = 100;
    std::array<uint8_t, kCount> numbers{};
    std::vector<OutgoingDatagram> outgoing;
    for (size_t i = 0; i < kCount; ++i) {
        numbers[i] = static_cast<uint8_t>(i);
        // Each datagram is gathered from two pieces, a one-byte number and a text, so the number
        // shows the order on arrival.
        outgoing.push_back({EndpointOf(receiver), ByteView(numbers).subspan(i, 1), AsBytes(i % 2 ? "long" : "ok")});
    }
    const std::vector<uint8_t> tooLongForUdp(70000);
    // Exceeds what a UDP datagram can carry. The batch must count it as dealt with and go on to
    // those behind it.
    outgoing.insert(outgoing.begin() + 10, {EndpointOf(receiver), tooLongForUdp});
    // All hundred datagrams are sent before the first is read, so the socket has to hold them all.
    ASSERT_TRUE(receiver.SetReceiveBufferSize(1 << 20));
    ASSERT_EQ(sender.SendBatch(outgoing), outgoing.size());

    std::array<uint8_t, kCount> headers{};
    std::array<std::array<uint8_t, 2>, kCount> payloads{};
    std::vector<IncomingDatagram> incoming;
    for (size_t i = 0; i < kCount; ++i) incoming.push_back({MutableBytes(headers).subspan(i, 1), payloads[i]});
    // A call may return fewer datagrams than asked for; the loop goes on with the unfilled rest.
    for (std::span rest(incoming); !rest.empty(); rest = rest.subspan(receiver.ReceiveBatch(rest)))
        ASSERT_TRUE(receiver.WaitReadable(kPatience));

    EXPECT_EQ(headers, numbers);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(AsText(payloads[i]), i % 2 ? "lo" : "ok");
        EXPECT_EQ(incoming[i].truncated, i % 2 == 1);
        // The size covers both pieces as received: one byte of header and two of payload. Of the
        // five bytes sent with "long", three remain.
        EXPECT_EQ(incoming[i].size, 3U);
        EXPECT_EQ(incoming[i].from, EndpointOf(sender));
    }
    EXPECT_EQ(receiver.ReceiveBatch(incoming), 0U);
}

TEST_F(Sockets, DualStackSocketAnswersAnIpv4Peer) {
    const Socket server = Socket::Open(Family::kIpv6, SocketKind::kDatagram);
    ASSERT_TRUE(server.SetDualStack() && server.Bind(Endpoint::Any(Family::kIpv6)));
    sender.SendTo(AsBytes("ping"), Endpoint::Ipv4(kIpv4Loopback, EndpointOf(server).port));
    ASSERT_TRUE(server.WaitReadable(kPatience) && server.ReceiveFrom(buffer, from).Ok());
    // The mapped address can be used as it is for the reply, which reaches the IPv4 socket.
    EXPECT_EQ(from, Endpoint::Ipv6(ToV4Mapped(kIpv4Loopback), EndpointOf(sender).port));
    EXPECT_TRUE(server.SendTo(AsBytes("pong"), from).Ok());
    EXPECT_TRUE(sender.WaitReadable(kPatience));
}

TEST_F(Sockets, WaiterWakesForUnreadInputAndOnRequest) {
    const auto waiter = ReadWaiter::Create(receiver);
    EXPECT_FALSE(waiter->Wait(kMoment));

    const auto start = std::chrono::steady_clock::now();
    // A wake that comes before the wait must be remembered, otherwise the next line would last for
    // all of kPatience.
    waiter->Wake();
    EXPECT_FALSE(waiter->Wait(kPatience));
    std::jthread other([&] { waiter->Wake(); });
    EXPECT_FALSE(waiter->Wait(kPatience));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);

    for (const auto* text : {"one", "two"}) sender.SendTo(AsBytes(text), EndpointOf(receiver));
    // After the first datagram is read, the waiter must report the second although nothing new has
    // arrived.
    for (int received = 0; received < 2; received += receiver.ReceiveFrom(buffer, from).Ok())
        ASSERT_TRUE(waiter->Wait(kPatience));
}

TEST_F(Sockets, AFailureKeepsItsReasonAcrossTheClose) {
    Socket rival = Socket::Open(Family::kIpv4, SocketKind::kDatagram);
    // The receiver already owns this port, so the bind has to fail.
    ASSERT_FALSE(rival.Bind(EndpointOf(receiver)));
    const int error = LastSocketError();
    rival.Close();
    EXPECT_NE(error, 0);
    EXPECT_EQ(LastSocketError(), error);
    EXPECT_NE(SystemErrorText(error), "");
    EXPECT_EQ(SystemErrorText(error).find('\n'), std::string::npos);
}

TEST_F(Sockets, ResolverAnswersInTheFamilyAskedFor) {
    EXPECT_EQ(Resolve("localhost", Family::kIpv4).endpoint, kLoopbackV4);
    EXPECT_EQ(Resolve("::1", Family::kIpv6).endpoint, kLoopbackV6);
    // An IPv6 address asked for as IPv4 is an error, not an empty answer.
    EXPECT_NE(Resolve("::1", Family::kIpv4).error, 0);
}

}  // namespace
}  // namespace orx::platform
