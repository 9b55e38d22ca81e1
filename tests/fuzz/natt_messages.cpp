// Datagrams from the rendezvous server and from peers into a live node that dials and is dialled. The first byte
// chooses its role.
#include "harness/actions.h"
#include "harness/node.h"
#include "transport/natt.h"

namespace orx::fuzz {
namespace {

constexpr uint32_t kOwnerKeys = 4;

void Dial(ByteReader& in) {
    const uint32_t ownerKey = in.U8() % kOwnerKeys;
    NATT_StartDig(kMidQvtp, ownerKey, kDevice + 1 + ownerKey * 0x100);
}

// The server answers a session's request on the registered socket, the oldest. The answer is given as the changes.
void AnswerRequest(ByteReader& in) {
    const Wire* session = PickWire(in, kMidNatt, Wire::Kind::kDatagram);
    const auto registered = std::ranges::find_if(
        wires, [](const Wire& wire) { return wire.link.owner == kMidNatt && wire.state == Wire::State::kUp; });
    if (session == nullptr || registered == wires.end()) return;
    registered->lastSent = session->lastSent;
    SendDatagram(*registered, in);
}

}  // namespace
}  // namespace orx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    using namespace orx::fuzz;
    const Script script({data, size});
    Node(script.SetUp<Role>()).Play(script, {Wait, Disturb, Datagram<kMidNatt>, AnswerRequest, Dial});
    return 0;
}
