#pragma once

#include "transport/link_record.h"
#include "transport/qudt_event.h"

namespace orx::qudt {

// Keeps the tunnel from relaying the datagrams of one of the transport's own ports.
class PortReservation {
public:
    explicit PortReservation(uint16_t port);
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;
    ~PortReservation();

private:
    const uint16_t port_;
};

// The socket of one attempt. An accepted one reserves nothing: its port is the listener's.
struct AttemptSocket {
    UdtSocket socket{};
    std::unique_ptr<PortReservation> port{};
};

struct QUDT_CB : LinkRecord {
    NattTag nattTag = 0;

    // Left by the dispatcher for the task to take when an attempt starts.
    AttemptSocket next;

    // The dispatcher's: the last attempt that failed to come up did so over IPv6.
    bool avoidIpv6 = false;

    std::atomic<bool> datagramMode = false;
};

using RecordTable = CbTable<QUDT_CB, BlockClass::k256>;

}  // namespace orx::qudt
