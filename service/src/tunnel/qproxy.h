// The TCP proxy. On a device it takes the host's connections from the in-process stack; on the home node it opens
// them anew towards their targets. Between the two, each connection is one EEAP channel.
#pragma once

#include <cstdint>

#include "vos/os_root.h"

namespace orx {

// Starts the stack and its listener on a node that has a UA address; elsewhere it only hands the system's DNS servers
// to QDNS. A repeat does nothing. Dispatcher.
bool QPROXY_Start();

// Live sessions of both sides. Any thread.
uint32_t QPROXY_CountSessions();

// Registers QPROXY with QTCP and with EEAP, which must be modules of the same run.
bool QPROXY_Init(int phase);
bool QPROXY_OnMessage(MsgPtr& message);

}  // namespace orx
