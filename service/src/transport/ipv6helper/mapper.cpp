#include "transport/ipv6helper/mapper.h"

#include <algorithm>

#include "tun_addresses.h"
#include "vos/os_print.h"

namespace orx::ipv6helper {
namespace {

using platform::Endpoint;
using platform::Ipv4Address;
using platform::Ipv6Address;

constexpr Seconds kLearnedLifetimeSeconds = 59;

// fe80::/9 is the link-local range together with the site-local one.
bool IsLocalScope(const Ipv6Address& address) { return address[0] == 0xFE && (address[1] & 0x80) != 0; }

}  // namespace

bool HasGlobalIpv6(std::span<const Endpoint> addresses) {
    return std::ranges::any_of(
        addresses, [](const Endpoint& own) { return !IsLocalScope(own.ipv6) && own.ipv6 != platform::kIpv6Loopback; });
}

// Were the adapter's address to count, a link lost on an IPv6-only network could not be made again once the tunnel
// runs.
bool HasNativeIpv4(std::span<const Endpoint> addresses) {
    return std::ranges::any_of(addresses, [](const Endpoint& own) {
        return own.ipv4 != platform::kIpv4Loopback && own.ipv4 != kTunAdapterAddress;
    });
}

void Mapper::Reset() {
    const std::lock_guard lock(mutex_);
    mappings_.Clear();
    template_.reset();
    resolving_ = true;
}

void Mapper::AddPermanent(Ipv4Address ipv4, const Ipv6Address& ipv6) {
    const std::lock_guard lock(mutex_);
    Store(ipv4, {.address = ipv6});
}

void Mapper::StopResolving() {
    const std::lock_guard lock(mutex_);
    resolving_ = false;
}

std::optional<Ipv6Address> Mapper::Map(Ipv4Address ipv4, Seconds now, const Network& network) {
    std::unique_lock lock(mutex_);
    if (const auto known = FindFresh(ipv4, now)) return known;
    const bool mayResolve = resolving_;
    lock.unlock();

    if (!network.isIpv6Only()) return std::nullopt;
    const std::optional<Ipv6Address> answer = mayResolve ? network.resolve(ipv4) : std::nullopt;

    lock.lock();
    if (answer) {
        template_ = answer;
        Store(ipv4, {.address = *answer, .learnedAt = now});
        return answer;
    }
    if (!template_) return std::nullopt;
    // Another thread may have had better luck with the resolver meanwhile.
    const Mapping* known = mappings_.Find(ipv4);
    return known != nullptr ? known->address : platform::EmbedIpv4(*template_, ipv4);
}

std::optional<Ipv6Address> Mapper::FindFresh(Ipv4Address ipv4, Seconds now) {
    const Mapping* mapping = mappings_.Find(ipv4);
    if (mapping == nullptr) return std::nullopt;
    if (!mapping->learnedAt || now - *mapping->learnedAt <= kLearnedLifetimeSeconds) return mapping->address;
    mappings_.Erase(ipv4);
    return std::nullopt;
}

void Mapper::Store(Ipv4Address ipv4, const Mapping& mapping) {
    if (Mapping* known = mappings_.Find(ipv4)) {
        known->address = mapping.address;
    } else if (mappings_.Put(ipv4, mapping) == nullptr) {
        VOS_Assert(kMidSystem);
    }
}

}  // namespace orx::ipv6helper
