// NATT between a scripted rendezvous server and a scripted peer.
#pragma once

#include <gtest/gtest.h>

#include "common/node.h"
#include "support/vos/udp_peer.h"
#include "transport/ctrans_ack.h"
#include "transport/ctransaction.h"
#include "transport/ipv6helper.h"
#include "transport/natt.h"
#include "transport/qcomm.h"

namespace orx::test {

using namespace std::chrono_literals;
using platform::Endpoint;

inline constexpr QvrpAddr kThisNode = 0x0A000301;
inline constexpr QvrpAddr kOtherNode = 0x0A000501;
inline constexpr uint32_t kConnection = 7;
inline constexpr size_t kRegistrationBytes = 12;

// What the module has told the layers around it.
struct Seen {
    std::optional<Endpoint> server;
    std::vector<platform::Ipv4Address> hostRoutes;
    std::vector<NATT_RESULT> results;
    size_t datagrams = 0;
};
inline Seen seen;

inline bool TakeResult(MsgPtr& message) {
    seen.results.push_back(std::move(message->Body<NATT_RESULT>()));
    return true;
}

inline bool CountAndHandle(MsgPtr& message) {
    if (message->FromMid == kMidQcomm && message->Body<QCOMM_EVENT>().event == QcommEvent::kData) ++seen.datagrams;
    return NATT_OnMessage(message);
}

// `start` is the transaction header, type, sequence, extra length and flags.
inline Bytes Message(const Bytes& start, const Bytes& session) { return Join({start, Bytes(12), session, Bytes(32)}); }

class Natt : public testing::Test {
protected:
    // The server and the peer both lie at `at`.
    explicit Natt(const Endpoint& at = Endpoint::Ipv4(platform::kIpv4Loopback, 0)) : server(at), peer(at) {
        NODE_Reset(1);
        LOCAL_QVRP_ADDR_NA = kThisNode;
        seen.server = Endpoint::Ipv4(platform::kIpv4Loopback, server.Address().port);
        if (at.family == platform::Family::kIpv6) IPV6_AddMapping(seen.server->ipv4, at.ipv6);
        NATT_SetHooks({[] { return seen.server; }, [](platform::Ipv4Address to) { seen.hostRoutes.push_back(to); }});
        EXPECT_TRUE(NATT_Start());
        runtime.Pump();
        registered = server.Drain().at(0).from;
    }
    ~Natt() override { seen = {}; }

    // Returns when the module has dealt with it.
    void Deliver(const UdpPeer& from, const Endpoint& to, const Bytes& bytes) {
        const size_t before = seen.datagrams;
        from.Send(to, bytes);
        ASSERT_TRUE(runtime.RunUntil([&] { return seen.datagrams > before; }));
        runtime.Pump();
    }
    void FromServer(const Bytes& bytes) { Deliver(server, registered, bytes); }

    // What the server has got, registrations aside.
    std::vector<Datagram> AtServer() {
        runtime.Pump();
        std::vector<Datagram> datagrams = server.Drain();
        std::erase_if(datagrams, [](const Datagram& datagram) { return datagram.bytes.size() == kRegistrationBytes; });
        return datagrams;
    }

    void ExpectNoSessionLeft() {
        runtime.Advance(5s);
        EXPECT_TRUE(runtime.RunUntil([] { return QCOMM_CountSlots() == 1; }));
        EXPECT_FALSE(NATT_IsDigging(kMidQvtp, kNattPassiveKey));
    }

    void ExpectPathWorks(const NATT_RESULT& result, const Endpoint& publicAddress) {
        Endpoint expected = peer.Address();
        if (expected.family == platform::Family::kIpv6) expected.ipv4 = platform::kIpv4Broadcast;
        EXPECT_EQ(result.peer, expected);
        peer.Send(publicAddress, Hex("C0 FF EE"));
        ASSERT_TRUE(result.socket.WaitReadable(60s)) << "a receive was left pending on the socket";
        Bytes buffer(64);
        Endpoint from;
        EXPECT_EQ(result.socket.ReceiveFrom(buffer, from).bytes, 3U);
    }

    UdpPeer server;
    UdpPeer peer;
    TestRuntime runtime{{{kMidCtrans, CTRANS_Init},
                         {kMidCtransAck, CTRANS_ACK_Init},
                         {kMidQvtp, nullptr, TakeResult},
                         {kMidNatt, NATT_Init, CountAndHandle},
                         {kMidQcomm, QCOMM_Init, QCOMM_OnMessage}}};
    Endpoint registered;
};

class NattDialling : public Natt {
protected:
    using Natt::Natt;

    Datagram Dial() {
        EXPECT_TRUE(NATT_StartDig(kMidQvtp, kConnection, kOtherNode));
        Datagram request = AtServer().at(0);
        session = Slice(request.bytes, 20, 12);
        sessionSocket = request.from;
        return request;
    }
    Bytes AnswerTo(const Datagram& request) {
        const Bytes answer = Patched(request.bytes, 7, Hex("00"));
        return Patched(Patched(answer, 12, Le(peer.Address().ipv4, 4)), 18, Le(peer.Address().port, 2));
    }
    void FromPeer(const char* start) { Deliver(peer, sessionSocket, Message(Hex(start), session)); }

    Datagram DialUntilSucceed() {
        FromServer(AnswerTo(Dial()));
        FromPeer("00000000 04 00 00 04");
        return AtServer().at(0);
    }

    Bytes session;
    Endpoint sessionSocket;
};

class NattDialled : public Natt {
protected:
    using Natt::Natt;

    // As the server forwards it.
    Bytes Forwarded(const char* start) {
        const Bytes message = Patched(Message(Hex(start), session), 8, Le(peer.Address().ipv4, 4));
        return Patched(message, 16, Le(peer.Address().port, 2));
    }
    void BeDialled() {
        FromServer(Forwarded("2A0000 01 01 00 00 03"));
        sessionSocket = AtServer().at(0).from;
        peer.Drain();
    }
    void FromPeer(const char* start) { Deliver(peer, sessionSocket, Message(Hex(start), session)); }

    Bytes session = Hex("0105000A 0103000A 09000000");
    Endpoint sessionSocket;
};

}  // namespace orx::test
