// The system's socket headers, and the few names in which they differ from the other back end's.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orx::platform {

using NativeSocket = SOCKET;
using NativeLength = int;

inline constexpr int kSendFlags = 0;
inline constexpr int kShutdownSend = SD_SEND;

}  // namespace orx::platform
