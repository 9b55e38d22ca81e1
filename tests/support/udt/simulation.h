// A UDT transport on a seeded lossy link and the driven clock. It starts no thread, so every run is the same.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "platform/clock.h"
#include "udt/united.h"

namespace orx::udt {

using Bytes = std::vector<uint8_t>;

// Every simulated port lies at this address.
constexpr platform::Endpoint SimulatedPort(uint16_t port) {
    return platform::Endpoint::Ipv4(platform::MakeIpv4(192, 0, 2, 1), port);
}

struct LinkShape {
    int lossPercent = 0;
    int duplicatePercent = 0;
    Micros delay = 1'000;
    Micros jitter = 0;  // a random further delay, which reorders
};

struct Flight {
    uint16_t from = 0;
    uint16_t to = 0;
    Bytes bytes;
    Micros sentAt = 0;
};

class Simulation {
public:
    explicit Simulation(uint32_t seed = 1);
    ~Simulation();

    // A socket that never blocks, bound to `port` unless that is 0.
    UDTSOCKET NewSocket(uint16_t port = 0);
    UDTSOCKET NewListener(uint16_t port, int backlog = 16);

    // Puts a datagram into a port's queue, past the link, and lets the transport handle it.
    void Inject(uint16_t from, uint16_t to, ByteView datagram);

    // Lets the workers do all that is due, without moving the clock.
    void Settle();
    // Moves the clock in steps of a millisecond. False when the limit came first.
    bool RunUntil(const std::function<bool()>& done, Micros limit);
    void RunFor(Micros duration);

    size_t OpenPorts() const { return queues_.size(); }
    CEventSlots& Events() { return events_; }
    CUDTUnited& Transport() { return transport_; }

    LinkShape shape;
    // Sees every datagram that is sent, and answers true to lose it.
    std::function<bool(const Flight&)> lose;
    // What was sent to ports that the transport does not have.
    std::vector<Flight> outside;
    // How many datagrams a send that must not wait may hand over at a time.
    size_t roomWithoutWaiting = SIZE_MAX;
    // Whether the ports have no room at all: a send that may wait then waits, in real time, until its port is
    // interrupted, for at most as long as a real one, and its datagrams are lost. Set when no send is under way.
    bool portsAreStuck = false;
    // Set when a send begins to wait in a stuck port.
    platform::Event waitingForRoom;
    // The transport's next random numbers, before the seeded ones.
    std::deque<uint32_t> riggedRandom;

private:
    class Channel;
    class Link;

    void Carry(const Flight& flight);
    bool Chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
    uint32_t NextRandom();

    platform::DrivenClock clock_;
    std::mt19937 random_;
    std::map<uint16_t, std::multimap<Micros, Flight>> queues_;  // by port and time of arrival
    CEventSlots events_;
    CUDTUnited transport_;
};

}  // namespace orx::udt
