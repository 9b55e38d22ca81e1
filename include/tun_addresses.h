// The fixed addresses on the tunnel adapter's network.
#pragma once

#include "platform/address.h"

namespace orx {

inline constexpr platform::Ipv4Address kTunAdapterAddress = platform::MakeIpv4(172, 29, 143, 147);
// The far end of the adapter's network: the host's gateway and DNS server while the tunnel runs.
inline constexpr platform::Ipv4Address kTunGatewayAddress = platform::MakeIpv4(172, 29, 143, 1);

}  // namespace orx
