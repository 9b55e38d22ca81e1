// What the connection records of QTCP and QUDT have in common.
//
// A record has no lock. Its socket and all I/O belong to the transport's thread; other threads leave requests in the
// record and wake that thread. The dispatcher creates a record, starts each attempt, and retires or reconnects it
// once the transport's thread has marked it dead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "transport/ipv6helper.h"
#include "transport/owner.h"
#include "vos/cb_table.h"
#include "vos/os_message.h"

namespace orx {

inline constexpr Millis kLinkTimerMillis = 1000;
// For QVTP's connections, the TLS handshake included.
inline constexpr Seconds kConnectLimitSeconds = 10;

enum class LinkRole : uint8_t { kListener, kAccepted, kOutgoing, kRendezvous };

// What the transport's thread is asked to do; several requests share one wake-up.
using LinkRequests = uint32_t;
inline constexpr LinkRequests kRequestStart = 1;
inline constexpr LinkRequests kRequestReceive = 2;
inline constexpr LinkRequests kRequestSend = 4;
inline constexpr LinkRequests kRequestTimeOut = 8;
inline constexpr LinkRequests kRequestRelease = 16;

// A transport's messages to itself, with a TransportLink as the body. They take their turn in the ring, so an owner
// has stored a link before it starts, and has seen a connection's last messages before the record goes or reconnects.
enum class LinkStep : uint16_t { kStart = 3, kAfterDeath = 4 };

struct LinkRecord : CbRecord {
    // Fixed before the first start.
    TransportLink link{};
    LinkRole role = LinkRole::kOutgoing;
    bool useTls = false;  // as a client; an accepted peer shows it by its first bytes
    uint16_t peerPort = 0;
    platform::Ipv4Address peerAddress = 0;

    // Written by the dispatcher while no attempt runs.
    bool usesIpv6 = false;

    // The dispatcher's.
    bool bindingMissed = false;
    Seconds attemptStart = 0;

    // Left by the transport's thread before it marks the record dead: a last report that is still to be made.
    std::optional<TransportStatus> unreported;

    std::atomic<LinkRequests> requests = 0;
    std::atomic<bool> sendWanted = false;  // stays set until the next pull, so further notifications cost nothing
    std::atomic<bool> released = false;    // the owner has let go
    std::atomic<bool> up = false;          // this attempt has connected, TLS included
    std::atomic<bool> dead = false;        // this attempt is over, and the transport's thread is done with it

    // True when the caller has to wake the transport's thread.
    bool AddRequests(LinkRequests added) { return requests.fetch_or(added) == 0; }

    bool Post(LinkStep step) const {
        return MSG_Post(link.transport, link.transport, static_cast<uint16_t>(step), link);
    }

    // Silent once the owner has let go. False when a report was lost.
    bool Report(TransportStatus status) const { return released || TRANSPORT_ReportStatus(link, status); }

    // An owner that missed the end of an attempt would take the next one for the same, or wait for this one for ever.
    void ReportEnd(TransportStatus status) { unreported = Report(status) ? std::nullopt : std::optional(status); }

    bool IsBound() const {
        const auto isBound = TRANSPORT_GetOwner(link.owner).isBound;
        return isBound == nullptr || isBound(link);
    }

    // The timer's binding check: true at the second miss, however long after the first.
    bool IsForgotten() { return !IsBound() && std::exchange(bindingMissed, true); }

    bool IsOverdue() const { return !up && !dead && VOS_Seconds() - attemptStart >= kConnectLimitSeconds; }

    bool Reconnects() const { return link.owner == kMidQvtp && role == LinkRole::kOutgoing && !released; }

    void BeginAttempt(bool ipv6) {
        usesIpv6 = ipv6;
        attemptStart = VOS_Seconds();
        up = false;
        dead = false;
    }
};

// Where to connect: the peer's IPv6 stand-in on a network that has nothing else, if it has one.
inline platform::Endpoint ReachableEndpoint(platform::Ipv4Address address, uint16_t port) {
    const auto mapped = IPV6_IsIpv6OnlyNetwork() ? IPV6_MapIpv4(address) : std::nullopt;
    return mapped ? platform::Endpoint::Ipv6(*mapped, port) : platform::Endpoint::Ipv4(address, port);
}

// A new record whose timer runs; null after an assert line. Dispatcher.
template <class Record, BlockClass kClass>
Record* CreateLinkRecord(CbTable<Record, kClass>& table, MID transport, MID owner, AppId appId, LinkRole role) {
    Record* record = table.Create();
    if (record == nullptr) {
        VOS_Assert(transport);
        return nullptr;
    }
    record->link = {transport, owner, appId, record->index, record->serial};
    record->role = role;
    if (table.StartTimer(*record, kLinkTimerMillis)) return record;
    table.Retire(record->index);
    return nullptr;
}

// The record for an owner's call, from any thread; null when the call is refused. A call that has merely lost the
// race with the owner's own close writes no assert line.
template <class Record, BlockClass kClass>
std::shared_ptr<Record> HoldForOwner(const CbTable<Record, kClass>& table, MID transport, const TransportLink& link) {
    std::shared_ptr<Record> record = table.Hold(link.index);
    if (!record || record->serial != link.serial) {
        VOS_Assert(transport, "%u:%u", link.index, link.appId);
        return nullptr;
    }
    return TRANSPORT_CheckOwner(link, record->link) && !record->released ? record : nullptr;
}

// The record that a LinkStep message is about, unless it has gone meanwhile. Dispatcher.
template <class Record, BlockClass kClass>
Record* FindForStep(const CbTable<Record, kClass>& table, const MSG& message) {
    const auto& link = message.Body<TransportLink>();
    Record* record = table.Find(link.index);
    return record != nullptr && record->serial == link.serial ? record : nullptr;
}

}  // namespace orx
