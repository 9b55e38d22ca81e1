// A home node's two port mappings on its router, through which peers reach its listeners. A part of CS.
//
// Each search leads through the router's description and its external address to a check of both mappings, and from
// there to adding them. A step that fails is not repeated: the next search starts over. For the dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.h"
#include "qvrp_addr.h"
#include "transport/qcomm.h"

namespace orx {

// Where a home node listens, for UDT and for TCP.
inline constexpr uint16_t kHomeNodePort = 52000;

// For CS's tables phase.
bool CS_UpnpInit();

// Chooses the external ports to try first, so that the home nodes behind one router differ.
void CS_UpnpResetMappings(QvrpAddr ua);

void CS_UpnpOnSecond();
// Ignores the events of other sockets.
bool CS_OnSsdpEvent(const QCOMM_EVENT& event, ByteView datagram);
void CS_OnUpnpResponse(uint32_t requesterId, std::string_view response);

// ",address,UDP:port:1,TCP:port:1" with the mappings that are in place; empty when there is none.
std::string CS_UpnpDescribeMappings();

}  // namespace orx
