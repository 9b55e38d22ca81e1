// A configured node for one test: the overlay and its real transports in a TestRuntime.
#pragma once

#include <vector>

#include "qvrp_addr.h"
#include "support/overlay/scripted_peer.h"
#include "support/vos/test_runtime.h"

namespace orx::test {

struct NodeAddresses {
    QvrpAddr ua = 0;
    QvrpAddr na = 0;
    QvrpAddr home = 0;
};

inline constexpr uint32_t kTestSessionTimestamp = 0x11223344;

// Free at this moment; another process may take it before it is used.
uint16_t FindFreePort(platform::SocketKind kind);

class OverlayNode {
    struct Surroundings {
        explicit Surroundings(NodeAddresses addresses);
        ~Surroundings();
    };
    Surroundings surroundings_;

public:
    // Runs the hash module, QVRP, QVTP, EETB and QTCP beside `modules`.
    explicit OverlayNode(NodeAddresses addresses, std::vector<Module> modules = {}, RuntimeOptions options = {});

    // Opens the TCP listener on a free port, once, and returns the port.
    uint16_t Port();

    // Lets time pass while these peers keep their links alive.
    void Live(std::chrono::milliseconds duration, const std::vector<ScriptedPeer*>& peers);

    TestRuntime runtime;

private:
    uint16_t port_ = 0;
};

}  // namespace orx::test
