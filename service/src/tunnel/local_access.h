// The rule by which a home node keeps remote devices away from the hosts of its own network.
#pragma once

#include <cstdint>

#include "mid.h"
#include "platform/address.h"
#include "qvrp_addr.h"

namespace orx {

// What the rule asks of the control plane, on the dispatcher. While these are not set, a home node refuses everything.
struct LocalAccessHooks {
    // The switch: whether every device may reach local addresses.
    bool (*isOpenToAll)() = nullptr;
    // `address` is in host order.
    bool (*isLocalAddress)(platform::Ipv4Address address) = nullptr;
    // `device` is a base address.
    bool (*isWhitelisted)(QvrpAddr device) = nullptr;
};
// Before the dispatcher starts.
void LOCAL_ACCESS_SetHooks(const LocalAccessHooks& hooks);

// One module's use of the rule, with its own count of refusals.
class LocalAccessGate {
public:
    // `tag` names the module in the refusal line.
    LocalAccessGate(MID mid, const char* tag) : mid_(mid), tag_(tag) {}

    // Whether `device`, in either role, may reach `target`. Logs one refusal in a thousand. Dispatcher.
    bool Admits(QvrpAddr device, platform::Ipv4Address target);

private:
    MID mid_;
    const char* tag_;
    uint32_t refusals_ = 0;
};

}  // namespace orx
