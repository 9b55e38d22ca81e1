// Two ends of the transport over the seeded link.
#include "helpers.h"

namespace orx::udt {
namespace {

constexpr uint16_t kServerPort = 9000;
constexpr size_t kDatagramBytes = 1360;

// Sends `total` bytes of the pattern and expects as many back, with numbered datagrams in between.
class End {
public:
    End(std::shared_ptr<CUDT> udt, size_t patternStart, size_t total)
        : udt_(std::move(udt)), start_(patternStart), total_(total) {}

    // True when everything has arrived.
    bool Pump() {
        SendWhatFits();
        ReadWhatCame();
        return received_ == total_;
    }

    size_t DatagramsReceived() const { return datagramsReceived_; }

private:
    void SendWhatFits() {
        for (bool writable = true; writable && sent_ < total_;) {
            // Lengths vary so that sends do not line up with packets: if each is taken whole, they
            // run 1, 2, 4, 8 up to 4096, and at 8191 bytes sent the next is 3192.
            const size_t length = std::min(1 + sent_ % 5000, total_ - sent_);
            const size_t taken = udt_->send(Pattern(start_ + sent_, length), SendMode::kStream, writable);
            sent_ += taken;
            // Only sends that took something count, so the first datagram goes out after the
            // eighth of them and carries the number 8.
            if (taken > 0 && ++sends_ % 8 == 0) SendDatagram();
        }
    }

    void SendDatagram() {
        Bytes datagram(kDatagramBytes);
        // The number leads and also says where the pattern behind it starts, so a datagram can be
        // checked without knowing which others were lost.
        ByteWriter(datagram).U32(sends_).Bytes(Pattern(sends_, kDatagramBytes - 4));
        bool writable = false;
        // The result is ignored, since a datagram that finds no room may be dropped. The local
        // `writable` keeps this send from ending the stream's loop.
        udt_->send(datagram, SendMode::kSecondStream, writable);
    }

    void ReadWhatCame() {
        RecvFlags flags;
        // Reads until nothing is left. A failed ASSERT only returns from this function, so
        // `PumpAll` has to notice the failure and stop the run.
        while (const std::optional<size_t> count = udt_->recv(buffer_, flags)) {
            ByteReader in(ByteView(buffer_).first(*count));
            if (flags.secondStream) {
                ASSERT_EQ(*count, kDatagramBytes);
                const uint32_t number = in.U32();
                ASSERT_TRUE(IsPatternAt(number, in.Rest()));
                ++datagramsReceived_;
            } else {
                // The position follows from the bytes already received, so a lost, repeated or
                // misplaced piece of the stream breaks the match.
                ASSERT_TRUE(IsPatternAt(start_ + received_, in.Rest())) << "at byte " << received_;
                received_ += *count;
            }
        }
    }

    std::shared_ptr<CUDT> udt_;
    size_t start_;
    size_t total_;
    size_t sent_ = 0;
    size_t received_ = 0;
    uint32_t sends_ = 0;
    size_t datagramsReceived_ = 0;
    Bytes buffer_ = Bytes(3333);
};

UDTSOCKET AwaitAccepted(Simulation& sim, UDTSOCKET listener, UDTSOCKET client) {
    sim.RunUntil([&] { return sim.Transport().stateOf(client) == UDT_STATE_CONNECTED; }, 15 * kSecond);
    // The client is connected only once the listener has answered, so the accepted connection is
    // already queued here. If the wait ran out instead, `value()` has nothing to return and the
    // test fails.
    return sim.Transport().accept(listener, nullptr).value();
}

bool PumpAll(Simulation& sim, std::vector<End>& ends) {
    const auto allDone = [&] {
        bool done = true;
        // `&=` does not short-circuit, so every end is pumped on each pass. With `&&`, one
        // unfinished end would keep those after it from sending and reading.
        for (End& end : ends) done &= end.Pump();
        return done || testing::Test::HasFailure();
    };
    return sim.RunUntil(allDone, 900 * kSecond);
}

class LossyLink : public testing::TestWithParam<LinkShape> {};

TEST_P(LossyLink, StreamsArriveIntactAcrossTheWrapAndDatagramsWholeOrNotAtAll) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        Simulation sim(seed);
        CUDTUnited& transport = sim.Transport();
        sim.shape = GetParam();
        const UDTSOCKET listener = sim.NewListener(kServerPort);
        const UDTSOCKET client = sim.NewSocket();
        // Set after `NewSocket`, which draws a random id, so that this value becomes the first
        // sequence number. The wrap then comes about 300, 600 or 900 packets in, and 2,000,000
        // bytes need more than 1400 packets of 1416 bytes.
        sim.riggedRandom = {kMaxSeqNo - 300 * seed};
        transport.connect(client, SimulatedPort(kServerPort));
        const UDTSOCKET server = AwaitAccepted(sim, listener, client);

