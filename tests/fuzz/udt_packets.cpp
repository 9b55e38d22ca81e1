// Datagrams from outside into a UDT listener, a connected socket, a connecting one and a rendezvous.
//
// The input is a run of steps: an action byte, a 16-bit length, and that many bytes of datagram.
#include <algorithm>
#include <array>

#include "support/udt/simulation.h"
#include "udt/exception.h"

namespace orx::udt {
namespace {

constexpr uint16_t kPeerPort = 7;
constexpr uint16_t kListenerPort = 9000;
constexpr uint16_t kClientPort = 9001;
constexpr uint16_t kRendezvousPort = 9002;
// Small ids, and a sequence near its wrap, which mutations can find.
constexpr UDTSOCKET kAcceptedId = 1;
constexpr UDTSOCKET kClientId = 2;
constexpr UDTSOCKET kRendezvousId = 3;
constexpr SeqNo kIsn = kMaxSeqNo - 3;
// Bounds simulated time, which the loop in Run checks only between steps. A single wait step
// covers at most 65535 * 16 = 1,048,560 microseconds, so about 29 of the longest waits use it up.
constexpr Micros kLongestRun = 30 * kMicrosPerSecond;

// kCount must stay last, because Run takes the action byte modulo it.
enum class Action : uint8_t { kToListenerPort, kToClient, kToRendezvous, kWait, kSendAndRead, kCount };

// Skips the first round of the handshake by making the listener's cookie itself and sending the
// confirming request straight away. The random value is rigged before the datagram goes in, so
// that the accepted socket gets the id that SendAndRead looks up.
void AcceptFromPeer(Simulation& sim) {
    const UDTSOCKET listener = sim.NewListener(kListenerPort);
    const CHandShake request{.version = kProtocolVersion,
                             .socketType = kStreamSocketType,
                             .isn = kIsn,
                             .mss = 1444,
                             .flowWindow = 64,
                             .requestType = RequestType::kConfirm,
                             .socketId = 9,
                             .cookie = MakeCookie(SimulatedPort(kPeerPort), 0).value()};
    sim.riggedRandom = {kAcceptedId};
    sim.Inject(kPeerPort, kListenerPort, BuildHandshake(request, 0).bytes());
    sim.Transport().accept(listener, nullptr).value();
}

void ConnectToPeer(Simulation& sim, uint32_t id, uint16_t port, bool rendezvous) {
    // Order matters: the id is taken first and the initial sequence number second, and both must
    // be in place before the socket is made.
    sim.riggedRandom = {id, kIsn};
    const UDTSOCKET socket = sim.NewSocket(port);
    sim.Transport().lookupCUDT(socket)->setOption(OPT_RENDEZVOUS, rendezvous);
    sim.Transport().connect(socket, SimulatedPort(kPeerPort));
}

void SendAndRead(Simulation& sim) {
    static std::array<uint8_t, 20'000> buffer;
    for (const UDTSOCKET id : {kAcceptedId, kClientId, kRendezvousId}) {
        // The try lies inside the loop, so an exception from one socket ends only that socket's
        // turn. A recv that returns must have delivered something, since having nothing to give is
        // reported by the exception.
        try {
            const std::shared_ptr<CUDT> udt = sim.Transport().lookupCUDT(id);
            RecvFlags flags;
            if (udt->recv(buffer, flags) == 0U) __builtin_trap();
            bool writable = false;
            udt->send(buffer, SendMode::kStream, writable);
        } catch (const CUDTException&) {
            // Not connected, or no longer.
        }
    }
    sim.RunFor(2'000);
}

void Run(ByteView input) {
    Simulation sim;
    // Drops what the sockets send, so the peer exists only as injected datagrams.
    sim.lose = [](const Flight&) { return true; };
    AcceptFromPeer(sim);
    ConnectToPeer(sim, kClientId, kClientPort, false);
    ConnectToPeer(sim, kRendezvousId, kRendezvousPort, true);
    SendAndRead(sim);

    const Micros end = CTimer::micros() + kLongestRun;
    for (ByteReader in(input); in.Remaining() > 0 && CTimer::micros() < end;) {
        const auto action = static_cast<Action>(in.U8() % static_cast<uint8_t>(Action::kCount));
        const size_t length = in.U16();
        const auto inject = [&](uint16_t port) {
            // A length beyond the end of the input is cut to what is left, so a truncated last
            // step still delivers a datagram.
            sim.Inject(kPeerPort, port, in.Take(std::min(length, in.Remaining())));
        };
        switch (action) {
            case Action::kToListenerPort: inject(kListenerPort); break;
            case Action::kToClient: inject(kClientPort); break;
            case Action::kToRendezvous: inject(kRendezvousPort); break;
            // Here the length is a time and no bytes are taken: 1000 waits 16 ms, and the next
            // byte is already the next action.
            case Action::kWait: sim.RunFor(static_cast<Micros>(length) * 16); break;
            default: SendAndRead(sim); break;
        }
    }
}

}  // namespace
}  // namespace orx::udt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx::udt::Run({data, size});
    return 0;
}
