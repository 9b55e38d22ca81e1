/*
 * Runs the public API over real loopback sockets: bulk transfers, many connections on a shared
 * port, blocked calls that have to end, and calls made at the wrong moment. A `Transfer` holds the
 * two ends of a bulk run and counts what was sent and received. It is driven either by two threads
 * with blocking calls or by one thread that follows the event slots. Sockets left open by a test
 * are ended by the cleanup in the fixture's destructor.
 */
#include "real_udp.h"

#include <future>

#include "support/environment.h"

namespace orx::udt {
namespace {

constexpr size_t kChunkBytes = 50'000;

const size_t kBulkBytes = test::BulkBytes(100'000'000);

struct Transfer {
    UDTSOCKET from;
    UDTSOCKET to;
    size_t sent = 0;
    size_t received = 0;
    Bytes buffer = Bytes(kChunkBytes);

    // Both answer false on a failure.
    bool SendSome() {
        bool writable = false;
        const int taken =
            send(from, Pattern(sent, std::min(kChunkBytes, kBulkBytes - sent)), SendMode::kStream, writable);
        // A failed send answers -1, which must not be added to the unsigned count.
        sent += std::max(taken, 0);
        return taken >= 0;
    }
    bool ReceiveSome() {
        RecvFlags flags;
        const int count = recv(to, buffer, flags);
        // An error, an empty read and a wrong byte all stop the transfer before `received` moves,
        // so the caller sees a total short of `kBulkBytes`.
        if (count <= 0 || !IsPatternAt(received, ByteView(buffer).first(count))) return false;
        received += count;
        return true;
    }
};

void RunBlocking(Transfer& transfer) {
    // Sending needs its own thread, because a blocking send waits for room that appears only while
    // the other end is read. `sent` belongs to this thread, `received` and `buffer` to the caller.
    std::thread sender([&] {
        while (transfer.sent < kBulkBytes && transfer.SendSome()) continue;
    });
    while (transfer.received < kBulkBytes && transfer.ReceiveSome()) continue;
    // Closing comes before the join: if receiving stopped early, the sender may be blocked in a
    // send, and the close is what ends it.
    close(transfer.from);
    sender.join();
}

void RunOnReadiness(Transfer& transfer) {
    CEventSlots& events = CEventSlots::instance();
    setsockopt(transfer.from, OPT_SEND_BLOCKING, false);
    setsockopt(transfer.to, OPT_RECV_BLOCKING, false);
    // The registered value 0 is never looked at, as the loop only asks whether a list is empty.
    events.setInterest(transfer.from, kEventOut, 0);
    events.setInterest(transfer.to, kEventIn, 0);
    for (ReadySockets ready; transfer.received < kBulkBytes;) {
        events.wait(ready);
        ASSERT_TRUE(ready.writable.empty() || transfer.SendSome()) << getlasterror_code();
        ASSERT_TRUE(ready.readable.empty() || transfer.ReceiveSome()) << getlasterror_code();
        // Readiness is a level, so a socket with room would make each further wait return at once.
        // Dropping the interest lets the loop sleep until data arrives.
        if (transfer.sent == kBulkBytes) events.setInterest(transfer.from, 0, 0);
    }
}

enum class Stack : uint8_t { kIpv4, kIpv6, kDual };

class Bulk : public RealUdp, public testing::WithParamInterface<std::tuple<Stack, bool>> {};

TEST_P(Bulk, ArrivesIntact) {
    const auto [stack, blocking] = GetParam();
    // `kDual` pairs an IPv6 listener with an IPv4 client, while the other two use one family on
    // both sides.
    const auto [client, server] =
        Connect(Listen(stack == Stack::kIpv4 ? kIpv4 : kIpv6), stack == Stack::kIpv6 ? kIpv6 : kIpv4);
    // Blocking runs send from client to server and readiness runs the other way, so both
    // directions carry bulk data.
    Transfer transfer = blocking ? Transfer{client, server} : Transfer{server, client};
    blocking ? RunBlocking(transfer) : RunOnReadiness(transfer);
    EXPECT_EQ(transfer.received, kBulkBytes);
}

INSTANTIATE_TEST_SUITE_P(RealUdp, Bulk,
                         testing::Combine(testing::Values(Stack::kIpv4, Stack::kIpv6, Stack::kDual), testing::Bool()));

TEST_F(RealUdp, RendezvousRunsOnAdoptedSockets) {
    MeetOnAdoptedSockets([](const platform::Socket&) {});
}

TEST_F(RealUdp, TwoHundredConnectionsShareOnePort) {
    const UDTSOCKET listener = Listen(kIpv4);
    // This socket only obtains a free port from the system and holds it, so that every client can
    // bind to the same number.
    const UDTSOCKET clientPort = socket(kIpv4);
    ASSERT_EQ(bind(clientPort, Loopback(kIpv4, 0)), 0);
    std::vector<UDTSOCKET> servers;
    for (size_t i = 0; i < 200; ++i) {
        const UDTSOCKET client = socket(kIpv4);
        ASSERT_EQ(bind(client, Loopback(kIpv4, getlocalport(clientPort))), 0);
        ASSERT_EQ(connect(client, Loopback(kIpv4, getlocalport(listener))), 0);
        // Accepting right after each connect keeps `servers[i]` paired with client i, whose data
        // starts at pattern offset i. Reading waits until all 200 connections exist.
        servers.push_back(accept(listener));
        bool writable = false;
        ASSERT_EQ(send(client, Pattern(i, 1000), SendMode::kStream, writable), 1000);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
        Bytes buffer(1000);
        RecvFlags flags;
        ASSERT_EQ(recv(servers[i], buffer, flags), 1000);
        EXPECT_TRUE(IsPatternAt(i, buffer));
    }
}

TEST_F(RealUdp, CloseAndCleanupEndEveryBlockedCall) {
    for (const bool byCleanup : {false, true}) {
        const UDTSOCKET listener = Listen(kIpv4);
        const UDTSOCKET reader = Connect(listener).server;
        // Bound but neither listening nor in rendezvous mode, so the caller's requests go
        // unanswered and its connect stays blocked.
        const UDTSOCKET silent = socket(kIpv4);
        const UDTSOCKET caller = socket(kIpv4);
        bind(silent, Loopback(kIpv4, 0));

        Bytes buffer(1);
        RecvFlags flags;
        // The futures are declared after the buffer and flags they write to. Their destructors
        // wait for the calls, so those variables outlive them even on an early exit.
        auto accepting = std::async(std::launch::async, [&] { return accept(listener); });
        auto reading = std::async(std::launch::async, [&] { return recv(reader, buffer, flags); });
        auto connecting = std::async(std::launch::async,
                                     [&] { return Failure(connect(caller, Loopback(kIpv4, getlocalport(silent)))); });
        // Of the three calls, only the connect shows in a socket state that it has begun, so that
        // is the one waited for.
        EXPECT_TRUE(Eventually([&] { return getsockstate(caller) == UDT_STATE_CONNECTING; }));

        // In the first round the closes alone end the calls; in the second, cleanup runs while
        // they are blocked.
        if (byCleanup) cleanup();
        for (const UDTSOCKET u : {listener, reader, caller}) close(u);
        EXPECT_EQ(accepting.get(), kInvalidSocket);
        EXPECT_EQ(reading.get(), -1);
        EXPECT_EQ(connecting.get(), kErrorSetup);
    }
}

TEST_F(RealUdp, CallsOutOfTurnFailWithTheirCodes) {
    Bytes buffer(1);
    RecvFlags flags;
    bool writable = false;
    EXPECT_EQ(Failure(close(12345)), 5004);
    EXPECT_EQ(getsockstate(12345), UDT_STATE_NONEXIST);

    // The socket has no address yet, so listening, accepting, sending, receiving and a rendezvous
    // connect each fail for their own reason.
    const UDTSOCKET fresh = socket(kIpv4);
    EXPECT_EQ(Failure(bind(fresh, Loopback(kIpv6, 0))), 5003);
    EXPECT_EQ(Failure(bind2(fresh, {})), 5003);
    EXPECT_EQ(Failure(listen(fresh, 1)), 5005);
    EXPECT_EQ(Failure(accept(fresh)), 5006);
    EXPECT_EQ(Failure(send(fresh, buffer, SendMode::kStream, writable)), 2002);
    EXPECT_EQ(Failure(recv(fresh, buffer, flags)), 2002);
    setsockopt(fresh, OPT_RENDEZVOUS, true);
    EXPECT_EQ(Failure(connect(fresh, Loopback(kIpv4, 1))), 5008);

    const UDTSOCKET listener = Listen(kIpv4);
    const platform::Endpoint address = Loopback(kIpv4, getlocalport(listener));
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(Failure(bind(listener, address)), 5000);
    EXPECT_EQ(Failure(connect(listener, address)), 5002);
    EXPECT_EQ(Failure(setsockopt(listener, OPT_MSS, 1000)), 5001);
    // Sharing the listener's address is allowed, but a second listener on that port is not:
    // `listen` gives 5011 until the first one is closed at the end of the test.
    EXPECT_EQ(bind(fresh, address), 0);
    EXPECT_EQ(Failure(listen(fresh, 1)), 5007);
    setsockopt(fresh, OPT_RENDEZVOUS, false);
    EXPECT_EQ(Failure(listen(fresh, 0)), 5003);
    EXPECT_EQ(Failure(listen(fresh, 1)), 5011);

    const UDTSOCKET client = Connect(listener).client;
    EXPECT_EQ(Failure(connect(client, address)), 5002);
    EXPECT_EQ(Failure(setsockopt(client, OPT_FLOW_WINDOW, 64)), 5002);
    // The timeout is tested while the socket still blocks and gives 6003; a non-blocking read with
    // nothing to return gives 6002.
    setsockopt(client, OPT_RECV_TIMEOUT, 1);
    EXPECT_EQ(Failure(recv(client, buffer, flags)), 6003);
    for (const UDTSOCKET u : {client, listener}) setsockopt(u, OPT_RECV_BLOCKING, false);
    EXPECT_EQ(Failure(recv(client, buffer, flags)), 6002);
    EXPECT_EQ(Failure(accept(listener)), 6002);
    // The last error is kept per thread, so a new thread sees 0 despite the failures here.
    EXPECT_EQ(std::async(std::launch::async, getlasterror_code).get(), 0);

    close(listener);
    EXPECT_EQ(listen(fresh, 1), 0);
}

}  // namespace
}  // namespace orx::udt
