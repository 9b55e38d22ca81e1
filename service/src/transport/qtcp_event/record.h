#pragma once

#include "transport/link_record.h"
#include "transport/qtcp_event.h"

namespace orx::qtcp {

class SocketHandler;

struct QTCP_CB : LinkRecord {
    bool mayMapToIpv6 = false;

    // Left by the dispatcher for the worker to take when an attempt starts.
    platform::Socket socket;
    platform::Endpoint target{};

    // The worker's: what serves the running attempt.
    SocketHandler* handler = nullptr;

    std::atomic<bool> aborted = false;  // set before `released`
    std::atomic<bool> paused = false;
    std::atomic<Seconds> pausedAt = 0;
};

using RecordTable = CbTable<QTCP_CB, BlockClass::k256>;

}  // namespace orx::qtcp
