// The IPv6 helper's decisions and cache, apart from the system that it asks.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "common/keyed_set.h"
#include "platform/address.h"
#include "vos/os_clock.h"

namespace orx::ipv6helper {

// Whether one of the host's IPv6 addresses reaches beyond the host and its own site.
bool HasGlobalIpv6(std::span<const platform::Endpoint> addresses);
// Whether one of the host's IPv4 addresses belongs to a physical network.
bool HasNativeIpv4(std::span<const platform::Endpoint> addresses);

struct Network {
    std::function<bool()> isIpv6Only;
    std::function<std::optional<platform::Ipv6Address>(platform::Ipv4Address)> resolve;
};

// Any thread. The network is asked without the lock, because its resolver may take seconds.
class Mapper {
public:
    // Forgets everything.
    void Reset();
    void AddPermanent(platform::Ipv4Address ipv4, const platform::Ipv6Address& ipv6);
    // From now on only the prefix that has been learned is used.
    void StopResolving();

    std::optional<platform::Ipv6Address> Map(platform::Ipv4Address ipv4, Seconds now, const Network& network);

private:
    struct Mapping {
        platform::Ipv6Address address{};
        std::optional<Seconds> learnedAt{};  // nothing for a permanent one
    };

    // These two are called with the lock held.
    std::optional<platform::Ipv6Address> FindFresh(platform::Ipv4Address ipv4, Seconds now);
    void Store(platform::Ipv4Address ipv4, const Mapping& mapping);

    std::mutex mutex_;
    KeyedSet<platform::Ipv4Address, Mapping> mappings_;
    // The resolver's latest answer, whose first 96 bits are the network's translation prefix.
    std::optional<platform::Ipv6Address> template_;
    bool resolving_ = true;
};

}  // namespace orx::ipv6helper
