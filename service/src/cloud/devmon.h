// DEV_MON: reports the device to the cloud from a thread of its own, acts on the cloud's answers, and fetches the
// permission behind the local-access switch. Register as kMidDevMon.
#pragma once

#include "vos/os_root.h"

namespace orx {

// Fails when no cloud host is set. Also sets up the local-access switch.
bool DEV_MON_Init(int phase);
bool DEV_MON_OnMessage(MsgPtr& message);

// Tells the cloud, as a farewell (httpc.h), that this run is over. Any thread.
void DEV_MON_PostOfflineReport();

// Ends the reporting loop without waiting for it. Any thread.
void DEV_MON_Stop();

}  // namespace orx
