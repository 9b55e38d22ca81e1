// A peer whose packets the test writes out word by word.
#pragma once

#include "helpers.h"

namespace orx::udt {

inline constexpr uint16_t kOwnPort = 9000;
inline constexpr uint16_t kPeerPort = 7;
inline constexpr uint32_t kOwnId = 0x1111;
inline constexpr uint32_t kPeerId = 0x2222;
inline constexpr uint32_t kIsn = 1001;
inline constexpr uint32_t kMinusOne = 0xFFFFFFFF;
inline constexpr uint32_t kAddressWord = 0x010200C0;  // 192.0.2.1
inline constexpr uint32_t kCookieOfMinute0 = 0x3F262985;

// Word 0 of the control packets.
inline constexpr uint32_t kAck = 0x80020000, kNak = 0x80030000, kShutdown = 0x80050000, kAck2 = 0x80060000,
                          kHandshake = 0x80640000, kNotice = 0x83E80000, kNoticeAck = 0x83E90000, kOffer = 0x83EA0000,
                          kOfferReply = 0x83EB0000, kCompactAck = 0x87D20000;

using Packets = std::vector<Words>;

// The defaults form a request that a listener accepts, so a test names only the words it changes.
// The same layout serves for the transport's answers.
struct Record {
    uint32_t to = 0, version = 5, type = 1, isn = kIsn, mss = 1444, window = 8193, request = kMinusOne, id = kPeerId,
             cookie = kCookieOfMinute0;

    Words Packet() const {
        // Four header words, with the addressee's id last, and thirteen of handshake make 17
        // words, the only length a listener takes.
        return {kHandshake, 0, 0, to, version, type, isn, mss, window, request, id, cookie, kAddressWord, 0, 0, 0, 0};
    }
};

class ScriptedPeer : public testing::Test {
protected:
    void Say(const Words& packet, uint16_t from = kPeerPort) { sim.Inject(from, kOwnPort, InNetworkOrder(packet)); }

    // What the transport has sent since the last call.
    Packets Heard() {
        // Settling first includes whatever the transport sends in immediate reaction. Emptying
        // `outside` keeps packets from being returned twice.
        sim.Settle();
        Packets packets;
        for (const Flight& flight : std::exchange(sim.outside, {})) packets.push_back(WordsOf(flight.bytes));
        return packets;
    }

    Packets HeardWithin(Micros duration) {
        sim.RunFor(duration);
        return Heard();
    }

    // Makes `udt` a connection that a listener has accepted from the peer.
    void Accept(std::initializer_list<std::pair<Option, OptionValue>> options = {}) {
        const UDTSOCKET listener = sim.NewSocket();
        // Options go in before the bind, after which some, such as `OPT_MSS`, are refused.
        for (const auto& [option, value] : options) transport.lookupCUDT(listener)->setOption(option, value);
        transport.bind(listener, SimulatedPort(kOwnPort));
        transport.listen(listener, 1);
        // Set after the listener has drawn its own id, so that `kOwnId` goes to the accepted
        // connection. The default cookie holds only for the first two simulated minutes, so this
        // belongs early in a test.
        sim.riggedRandom = {kOwnId};
        Say(Record{}.Packet());
        udt = transport.lookupCUDT(transport.accept(listener, nullptr).value());
        // Discards the handshake answer, so a test hears only what follows.
        Heard();
    }

    // Makes `udt` a socket that has sent its first request to the peer.
    void StartConnecting(std::initializer_list<std::pair<Option, OptionValue>> options = {}) {
        // Two draws in this order: the socket's id when it is created, then its first sequence
        // number when it connects.
        sim.riggedRandom = {kOwnId, kIsn};
        udt = transport.lookupCUDT(sim.NewSocket());
        for (const auto& [option, value] : options) udt->setOption(option, value);
        transport.bind(kOwnId, SimulatedPort(kOwnPort));
        transport.connect(kOwnId, SimulatedPort(kPeerPort));
    }

    EventFlags Readiness() { return ReadinessOf(sim.Events(), kOwnId); }
    SocketState State() { return transport.stateOf(kOwnId); }

    Simulation sim;
    // Refers into `sim` and so has to be declared after it. `udt` comes last and is released
    // before the simulation goes.
    CUDTUnited& transport = sim.Transport();
    std::shared_ptr<CUDT> udt;
};

}  // namespace orx::udt
