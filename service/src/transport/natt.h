// NATT: punches a direct UDP path to another node through both NAT routers, with the help of a rendezvous server.
//
// Everything runs on the dispatcher unless a line says otherwise. Register as kMidNatt.
#pragma once

#include <cstdint>
#include <optional>

#include "mid.h"
#include "platform/address.h"
#include "platform/socket.h"
#include "qvrp_addr.h"
#include "vos/os_root.h"

namespace orx {

// What NATT needs from the layers above it.
struct NattHooks {
    // The rendezvous server's IPv4 address and port; nothing when none is configured.
    std::optional<platform::Endpoint> (*rendezvousServer)() = nullptr;
    // Keeps a peer's public address reachable outside the tunnel.
    void (*addHostRoute)(platform::Ipv4Address peer) = nullptr;
};
// Before start-up.
void NATT_SetHooks(const NattHooks& hooks);

// Names one punching session; a later session in the same record has another tag.
using NattTag = uint32_t;

// The connection key of a path that the other node dialled.
inline constexpr uint32_t kNattPassiveKey = 0xFFFFFFFF;

// The body of the message from kMidNatt to kMidQvtp for a path that works; a failed punch sends none. The path is
// meant for a UDT rendezvous connection. The socket closes with the message unless the handler moves it out.
struct NATT_RESULT {
    uint32_t connectionKey = kNattPassiveKey;  // the owner key given to NATT_StartDig
    platform::Socket socket{};                 // bound, with no receive pending
    platform::Endpoint peer{};                 // in the socket's family; `ipv4` is the peer's public address in both
    NattTag tag = 0;
};

bool NATT_Init(int phase);
bool NATT_OnMessage(MsgPtr& message);

// Registers with the rendezvous server, so that this node can dial and be dialled. False when there is no server.
bool NATT_Start();

// Dials `peer`, in place of any earlier dial to it, and tries again by itself until a NATT_RESULT goes out.
bool NATT_StartDig(MID owner, uint32_t ownerKey, QvrpAddr peer);

// Whether a dial of this owner is under way.
bool NATT_IsDigging(MID owner, uint32_t ownerKey);

// For QUDT: the connection on the punched socket is up, so its session can go. Posts a message. Any thread.
bool NATT_PostConnected(NattTag tag);

}  // namespace orx
