// The local UDP ports that the overlay's own sockets hold. EEPP keeps the set; it lives in this layer because QUDT
// and QVTP fill it. Any thread. Without EEPP the set stays empty.
#pragma once

#include <cstdint>

namespace orx {

// For EEPP's first init phase.
void EEPP_CreateReservedPorts();

void EEPP_ReservePort(uint16_t port);
// Ignores 0 and 65535, which stand for a port that could not be read.
void EEPP_ReleasePort(uint16_t port);
bool EEPP_IsPortReserved(uint16_t port);

}  // namespace orx
