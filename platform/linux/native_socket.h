// The system's socket headers, and the few names in which they differ from the other back end's.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace orx::platform {

using NativeSocket = int;
using NativeLength = size_t;

inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline constexpr int kShutdownSend = SHUT_WR;

}  // namespace orx::platform
