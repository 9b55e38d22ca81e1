// Steers the host's traffic into the tunnel's adapter, and the library's own traffic round it.
//
// The functions block while the system carries the changes out. They run on the dispatcher, or during the init
// phases, unless a line says otherwise.
#pragma once

#include <optional>
#include <vector>

#include "platform/address.h"
#include "platform/host_tables.h"
#include "tun_addresses.h"

namespace orx {

// What the host configuration needs from the layers above it.
struct HostConfigHooks {
    // The servers and peers that must stay reachable outside the tunnel.
    std::vector<platform::Ipv4Address> (*bypassAddresses)() = nullptr;
};
// Before the dispatcher starts.
void LWIP_SetHostConfigHooks(const HostConfigHooks& hooks);

// For init phase 8: deletes the tunnel routes that an earlier run left behind, and starts this run's state afresh.
void LWIP_DeleteStaleRoutes();

// The adapter that the host application opened for the tunnel. Any thread.
std::optional<platform::InterfaceIndex> LWIP_FindTapAdapter();

struct DefaultGateway {
    platform::Ipv4Address address = 0;
    platform::InterfaceIndex interfaceIndex = 0;
};
// The physical network's gateway; nothing when there is none or the routes cannot be read. Any thread.
std::optional<DefaultGateway> LWIP_GetDefaultGateway();

// Keeps `address` on the physical gateway. Does nothing for 0.0.0.0, 255.255.255.255 or a repeat. Any thread.
void LWIP_AddHostRoute(platform::Ipv4Address address);
// Undoes LWIP_AddHostRoute; other addresses are ignored. Any thread.
void LWIP_DeleteHostRoute(platform::Ipv4Address address);
// Deletes every added host route and adds no more in this run. Any thread, also after the runtime has gone.
void LWIP_CleanupHostRoutes();

// Gives the adapter its address, DNS server and routes, and blocks DNS elsewhere. False without an adapter.
bool LWIP_ConfigureTunRoutes();
// The Second Timer callback for an adapter that was missing at the start: configures once its address appears.
void LWIP_OnSecondTimer();

// Hands the system's DNS servers to QDNS, with or without the adapter's own.
void LWIP_SetDnsFromSystem(bool includeAdapterResolver);

}  // namespace orx
