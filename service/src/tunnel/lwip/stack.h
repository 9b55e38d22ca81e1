// The in-process TCP/IP stack and its one interface, which has the adapter's address. Dispatcher.
#pragma once

#include "bytes.h"

namespace orx::glue {

// Starts afresh, whatever an earlier run has left. `output` gets each packet that the stack sends, and may change it.
bool StartStack(void (*output)(MutableBytes packet));

// Copies the packet in. False when the stack has no buffer for it.
bool InputToStack(ByteView packet);

// Due every 250 ms.
void RunStackTimer();

}  // namespace orx::glue
