// Packets from the adapter into a live device's glue and TCP stack, with its home node's side of the connections.
#include "harness/actions.h"
#include "harness/node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    using namespace orx::fuzz;
    const Script script({data, size});
    Node(Role::kDevice).Play(script, {Wait, AdapterPacket, AdapterTcp, AdapterUdp, Segments, PacketFrame});
    return 0;
}
