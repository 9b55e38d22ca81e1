#include "tunnel/qdns/local_domains.h"

#include <algorithm>

#include "vos/os_print.h"

namespace orx {
namespace {

constexpr platform::Ipv4Address kAliasNetwork = platform::MakeIpv4(172, 28, 0, 0);
constexpr platform::Ipv4Address kAliasMask = platform::MakeIpv4(255, 255, 0, 0);
// The last octet of an alias is never 0 or 255.
constexpr uint32_t kAliasesPerBlock = 254;

platform::Ipv4Address AliasOf(uint32_t place) {
    return kAliasNetwork | (place / kAliasesPerBlock) << 8 | (place % kAliasesPerBlock + 1);
}

// The inverse of AliasOf for the aliases that it makes.
uint32_t PlaceOf(platform::Ipv4Address alias) { return (alias >> 8 & 0xFF) * kAliasesPerBlock + (alias & 0xFF) - 1; }

}  // namespace

bool LocalDomainHosts::Add(platform::Ipv4Address address) {
    if (count_ >= table_.size()) return false;
    table_[count_++].address = address;
    return true;
}

void LocalDomainHosts::Clear() {
    std::ranges::fill(table_, LocalDomainHost{});
    count_ = 0;
}

std::optional<platform::Ipv4Address> LocalDomainHosts::Map(platform::Ipv4Address address) const {
    const auto hosts = table_.first(count_);
    const auto host = std::ranges::find(hosts, address, &LocalDomainHost::address);
    if (host == hosts.end()) return std::nullopt;
    return aliases_ ? AliasOf(static_cast<uint32_t>(host - hosts.begin())) : address;
}

platform::Ipv4Address LocalDomainHosts::Unmap(platform::Ipv4Address destination) const {
    if (!aliases_ || (destination & kAliasMask) != kAliasNetwork) return destination;
    const uint32_t place = PlaceOf(destination);
    if (place < count_) return table_[place].address;
    VOS_Assert(kMidQdns, "[0x%08x:%u:%u]", destination, count_, place);
    return destination;
}

}  // namespace orx
