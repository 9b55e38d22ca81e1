// EEPP: carries UDP datagrams and DNS queries through the overlay as whole packets, and relays them at the home node.
//
// Everything runs on the dispatcher. Register as kMidEepp, a scaled module.
#pragma once

#include "bytes.h"
#include "vos/os_root.h"

namespace orx {

bool EEPP_Init(int phase);
bool EEPP_OnMessage(MsgPtr& message);

// Sends a TUNNEL_PACKET from the adapter to the home node, and answers a DNS query from the cache if it can.
// A packet that is dropped by rule counts as success. The caller keeps the bytes.
bool EEPP_ForwardTunPacket(ByteView packet);

}  // namespace orx
