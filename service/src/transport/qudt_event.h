// QUDT: QVTP's connections over the UDT transport, served by one task under the contract of transport/owner.h.
//
// Connections are made on the dispatcher and handed to the task by QUDT itself; no result means failure, after an
// assert line. The other calls may come from any thread, do no I/O, and answer false for a link that is not, or no
// longer, the caller's.
#pragma once

#include <cstdint>
#include <optional>

#include "transport/natt.h"
#include "transport/owner.h"
#include "vos/os_root.h"

namespace orx {

// The task starts in the last phase, which needs the installation's credentials. The teardown ends it and the UDT
// transport.
bool QUDT_Init(int phase);
bool QUDT_OnMessage(MsgPtr& message);

// Listens on IPv4 and IPv6, for plain and TLS peers alike.
std::optional<TransportLink> QUDT_ListenSocket(AppId appId, uint16_t port);

// Adopts the socket of an accept message. Nothing is reported until the connection ends.
std::optional<TransportLink> QUDT_AcceptSocket(AppId appId, TransportAccept accept);

// Connects, and does so again after every failure until the connection is closed.
std::optional<TransportLink> QUDT_ClientSocket(AppId appId, platform::Ipv4Address address, uint16_t port, bool useTls);

// Meets the peer on a punched socket, without TLS and only once. The socket's family decides which of the two
// addresses is used. A failure closes the socket; success gives the tag back to NATT.
std::optional<TransportLink> QUDT_NATT_ClientSocket(AppId appId, platform::Ipv4Address address, uint16_t port,
                                                    const platform::Ipv6Address& ipv6Address, platform::Socket punched,
                                                    NattTag tag);

// The owner has frames to send.
bool QUDT_NotifySend(const TransportLink& link);

// From then on, for as long as the record lives and across its reconnections, unfragmented packet frames travel as
// datagrams of the second stream, outside TLS.
bool QUDT_SetDatagramMode(const TransportLink& link);

// Lets go of the connection: nothing more is pulled, delivered or reported.
bool QUDT_Close(const TransportLink& link);

// Records in use.
uint32_t QUDT_CountConnections();

}  // namespace orx
