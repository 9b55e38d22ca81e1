// Node addresses. A node has two roles: its base address (UA) and the address one above it (NA).
#pragma once

#include <cstdint>

namespace orx {

using QvrpAddr = uint32_t;

// As the home node's address: this node is itself the home node.
inline constexpr QvrpAddr kHomeProxyAddress = 0xFFFF00FF;

// Addresses whose second byte is zero are special values and have no roles.
constexpr bool HasRoles(QvrpAddr address) { return (address & 0xFF00) != 0; }
constexpr bool IsBaseAddress(QvrpAddr address) { return HasRoles(address) && (address & 1) == 0; }

// The base address of either role; a special value stays as it is.
constexpr QvrpAddr QVRP_NormalizeAddress(QvrpAddr address) { return HasRoles(address) ? address & ~1U : address; }

}  // namespace orx
