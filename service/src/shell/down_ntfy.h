// DOWN_NOTIFY: where the host's threads hand packets to the runtime.
#pragma once

#include "vos/os_root.h"

namespace orx {

bool DOWN_NTFY_OnMessage(MsgPtr& message);

}  // namespace orx