        std::vector<End> ends;
        for (const UDTSOCKET end : {client, server}) ends.emplace_back(transport.lookupCUDT(end), 0, 2'000'000);
        EXPECT_TRUE(PumpAll(sim, ends));
        // Datagrams may be lost, so no exact count can be expected, only that some came through.
        for (const End& end : ends) EXPECT_GT(end.DatagramsReceived(), 0U);
    }
}

const LinkShape kShapes[] = {
    {.lossPercent = 0, .duplicatePercent = 0, .delay = kMilli, .jitter = 0},
    {.lossPercent = 2, .duplicatePercent = 0, .delay = 25 * kMilli, .jitter = 0},
    {.lossPercent = 10, .duplicatePercent = 5, .delay = 10 * kMilli, .jitter = 10 * kMilli},
    {.lossPercent = 20, .duplicatePercent = 10, .delay = 2 * kMilli, .jitter = 5 * kMilli},
};
INSTANTIATE_TEST_SUITE_P(Shapes, LossyLink, testing::ValuesIn(kShapes));

TEST(SimulatedLink, TheSmallestSegmentSizeStillConnectsAndRecoversFromLoss) {
    Simulation sim;
    CUDTUnited& transport = sim.Transport();
    sim.shape.lossPercent = 5;
    const UDTSOCKET listener = sim.NewListener(kServerPort);
    const UDTSOCKET client = sim.NewSocket();
    // 80 is the lowest value the option accepts. Set on the client alone, it has to reach the
    // server through the handshake.
    transport.lookupCUDT(client)->setOption(OPT_MSS, 80);
    transport.connect(client, SimulatedPort(kServerPort));
    const UDTSOCKET server = AwaitAccepted(sim, listener, client);

    bool writable = false;
    ASSERT_EQ(transport.lookupCUDT(server)->send(Pattern(0, 5000), SendMode::kStream, writable), 5000U);
    // At no more than 80 bytes a packet, 5000 bytes take over 60 packets, so a loss of 5 % is
    // likely to hit some. The single read below needs all of them to have been recovered by now.
    sim.RunFor(9 * kSecond);
    Bytes buffer(5000);
    RecvFlags flags;
    EXPECT_EQ(transport.lookupCUDT(client)->recv(buffer, flags), 5000U);
    EXPECT_TRUE(IsPatternAt(0, buffer));
}

TEST(SimulatedLink, TwoHundredConnectionsShareOnePortOnEachSide) {
    Simulation sim;
    CUDTUnited& transport = sim.Transport();
    sim.shape.lossPercent = 1;
    const UDTSOCKET listener = sim.NewListener(kServerPort);
    std::vector<End> ends;
    for (size_t i = 0; i < 200; ++i) {
        // All clients are bound to the same port, so 400 sockets use just two ports, 9000 and
        // 9001.
        const UDTSOCKET client = sim.NewSocket(kServerPort + 1);
        transport.connect(client, SimulatedPort(kServerPort));
        const UDTSOCKET server = AwaitAccepted(sim, listener, client);
        // Both ends of a connection start the pattern at its index, so each connection expects a
        // different stretch of it.
        for (const UDTSOCKET end : {client, server}) ends.emplace_back(transport.lookupCUDT(end), i, 30'000);
    }
    EXPECT_EQ(sim.OpenPorts(), 2U);
    EXPECT_TRUE(PumpAll(sim, ends));
}

}  // namespace
}  // namespace orx::udt
