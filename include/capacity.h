// The fixed capacities from which the tables and pools are sized.
#pragma once

#include <cstdint>

namespace orx {

// Sizes the message pools, the busy modules' shares of the message ring and the destination queues.
inline constexpr uint32_t kSessionCapacity = 35000;

inline constexpr uint32_t kProxySessionCapacity = 2000;
inline constexpr uint32_t kChannelCapacity = 2000;
inline constexpr uint32_t kDestinationCapacity = 1000;
inline constexpr uint32_t kAdjacentCapacity = 1000;
inline constexpr uint32_t kConnectionCapacity = 2000;
inline constexpr uint32_t kNattCapacity = 1024;
inline constexpr uint32_t kQcommCapacity = 10000;
inline constexpr uint32_t kUdtConnectionCapacity = 512;
inline constexpr uint32_t kSmallRecordCapacity = 3000;
inline constexpr uint32_t kCsRouteCapacity = 1000;
inline constexpr uint32_t kCsExceptionCapacity = 256;

}  // namespace orx
