/*
 * Drives asynchronous sockets over loopback and checks that each started operation yields one
 * completion, whether it succeeds, fails or is cancelled. Simple tests start operations on the
 * fixture's `in` and `out` and collect the results on the test thread through Await. Tests of
 * concurrency hand the port to Workers instead, whose threads pass completions to a handler while
 * a Countdown tells the test when to go on. An operation and its buffer must stay alive until its
 * completion has been taken, which decides the order of many declarations here.
 */
#include "platform/completion_port.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback.h"

namespace orx::platform {
namespace {

using AsyncPtr = std::unique_ptr<AsyncSocket>;

// Close to the top of the key's range, so a key cut to fewer bits on its way through the port
// fails the comparison in Await.
constexpr CompletionKey kKey = ~CompletionKey{0} - 5;

// The period of 251 does not divide a power of two, so a lost or swapped block shows up: byte 256
// is 5, not 0 again.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

// In place of std::latch, which has no time limit, and in MinGW's library can miss its wake-up.
class Countdown {
public:
    explicit Countdown(size_t count) : left_(count) {}

    // May be called at most `count` times, as one call more would wrap left_ around from zero.
    // Notifying under the lock keeps a waiter, which may destroy this object next, from returning
    // before notify_all is done.
    void CountDown() {
        const std::lock_guard lock(mutex_);
        if (--left_ == 0) reachedZero_.notify_all();
    }
    // Returns false once kPatience has passed. The predicate also covers a count that reached zero
    // before the wait began.
    bool Wait() {
        std::unique_lock lock(mutex_);
        return reachedZero_.wait_for(lock, kPatience, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable reachedZero_;
    size_t left_;
};

// Threads that hand every completion to `handle` until they are destroyed.
class Workers {
public:
    // Each thread's lambda holds its own copy of `handle`, so the caller's function object may be
    // a temporary. What the handler refers to must outlive the workers.
    Workers(CompletionPort& port, const std::function<void(const Completion&)>& handle) : port_(port) {
        for (std::jthread& thread : threads_) thread = std::jthread([this, handle] { Work(handle); });
    }
    // One stop code is enough, because each worker posts it again as it leaves. The jthread
    // members then join as they are destroyed, so no handler runs after this destructor.
    ~Workers() { port_.Post(0, kStop); }

private:
    static constexpr uint32_t kStop = 0xFFFFFFFF;

    void Work(const std::function<void(const Completion&)>& handle) {
        for (bool stop = false; !stop;) {
            std::array<Completion, 8> batch;
            // A stop code may share a batch with other completions. The rest of the batch is still
            // handled before the thread leaves, or those completions would be lost.
            for (const Completion& completion : std::span(batch).first(port_.Wait(batch, CompletionPort::kForever))) {
                stop |= completion.code == kStop;
                if (completion.code != kStop) handle(completion);
            }
        }
        // Passes the stop on to the next worker. The last worker's post stays in the queue without
        // an operation, which TearDown tolerates.
        port_.Post(0, kStop);
    }

    CompletionPort& port_;
    std::array<std::jthread, 4> threads_;
};

// Gives each test its own port, two operations and a small receive buffer. Helpers that use `in`,
// such as Connect and AwaitText, must not be called while another operation is pending on it.
class Port : public NetworkTest {
protected:
    struct Connection {
        AsyncPtr client;
        AsyncPtr server;
    };

    // Whatever the test did, nothing may complete twice.
    void TearDown() override {
        EXPECT_TRUE(arrived_.empty());
        // Drains the port until nothing arrives for kMoment. Leftover posted codes carry no
        // operation and are allowed; a completion that names an operation is a failure.
        for (Completion extra; port->Wait({&extra, 1}, kMoment) != 0;) EXPECT_EQ(extra.operation, nullptr);
    }

    // Completions may arrive in another order than the test asks for them. If `out` completes
    // while `in` is awaited, its result is parked in arrived_, and a later Await(out) returns it
    // without waiting. A second completion for an operation whose first is still parked fails the
    // emplace check.
    IoResult Await(Operation& operation) {
        while (!arrived_.contains(&operation)) {
            Completion completion;
            if (port->Wait({&completion, 1}, kPatience) == 0) throw std::runtime_error("no completion");
            EXPECT_EQ(completion.key, kKey);
            EXPECT_TRUE(arrived_.emplace(completion.operation, completion.result).second);
        }
        return arrived_.extract(&operation).mapped();
    }

    // Belongs to a receive that was started on `in` with `buffer`. An empty text stands for a
    // result of zero bytes, which on a stream is the end of the peer's data.
    std::string AwaitText() {
        const IoResult result = Await(in);
        EXPECT_TRUE(result.Ok()) << SystemErrorText(result.error);
        return std::string(AsText(ByteView(buffer).first(result.bytes)));
    }

    AsyncPtr Attach(SocketKind kind, const Endpoint& local = kLoopbackV4) {
        return port->Attach(Bound(kind, local), kKey);
    }

    // A dual-stack socket on a port chosen by the system, so callers read the port back through
    // EndpointOf.
    AsyncPtr Listen() {
        Socket socket = Socket::Open(Family::kIpv6, SocketKind::kStream);
        EXPECT_TRUE(socket.SetDualStack() && socket.Bind(Endpoint::Any(Family::kIpv6)) && socket.Listen(16));
        return port->Attach(std::move(socket), kKey);
    }

    // `loopback` serves twice: with port 0 it is the client's own address, and afterwards it takes
    // the listener's port and becomes the destination. Both operations have completed before the
    // function returns, so the listener can be destroyed here without cancelling anything.
    Connection Connect(Endpoint loopback = kLoopbackV4) {
        const AsyncPtr listener = Listen();
        AsyncPtr client = Attach(SocketKind::kStream, loopback);
        loopback.port = EndpointOf(listener->GetSocket()).port;
        listener->Accept(in);
        client->Connect(out, loopback);
        EXPECT_TRUE(Await(in).Ok());
        EXPECT_TRUE(Await(out).Ok());
        // The accepted socket arrives inside the operation and has to be attached to the port
        // before it can be used asynchronously. Moving it out leaves `in` free for the next
        // operation.
        return {std::move(client), port->Attach(std::move(in.accepted), kKey)};
    }

    std::unique_ptr<CompletionPort> port = CompletionPort::Create();
    Operation in;
    Operation out;
    std::array<uint8_t, 16> buffer{};

private:
    // Results taken from the port while another operation was awaited, keyed by the operation's
    // address.
    std::map<Operation*, IoResult> arrived_;
};

TEST_F(Port, OneListenerServesBothFamiliesWithFullyUsableSockets) {
    for (const Endpoint& loopback : {kLoopbackV4, kLoopbackV6}) {
        const auto [client, server] = Connect(loopback);
        // The listener is an IPv6 socket, so it reports an IPv4 client by its mapped address,
        // ::ffff:127.0.0.1.
        const Ipv6Address seenAs = loopback == kLoopbackV4 ? ToV4Mapped(kIpv4Loopback) : kIpv6Loopback;
        EXPECT_EQ(in.peer, Endpoint::Ipv6(seenAs, EndpointOf(client->GetSocket()).port));
        EXPECT_EQ(client->GetSocket().PeerEndpoint().value().port, EndpointOf(server->GetSocket()).port);
        EXPECT_TRUE(server->GetSocket().SetNoDelay());
        EXPECT_EQ(server->GetSocket().Receive(buffer).status, IoStatus::kWouldBlock);

        // Closes one direction only: the server reads the end of the stream as a success with zero
        // bytes, and can still send its ten bytes back.
        EXPECT_TRUE(client->GetSocket().ShutdownSend());
        server->Receive(in, buffer);
        EXPECT_EQ(AwaitText(), "");
        server->Send(out, AsBytes("still open"));
        client->Receive(in, buffer);
        EXPECT_EQ(Await(out).bytes, 10U);
        EXPECT_EQ(AwaitText(), "still open");
    }
}

TEST_F(Port, ACloseThatArrivesTogetherWithTheLastBytesIsSeen) {
    const auto [client, server] = Connect();
    server->Receive(in, buffer);
    client->GetSocket().Send(AsBytes("last"));
    client->Close();
    EXPECT_EQ(AwaitText(), "last");
    // The bytes and the end of the stream may have been signalled together. The first receive took
    // just the four bytes, so this one has to find the end even if no new signal follows.
    server->Receive(in, buffer);
    EXPECT_EQ(AwaitText(), "");
}

TEST_F(Port, RefusedAndResetConnectionsFailTheirOperations) {
    // Holds its port without listening, so the connection is refused and no other program can take
    // the port meanwhile.
    const Socket notListening = Bound(SocketKind::kStream);
    const AsyncPtr refused = Attach(SocketKind::kStream);
    refused->Connect(out, EndpointOf(notListening));
    const IoResult refusal = Await(out);
    EXPECT_EQ(refusal.status, IoStatus::kFailed);
    EXPECT_NE(refusal.error, 0);

    const auto [client, server] = Connect();
    client->Receive(in, buffer);
    // Makes the close send a reset instead of an orderly end, which the client's pending receive
    // must report as a failure and not as zero bytes.
    ASSERT_TRUE(server->GetSocket().SetResetOnClose());
    server->Close();
    EXPECT_EQ(Await(in).status, IoStatus::kFailed);
    // On Linux a send on a broken connection raises SIGPIPE by default, which would end the test
    // program.
    client->Send(out, AsBytes("raises no signal"));
    EXPECT_EQ(Await(out).status, IoStatus::kFailed);
}

TEST_F(Port, ClosingCancelsWhatIsPendingAndWhatComesLater) {
    auto [client, server] = Connect();
    client->Receive(in, buffer);
    client->Close();
    // An operation started after the close must still complete, or code that waits for it would
    // hang.
    client->Send(out, buffer);
    EXPECT_EQ(Await(in).status, IoStatus::kCancelled);
    EXPECT_EQ(Await(out).status, IoStatus::kCancelled);

    // The listener is a temporary, destroyed at the end of this statement while its accept is
    // pending.
    Listen()->Accept(in);
    EXPECT_EQ(Await(in).status, IoStatus::kCancelled);
    EXPECT_FALSE(in.accepted.IsOpen());
    EXPECT_EQ(port->Attach(Socket(), kKey), nullptr);
}

TEST_F(Port, ASendThatThePeerNeverReadsIsCancelledByTheClose) {
    const std::vector<uint8_t> bytes(1 << 20);
    const auto [client, server] = Connect();
    Completion completion;
    // Sends 1 MiB at a time until one send does not complete within 300 ms, because the buffers on
    // both sides are full. That send is the one still pending at the close.
    do {
        client->Send(out, bytes);
    } while (port->Wait({&completion, 1}, 10 * kMoment) != 0 && completion.result.Ok());
    client->Close();
    EXPECT_NE(Await(out).status, IoStatus::kFailed);
}

TEST_F(Port, DatagramSocketGoesOnAfterIcmpErrorsAndOddDatagrams) {
    const AsyncPtr socket = Attach(SocketKind::kDatagram);
    const Socket peer = Bound(SocketKind::kDatagram);
    // The temporary socket is closed at the end of this statement, so its port has no owner. A
    // datagram sent there is answered by an ICMP error, which the system may report on a later
    // call on the sending socket.
    const Endpoint closedPort = EndpointOf(Bound(SocketKind::kDatagram));
    socket->GetSocket().SendTo(AsBytes("nobody home"), closedPort);

    // The first round starts the receive before the datagram is sent, the second only once the
    // datagram is waiting in the socket.
    for (const bool alreadyThere : {false, true}) {
        for (const std::string_view text : {"longer than the buffer", "", "plain"}) {
            if (!alreadyThere) socket->ReceiveFrom(in, buffer);
            peer.SendTo(AsBytes(text), EndpointOf(socket->GetSocket()));
            if (alreadyThere && socket->GetSocket().WaitReadable(kPatience)) socket->ReceiveFrom(in, buffer);

            const IoResult result = Await(in);
            // The first text has 22 bytes and the buffer 16, so the result is kTruncated with
            // "longer than the ". The empty datagram is a success with zero bytes, not an end.
            EXPECT_EQ(result.status, text.size() > buffer.size() ? IoStatus::kTruncated : IoStatus::kOk) << text;
            EXPECT_EQ(AsText(ByteView(buffer).first(result.bytes)), text.substr(0, buffer.size()));
            EXPECT_EQ(in.peer, EndpointOf(peer));
        }
    }
}

TEST_F(Port, ADetachedSocketLosesNoDatagramToThePort) {
    const AsyncPtr attached = Attach(SocketKind::kDatagram);
    attached->ReceiveFrom(in, buffer);
    const Socket socket = attached->Detach();
    const auto waiter = ReadWaiter::Create(socket);

    // Sent after Detach but before the cancelled receive is collected. The datagram must stay in
    // the socket for ReceiveBatch and not be taken by the old operation, which shares the same
    // buffer.
    const OutgoingDatagram toItself{.to = EndpointOf(socket), .payload = AsBytes("mine")};
    ASSERT_EQ(socket.SendBatch({&toItself, 1}), 1U);
    EXPECT_EQ(Await(in).status, IoStatus::kCancelled);
    IncomingDatagram datagram{.payload = buffer};
    ASSERT_TRUE(waiter->Wait(kPatience));
    ASSERT_EQ(socket.ReceiveBatch({&datagram, 1}), 1U);
    EXPECT_EQ(AsText(ByteView(buffer).first(datagram.size)), "mine");
}

TEST_F(Port, ABusyQueueDoesNotStarveTheSockets) {
    const AsyncPtr socket = Attach(SocketKind::kDatagram);
    socket->ReceiveFrom(in, buffer);
    socket->GetSocket().SendTo(AsBytes("x"), EndpointOf(socket->GetSocket()));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Posts one code before each wait, so the queue always holds something. The receive must get
    // its turn all the same before the deadline.
    for (Completion completion; completion.operation != &in; port->Wait({&completion, 1}, kPatience)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        port->Post(kKey, 0);
    }
}

TEST_F(Port, EachPostedCodeReachesExactlyOneWorker) {
    constexpr uint32_t kCodesPerThread = 1000;
    std::vector<std::atomic<int>> seen(3 * kCodesPerThread);
    Countdown done(seen.size());
    {
        const Workers workers(*port, [&](const Completion& completion) {
            // Each pair of key and code has its own slot: key 2 with code 5 counts in slot 2005. A
            // code delivered twice in place of another would satisfy the countdown but not the
            // final count of ones.
            ++seen.at(completion.key * kCodesPerThread + completion.code);
            done.CountDown();
        });
        std::vector<std::jthread> posters;
        for (const CompletionKey key : {0U, 1U, 2U}) {
            posters.emplace_back([&, key] {
                for (uint32_t code = 0; code < kCodesPerThread; ++code) port->Post(key, code);
            });
        }
        ASSERT_TRUE(done.Wait());
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ssize(seen));
}

TEST_F(Port, BulkDataCrossesInBothDirectionsOnSeveralWorkers) {
    // Derives from Operation so that the handler can cast a completion's operation back to the
    // transfer and find its state.
    struct Transfer : Operation {
        AsyncSocket* socket = nullptr;
        bool sends = false;
        MutableBytes rest;

        void Continue() {
            // One send may be far larger than the send buffer of 65536 bytes set below, so a
            // single operation may need several writes.
            if (sends) return socket->Send(*this, rest.first(std::min<size_t>(rest.size(), 300000)));
            socket->Receive(*this, rest.first(std::min<size_t>(rest.size(), 5000)));
        }
    };
    const std::vector<uint8_t> expected = Pattern(3 << 20);
    std::vector<uint8_t> bytes[] = {expected, expected, std::vector<uint8_t>(3 << 20), std::vector<uint8_t>(3 << 20)};
    const auto [client, server] = Connect();
    ASSERT_TRUE(client->GetSocket().SetSendBufferSize(65536));

    std::array<Transfer, 4> transfers;
    Countdown done(transfers.size());
    const Workers workers(*port, [&](const Completion& completion) {
        auto& transfer = static_cast<Transfer&>(*completion.operation);
        // The state must be up to date before Continue, since the next completion may run on
        // another worker before Continue returns.
        transfer.rest = transfer.rest.subspan(completion.result.bytes);
        // Zero bytes also end a transfer that failed, so the test does not hang; the comparison at
        // the end then finds the missing data.
        completion.result.bytes == 0 || transfer.rest.empty() ? done.CountDown() : transfer.Continue();
    });
    for (size_t i = 0; i < transfers.size(); ++i) {
        // Transfers 0 and 1 send from client and server, 2 and 3 receive on client and server.
        // Both directions thus run at once on each socket.
        transfers[i].socket = i % 2 == 0 ? client.get() : server.get();
        transfers[i].sends = i < 2;
        transfers[i].rest = bytes[i];
        transfers[i].Continue();
    }
    ASSERT_TRUE(done.Wait());
    EXPECT_TRUE(bytes[2] == expected && bytes[3] == expected);
}

TEST_F(Port, ClosingWhileAWorkerReceivesEndsWithOneCancellation) {
    struct Receiver : Operation {
        AsyncPtr socket;
        std::array<uint8_t, 4> room{};
    };
    // Declared before the workers, so that the operations and sockets outlive the threads that use
    // them.
    std::vector<Receiver> receivers(200);
    Countdown cancelled(receivers.size());
    const Workers workers(*port, [&](const Completion& completion) {
        auto& receiver = static_cast<Receiver&>(*completion.operation);
        // This new receive may race with the Close below. Whichever comes first, the receiver has
        // one operation outstanding, and its chain ends with a single cancellation.
        if (completion.result.Ok()) return receiver.socket->ReceiveFrom(receiver, receiver.room);
        EXPECT_EQ(completion.result.status, IoStatus::kCancelled);
        cancelled.CountDown();
    });

    const Socket peer = Bound(SocketKind::kDatagram);
    for (Receiver& receiver : receivers) {
        receiver.socket = Attach(SocketKind::kDatagram);
        receiver.socket->ReceiveFrom(receiver, receiver.room);
        for (int i = 0; i < 3; ++i) peer.SendTo(AsBytes("x"), EndpointOf(receiver.socket->GetSocket()));
        receiver.socket->Close();
    }
    EXPECT_TRUE(cancelled.Wait());
}

}  // namespace
}  // namespace orx::platform
