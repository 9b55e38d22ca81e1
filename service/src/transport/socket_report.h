// What QTCP and QCOMM print about their sockets. Any thread.
#pragma once

#include "mid.h"
#include "platform/socket.h"
#include "vos/os_print.h"

namespace orx {

// For a connect or an accept that failed: the system may have had no call to make it with.
inline void ReportMissingSocketCall(MID transport, const platform::IoResult& result) {
    if (result.noSystemCall) VOS_Log(transport, "WSAIoctl is failed. Error code = %d", result.error);
}

}  // namespace orx
