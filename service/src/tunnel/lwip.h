// The glue between the host's virtual adapter and the tunnel. TCP packets are rewritten so that the in-process stack
// terminates them for QPROXY, UDP packets go to EEPP, and whatever comes back is written to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "vos/os_root.h"

namespace orx {

// The longest packet that comes from the adapter or goes to it.
inline constexpr size_t kMaxAdapterPacketBytes = 1500;

// Called on the dispatcher with one IPv4 packet, which is valid only during the call.
using TunWriteCallback = void (*)(const uint8_t* packet, uint32_t length);
// Null ends the writing. Any thread, at any time; the setting outlives a run.
void LWIP_SetTunWriteCallback(TunWriteCallback callback);

// Starts the stack, configures the host and raises "TUN-Start". Until then adapter packets are dropped. A repeat
// succeeds and changes nothing. Dispatcher.
bool LWIP_Start();

// One packet from the adapter, which may be rewritten in place. False after an assert line. Dispatcher.
bool LWIP_InputTunPacket(MutableBytes packet);

// Turns a TUNNEL_PACKET into an ordinary UDP packet, in place, and writes it to the host. One that is malformed or
// too long is refused with an assert line. Dispatcher.
bool LWIP_WriteUdpToTun(MutableBytes packet);

struct StackUsage {
    uint32_t connections = 0;
    uint32_t segments = 0;
};
// What is in use of the stack's pools; nothing before it has started. Dispatcher.
StackUsage LWIP_GetStackUsage();

bool LWIP_Init(int phase);
// Takes adapter packets as the payload of messages from kMidTun.
bool LWIP_OnMessage(MsgPtr& message);

}  // namespace orx
