/*
 * Checks how connections come about and end, mostly by exchanging single packets with a scripted
 * peer. A listener hands out a cookie, creates a connection only for a request that returns it,
 * and refuses or ignores the rest. A client and a rendezvous socket are taken through their states
 * by the peer's answers, with simulated time driving repeats and timeouts. The last part joins two
 * real rendezvous sockets and loses chosen handshakes between them.
 */
#include <thread>

#include "scripted_peer.h"

namespace orx::udt {
namespace {

using namespace std::chrono_literals;
using Listener = ScriptedPeer;
using Client = ScriptedPeer;

TEST_F(Listener, GivesACookieThenAcceptsOnceHoweverOftenItIsAsked) {
    const UDTSOCKET listener = sim.NewListener(kOwnPort);
    Say(Record{.request = 1, .cookie = 0}.Packet());
    EXPECT_EQ(Heard(), (Packets{Record{.to = kPeerId, .request = 1}.Packet()}));
    // Handing out a cookie creates no connection, so there is nothing to accept yet.
    EXPECT_EQ(ReadinessOf(sim.Events(), listener), 0U);

    sim.riggedRandom = {kOwnId};
    for (int attempt = 0; attempt < 2; ++attempt) {
        Say(Record{.mss = 9000, .window = 0x7FFFFFFF}.Packet());
        // The excessive segment size and window are brought down to 1444 and 8193. The repeated
        // request gets the same answer with the same id, and just one connection can be accepted
        // below.
        EXPECT_EQ(Heard(), (Packets{Record{.to = kPeerId, .id = kOwnId}.Packet()}));
    }
    EXPECT_EQ(ReadinessOf(sim.Events(), listener), kEventIn);
    platform::Endpoint peer;
    EXPECT_EQ(transport.accept(listener, &peer), UDTSOCKET{kOwnId});
    EXPECT_EQ(peer, SimulatedPort(kPeerPort));
    EXPECT_FALSE(transport.accept(listener, nullptr));
    EXPECT_EQ(ReadinessOf(sim.Events(), listener), 0U);
    EXPECT_EQ(Readiness(), kEventOut);

    Say(Record{.to = kOwnId, .request = 1}.Packet());
    EXPECT_EQ(Heard(),
              (Packets{{kHandshake, 0, 0, kPeerId, 0, 0, kIsn, 1444, 25600, kMinusOne, kOwnId, 0, 0, 0, 0, 0}}));
}

TEST_F(Listener, IgnoresWrongCookiesAndLengthsAndHonoursACookieForTwoMinutes) {
    sim.NewListener(kOwnPort);
    Say(Record{.cookie = 1}.Packet());
    // The cookie is right but comes from another port, so it is bound to its sender's address.
    Say(Record{}.Packet(), kPeerPort + 1);
    for (const size_t words : {16, 18}) {
        Words wrongLength = Record{}.Packet();
        wrongLength.resize(words);
        Say(wrongLength);
    }
    EXPECT_EQ(HeardWithin(119 * kSecond), Packets{});
    // At 119 seconds the cookie of minute 0 still works; one second later it does not. The new id
    // 5 matters there, as a repeat from the accepted peer would be answered anyway.
    Say(Record{}.Packet());
    EXPECT_EQ(HeardWithin(kSecond).size(), 1U);
    Say(Record{.id = 5}.Packet());
    EXPECT_EQ(Heard(), Packets{});
}

TEST_F(Listener, RefusesUnusableRequestsAndThoseBeyondItsBacklog) {
    sim.NewListener(kOwnPort, 1);
    const auto expectRefusal = [&](Record request) {
        Say(request.Packet());
        // A refusal returns the request's own words, with only the addressee and the request code
        // replaced.
        request.to = request.id;
        request.request = 1002;
        EXPECT_EQ(Heard(), Packets{request.Packet()});
    };
    for (const Record& request : std::initializer_list<Record>{
             {.version = 4}, {.type = 2}, {.isn = kMinusOne}, {.mss = 79}, {.window = 0}, {.window = kMinusOne}}) {
        expectRefusal(request);
    }
    // This usable request fills the backlog of one, so the next is refused although nothing is
    // wrong with it.
    Say(Record{}.Packet());
    Heard();
    expectRefusal({.id = 5});
}

TEST_F(Listener, HandsOutTheSmallestIdFirstAndClosesWhatNobodyAccepted) {
    const UDTSOCKET listener = sim.NewListener(kOwnPort);
    // The first connection takes 30. The second draws 30, which is in use, then 0, which is no
    // valid id, and ends up with 20, so it is accepted first despite coming later.
    sim.riggedRandom = {30, 30, 0, 20};
    Say(Record{.id = 1}.Packet());
    Say(Record{.id = 2}.Packet());
    EXPECT_EQ(transport.accept(listener, nullptr), 20);
    Heard();

    transport.close(listener);
    Say(Record{.id = 3}.Packet());
    EXPECT_EQ(HeardWithin(2999 * kMilli), Packets{});
    EXPECT_EQ(transport.stateOf(listener), UDT_STATE_BROKEN);
    sim.RunFor(kSecond);
    EXPECT_EQ(transport.stateOf(listener), UDT_STATE_CLOSED);
    // The connection nobody accepted is shut down, which its peer with id 1 is told. The accepted
    // one, 20, outlives its listener and keeps the port open until it is closed too.
    EXPECT_EQ(HeardWithin(2 * kSecond), (Packets{{kShutdown, 0, 0, 1, 0}}));
    EXPECT_EQ(transport.stateOf(listener), UDT_STATE_NONEXIST);
    EXPECT_EQ(transport.stateOf(20), UDT_STATE_CONNECTED);

    transport.close(20);
    sim.RunFor(3 * kSecond);
    EXPECT_EQ(sim.OpenPorts(), 0U);
}

// The answer to a new peer waits for room under the transport's control lock, which the exit's interrupt must not need.
TEST_F(Listener, AnAnswerThatWaitsForRoomDoesNotHoldUpTheInterruptThatEndsIt) {
    sim.NewListener(kOwnPort);
    sim.portsAreStuck = true;
    sim.riggedRandom = {kOwnId};
    std::thread answering([&] { Say(Record{}.Packet()); });
    // Makes sure the answer is really waiting for room before the interrupt is timed. The join
    // below returns only because that wait has ended.
    ASSERT_TRUE(sim.waitingForRoom.WaitFor(10s));
    const auto interrupting = std::chrono::steady_clock::now();
    transport.interrupt();
    EXPECT_LT(std::chrono::steady_clock::now() - interrupting, 1s);
    answering.join();
}

TEST_F(Client, ReturnsTheCookieAtOnceThenNegotiatesUntilAnswered) {
    StartConnecting({{OPT_RECV_BUFFER, 100 * 1416}});
    // The receive buffer of 100 packets of 1416 bytes limits the window that is offered.
    EXPECT_EQ(Heard(), (Packets{Record{.window = 100, .request = 1, .id = kOwnId, .cookie = 0}.Packet()}));
    Say(Record{.to = kOwnId, .request = 1, .id = kOwnId, .cookie = 42}.Packet());
    // The cookie is returned at once, without waiting for the next repeat.
    EXPECT_EQ(Heard(), (Packets{Record{.window = 100, .id = kOwnId, .cookie = 42}.Packet()}));
    // The same answer from another port leaves the socket unconnected; only the address being
    // connected to counts.
    Say(Record{.to = kOwnId}.Packet(), kPeerPort + 1);
    EXPECT_EQ(State(), UDT_STATE_OPENED);
    EXPECT_EQ(Readiness(), 0U);

    Say(Record{.to = kOwnId}.Packet());
    EXPECT_EQ(State(), UDT_STATE_CONNECTED);
    EXPECT_EQ(Readiness(), kEventOut);
    const Words notice{kNotice, 0, 0, kPeerId, 99}, offer{kOffer, 0, 0, kPeerId, 1};
    // Notice and offer are repeated until each gets its own reply, so answering the offer first
    // leaves only the notice.
    EXPECT_EQ(HeardWithin(1100 * kMilli), (Packets{notice, offer, notice, offer}));
    Say({kOfferReply, 0, 0, kOwnId, 1});
    EXPECT_EQ(HeardWithin(kSecond), Packets{notice});
    Say({kNoticeAck, 0, 0, kOwnId, 0});
    EXPECT_EQ(HeardWithin(3 * kSecond), Packets{});
}

TEST_F(Client, GivesUpOnABadAnswerOrAfterFifteenSecondsAndCanTryAgain) {
    StartConnecting();
    const struct {
        Record answer;
        int error;
    } cases[] = {
        {{.request = 1002}, kErrorRejected}, {{.isn = kIsn + 1}, kErrorSecurity}, {{.mss = 1445}, kErrorSecurity},
        {{.mss = 79}, kErrorSecurity},       {{.window = 0}, kErrorSecurity},
    };
    for (const auto& [answer, error] : cases) {
        Say(answer.Packet());
        // A failed attempt makes the socket writable, which is how a waiting caller learns of it.
        // The error itself comes from `awaitConnection`.
        ASSERT_EQ(Readiness(), kEventOut);
        EXPECT_EQ(State(), UDT_STATE_OPENED);
        EXPECT_EQ(ErrorOf([&] { udt->awaitConnection(); }), error);
        Heard();
        // Each attempt draws a new first sequence number, and the answers below carry `kIsn`, so
        // it is rigged again every time.
        sim.riggedRandom = {kIsn};
        transport.connect(kOwnId, SimulatedPort(kPeerPort));
    }

    // One request every 250 ms, starting at 0, makes 60 before the limit of 15 seconds.
    EXPECT_EQ(HeardWithin(14'999 * kMilli).size(), 60U);
    EXPECT_EQ(Readiness(), 0U);
    EXPECT_EQ(HeardWithin(kSecond), Packets{});
    ASSERT_EQ(Readiness(), kEventOut);
    EXPECT_EQ(ErrorOf([&] { udt->awaitConnection(); }), kErrorConnectTimeout);
}

TEST_F(Client, RendezvousCompletesOnDataFromAPeerItHasHeard) {
    StartConnecting({{OPT_RENDEZVOUS, true}});
    const Words data{kIsn, 0xC0000001, 0, kOwnId, 0};
    // Data from a peer not heard before is ignored, and only the socket's own request goes out.
    // After a handshake from that peer, the very same packet completes the connection.
    Say(data);
    EXPECT_EQ(Heard(), (Packets{Record{.request = 0, .id = kOwnId, .cookie = 0}.Packet()}));
    Say(Record{.request = 0}.Packet());
    EXPECT_EQ(Heard(), (Packets{Record{.to = kPeerId, .id = kOwnId, .cookie = 0}.Packet()}));
    EXPECT_EQ(State(), UDT_STATE_OPENED);
    Say(data);
    EXPECT_EQ(State(), UDT_STATE_CONNECTED);
}

// Bit n of `lostMask` loses the n-th handshake, whichever side sends it.
void ExpectRendezvous(Micros headStart, uint32_t lostMask, int duplicatePercent) {
    Simulation sim;
    CUDTUnited& transport = sim.Transport();
    sim.shape.duplicatePercent = duplicatePercent;
    int handshakes = 0;
    sim.lose = [&](const Flight& flight) {
        // The counter goes up for each handshake even past 32, as the final check needs it, while
        // the comparison keeps the shift within the mask's 32 bits. A mask of 5, binary 101, loses
        // the first and the third.
        return WordsOf(flight.bytes)[0] == kHandshake && handshakes++ < 32 && (lostMask >> (handshakes - 1) & 1) != 0;
    };
    const UDTSOCKET sides[] = {sim.NewSocket(1), sim.NewSocket(2)};
    for (const int side : {0, 1}) {
        transport.lookupCUDT(sides[side])->setOption(OPT_RENDEZVOUS, true);
        // The sockets are on ports 1 and 2, so 2 - side is the other one's port.
        transport.connect(sides[side], SimulatedPort(2 - side));
        sim.RunFor(headStart);
    }
    const auto isConnected = [&](UDTSOCKET side) { return transport.stateOf(side) == UDT_STATE_CONNECTED; };
    ASSERT_TRUE(sim.RunUntil([&] { return isConnected(sides[0]) && isConnected(sides[1]); }, 5 * kSecond));

    bool writable = false;
    for (const UDTSOCKET side : sides) transport.lookupCUDT(side)->send(Pattern(0, 5), SendMode::kStream, writable);
    sim.RunFor(20 * kMilli);
    Bytes buffer(16);
    RecvFlags flags;
    for (const UDTSOCKET side : sides) EXPECT_EQ(transport.lookupCUDT(side)->recv(buffer, flags), 5U);

    // Both sides are connected and have exchanged data, so any further handshake would mean that
    // each answer provokes another.
    const int settled = handshakes;
    sim.RunFor(20 * kMilli);
    EXPECT_EQ(handshakes, settled) << "connected sockets keep answering each other";
}

TEST(Rendezvous, ConnectsWhoeverStartsAndWhicheverHandshakesAreLost) {
    for (const Micros headStart : {Micros{0}, kMilli, 100 * kMilli}) {
        // Covers all 128 ways to lose some of the first seven handshakes, for each head start,
        // with and without duplicates: 768 runs.
        for (uint32_t lostMask = 0; lostMask < 128; ++lostMask) {
            SCOPED_TRACE(testing::Message() << "head start " << headStart << ", lost " << lostMask);
            ExpectRendezvous(headStart, lostMask, 0);
            ExpectRendezvous(headStart, lostMask, 50);
        }
    }
}

}  // namespace
}  // namespace orx::udt
