// The overlay's streams and datagrams into a live home node, device or transit node, with the answers of the targets
// and resolvers that they make it ask. The first byte chooses the role.
#include "harness/actions.h"
#include "harness/node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    using namespace orx::fuzz;
    const Script script({data, size});
    Node(script.SetUp<Role>())
        .Play(script, {Wait, Disturb, Stream<kMidQvtp>, LinkDatagram, Frame, Segments, PacketFrame, EchoFrame,
                       Stream<kMidQproxy>, Datagram<kMidEepp>, AdapterTcp, AdapterUdp});
    return 0;
}
