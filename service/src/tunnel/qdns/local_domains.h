// The hosts of the local domains. This node reaches them itself rather than through its home node, and the host may
// know them by aliases in 172.28.0.0/16, each of which stands for a place in the table. Nothing in this system fills
// the table or turns the aliases on, so it finds nothing. It takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/address.h"

namespace orx {

inline constexpr size_t kLocalDomainNameBytes = 8800;
inline constexpr size_t kLocalDomainHostCapacity = 1000;

struct LocalDomainHost {
    platform::Ipv4Address address = 0;  // host order
    uint32_t reserved = 0;
};
static_assert(sizeof(LocalDomainHost) == 8);

class LocalDomainHosts {
public:
    // The table is the caller's, and outlives this object.
    void Attach(std::span<LocalDomainHost> table) { table_ = table; }
    bool HasTable() const { return !table_.empty(); }

    // Appends a host. False when the table is full.
    bool Add(platform::Ipv4Address address);
    void Clear();
    void SetAliases(bool on) { aliases_ = on; }

    // The address under which the host knows a host of the table: its alias, or while aliases are off the address
    // itself. Nothing for an address that is not in the table.
    std::optional<platform::Ipv4Address> Map(platform::Ipv4Address address) const;
    // The host that an alias stands for. Other destinations, and all of them while aliases are off, stay as they are.
    platform::Ipv4Address Unmap(platform::Ipv4Address destination) const;

private:
    std::span<LocalDomainHost> table_;
    uint32_t count_ = 0;
    bool aliases_ = false;
};

}  // namespace orx
