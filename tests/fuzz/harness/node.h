// A whole node for one input, on the driven clock and in a network of its own. Its transports are those of wires.h.
#pragma once

#include <optional>

#include "harness/script.h"
#include "harness/wires.h"
#include "support/vos/test_runtime.h"

namespace orx::fuzz {

inline constexpr QvrpAddr kTransit = 0x01000001;
inline constexpr QvrpAddr kHome = 0x01000100;
inline constexpr QvrpAddr kDevice = 0x01000200;

enum class Role : uint8_t { kHome, kDevice, kTransit, kCount };
enum class CloudMode : uint8_t { kUdp, kTcp, kAgent, kCount };

// One step of an input. It takes its parameters from the front of `in`, and reads zeros when they are missing.
using Action = void (*)(ByteReader& in);

class Node {
public:
    // Without a configuration, and about to ask for one.
    explicit Node(CloudMode cloudMode = CloudMode::kUdp);
    // Configured. A home node has its device on TCP and the transit node on UDT; a device has the transit node on TCP,
    // its home node on UDT and its stack running; a transit node has one of each.
    explicit Node(Role role);
    ~Node();

    void Play(const Script& script, std::initializer_list<Action> actions);

private:
    std::optional<test::TestRuntime> runtime_;
};

// Lets 10 ms to 22 min pass, in which the adjacents may answer their keepalives.
void Wait(ByteReader& in);

}  // namespace orx::fuzz
