#include "support/udt/simulation.h"

#include <algorithm>
#include <atomic>

#include "udt/exception.h"

namespace orx::udt {
namespace {

using namespace std::chrono_literals;

constexpr Micros kStep = 1'000;
constexpr uint16_t kFirstEphemeralPort = 40000;

}  // namespace

class Simulation::Channel final : public CChannel {
public:
    Channel(Simulation& simulation, uint16_t port)
        : simulation_(simulation), port_(port), queue_(simulation.queues_[port]) {}
    ~Channel() override { simulation_.queues_.erase(port_); }

    uint16_t port() const override { return port_; }

    size_t sendto(std::span<const platform::OutgoingDatagram> datagrams, IfFull ifFull) override {
        if (simulation_.portsAreStuck) return WaitInStuckPort(datagrams.size(), ifFull);
        if (ifFull == IfFull::kReturn)
            datagrams = datagrams.first(std::min(datagrams.size(), simulation_.roomWithoutWaiting));
        for (const auto& [to, header, payload] : datagrams) {
            simulation_.Carry({port_, to.port, Bytes(payload.begin(), payload.end()), CTimer::micros()});
        }
        return datagrams.size();
    }

    size_t recvfrom(std::span<platform::IncomingDatagram> datagrams) override {
        size_t count = 0;
        while (count < datagrams.size() && !queue_.empty() && queue_.begin()->first <= CTimer::micros()) {
            const auto arrived = queue_.extract(queue_.begin());
            const Flight& flight = arrived.mapped();
            platform::IncomingDatagram& room = datagrams[count++];
            room.from = SimulatedPort(flight.from);
            room.size = std::min(flight.bytes.size(), room.payload.size());
            room.truncated = room.size < flight.bytes.size();
            std::copy_n(flight.bytes.begin(), room.size, room.payload.begin());
        }
        return count;
    }

    void waitForInput(std::chrono::milliseconds /*limit*/) override {}
    void interrupt() override {
        interrupted_ = true;
        interrupt_.Set();
    }

private:
    size_t WaitInStuckPort(size_t datagrams, IfFull ifFull) {
        if (ifFull == IfFull::kReturn) return 0;
        if (!interrupted_) {
            simulation_.waitingForRoom.Set();
            interrupt_.WaitFor(ifFull == IfFull::kWaitBriefly ? 100ms : 10s);
        }
        return ifFull == IfFull::kWait ? datagrams : 0;
    }

    Simulation& simulation_;
    const uint16_t port_;
    std::multimap<Micros, Flight>& queue_;
    std::atomic<bool> interrupted_ = false;
    platform::Event interrupt_;
};

class Simulation::Link final : public Network {
public:
    explicit Link(Simulation& simulation) : simulation_(simulation) {}

    std::unique_ptr<CChannel> open(const platform::Endpoint& local, UdpBufferSizes /*sizes*/) override {
        if (simulation_.queues_.contains(local.port)) throw CUDTException(kErrorUdpSocket);
        return std::make_unique<Channel>(simulation_, local.port != 0 ? local.port : nextPort_++);
    }

    std::unique_ptr<CChannel> attach(platform::Socket /*bound*/, UdpBufferSizes /*sizes*/) override {
        throw CUDTException(kErrorUdpSocket);
    }

private:
    Simulation& simulation_;
    uint16_t nextPort_ = kFirstEphemeralPort;
};

Simulation::Simulation(uint32_t seed)
    : clock_(1000 * kNanosPerSecond),
      random_(seed),
      transport_({.network = std::make_unique<Link>(*this),
                  .events = events_,
                  .random = [this] { return NextRandom(); },
                  .drivenByHand = true}) {}

Simulation::~Simulation() {
    // The closing sockets still send, and what the filter refers to may be gone by now.
    lose = nullptr;
}

UDTSOCKET Simulation::NewSocket(uint16_t port) {
    const UDTSOCKET socket = transport_.newSocket(platform::Family::kIpv4);
    transport_.lookupCUDT(socket)->setOption(OPT_SEND_BLOCKING, false);
    transport_.lookupCUDT(socket)->setOption(OPT_RECV_BLOCKING, false);
    if (port != 0) transport_.bind(socket, SimulatedPort(port));
    return socket;
}

UDTSOCKET Simulation::NewListener(uint16_t port, int backlog) {
    const UDTSOCKET listener = NewSocket(port);
    transport_.listen(listener, backlog);
    return listener;
}

void Simulation::Inject(uint16_t from, uint16_t to, ByteView datagram) {
    queues_.at(to).emplace(CTimer::micros(), Flight{from, to, Bytes(datagram.begin(), datagram.end())});
    Settle();
}

void Simulation::Settle() {
    while (transport_.runWorkersOnce()) continue;
}

bool Simulation::RunUntil(const std::function<bool()>& done, Micros limit) {
    for (Micros elapsed = 0; !done(); elapsed += kStep) {
        if (elapsed >= limit) return false;
        Settle();
        clock_.Advance(std::chrono::microseconds(kStep));
        Settle();
        if (CTimer::micros() % kMicrosPerSecond == 0) transport_.sweepBrokenSockets();
    }
    return true;
}

void Simulation::RunFor(Micros duration) {
    RunUntil([] { return false; }, duration);
}

void Simulation::Carry(const Flight& flight) {
    if ((lose && lose(flight)) || Chance(shape.lossPercent)) return;
    const auto queue = queues_.find(flight.to);
    if (queue == queues_.end()) return outside.push_back(flight);
    for (int copies = Chance(shape.duplicatePercent) ? 2 : 1; copies > 0; --copies) {
        const auto jitter = static_cast<Micros>(random_() % (shape.jitter + 1));
        queue->second.emplace(flight.sentAt + shape.delay + jitter, flight);
    }
}

uint32_t Simulation::NextRandom() {
    if (riggedRandom.empty()) return random_();
    const uint32_t rigged = riggedRandom.front();
    riggedRandom.pop_front();
    return rigged;
}

}  // namespace orx::udt
