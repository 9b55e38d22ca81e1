// The receiving side of a port: reads every datagram, hands it to its socket and runs the sockets' timers.
//
// One thread does all of that, so a connection's handshake, packet handlers and timers never run at the same time.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "udt/channel.h"
#include "udt/packet.h"
#include "udt/timer.h"
#include "udt/unit_queue.h"

namespace orx::udt {

class CUDT;

// The timers of every connection run at least this often.
inline constexpr Micros kTimerPeriod = 50'000;

// The sockets of a port that are connecting. Thread-safe; its lock is innermost.
class CConnectorList {
public:
    void insert(std::shared_ptr<CUDT> udt, const platform::Endpoint& peer);
    void remove(UDTSOCKET id);
    // An id of 0 matches any socket that connects to `peer`.
    std::shared_ptr<CUDT> find(UDTSOCKET id, const platform::Endpoint& peer) const;
    std::vector<std::shared_ptr<CUDT>> all() const;

private:
    struct Entry {
        std::shared_ptr<CUDT> udt;
        platform::Endpoint peer;
    };

    mutable std::mutex mutex_;
    std::map<UDTSOCKET, Entry> entries_;
};

// The connected sockets, by the time at which their timers must run at the latest.
using CRcvTimerList = std::multimap<Micros, UDTSOCKET>;

class CRcvQueue {
public:
    CRcvQueue(CChannel& channel, size_t maxPayloadBytes);

    // Any thread. False when the port already has a live listener.
    bool setListener(std::shared_ptr<CUDT> listener);
    void removeListener(const CUDT& listener);
    CConnectorList& connectors() { return connectors_; }

    // Serves a socket that has just connected, until it breaks or closes. Only on the receiving thread. It takes the
    // place of any socket that is still served under the same id, and its timer runs now.
    void adopt(const std::shared_ptr<CUDT>& udt, Micros now);

    // Handles one batch of the datagrams that have arrived, then the timers that are due. Returns the batch's size.
    size_t receiveDue();
    // The thread routine: receiveDue and waits, until close.
    void worker();
    void close();
    // Lets go of the connected sockets, once the thread has ended.
    void dropConnections();

private:
    static constexpr size_t kBatchDatagrams = 32;

    struct Served {
        std::shared_ptr<CUDT> udt;
        CRcvTimerList::iterator timer;
    };

    size_t receiveBatch();
    void dispatch(const platform::IncomingDatagram& datagram, UnitPtr& unit);
    void dispatchToSetUp(const CPacket& packet, const platform::Endpoint& from);
    void switchReaderTo(CUDT* next);
    void runTimers(Micros now);
    void moveTimer(Served& served, Micros due);
    std::chrono::milliseconds timeUntilNextTimer() const;

    CChannel& channel_;
    const size_t maxPayloadBytes_;
    std::atomic<bool> closing_ = false;
    CUnitQueue pool_;
    CConnectorList connectors_;

    std::mutex listenerLock_;
    std::shared_ptr<CUDT> listener_;

    // The receiving thread's own.
    std::array<UnitPtr, kBatchDatagrams> units_;
    UnitPtr spare_;
    std::array<platform::IncomingDatagram, kBatchDatagrams> datagrams_;
    std::unordered_map<UDTSOCKET, Served> connections_;
    CRcvTimerList timers_;
    CUDT* unannounced_ = nullptr;  // the connection that the batch's latest data packets went to
};

}  // namespace orx::udt
