// The sending side of a port: connections wait on a list until their next packet is due, and what is due leaves in
// batches.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "platform/clock.h"
#include "udt/channel.h"
#include "udt/packet.h"
#include "udt/timer.h"

namespace orx::udt {

class CUDT;

// Copies of data packets, gathered for one call of the channel. Being copies, they need no lock while they are sent.
class SendBatch {
public:
    explicit SendBatch(size_t maxPayloadBytes);

    bool empty() const { return sent_ == count_; }
    bool full() const { return count_ == kDatagrams; }
    // Only into a batch that is empty or has not been flushed yet.
    void add(const CPacket& packet, const platform::Endpoint& to);
    // Returns the number of bytes added since the last flush. With kReturn, what the channel did not take stays in the
    // batch, in order, for the next flush.
    size_t flush(CChannel& channel, IfFull ifFull);

private:
    static constexpr size_t kDatagrams = 32;

    const size_t slotBytes_;
    std::unique_ptr<uint8_t[]> storage_;
    std::array<platform::OutgoingDatagram, kDatagrams> datagrams_;
    size_t sent_ = 0;
    size_t count_ = 0;
    size_t bytes_ = 0;
};

// The connections that have something to send, earliest first. Thread-safe; its lock is innermost.
class CSndUList {
public:
    // True when the worker sleeps past `due`, so that the caller must wake it.
    bool insert(Nanos due, std::shared_ptr<CUDT> udt);
    std::shared_ptr<CUDT> takeDue(Nanos now);
    bool empty();
    // When the worker is next needed; nothing while the list is empty. It counts as asleep until its next takeDue.
    std::optional<Nanos> beginSleep();
    // Empties the list for good.
    void close();

private:
    struct Node {
        Nanos due;
        uint64_t turn;  // connections due at the same time take turns
        std::shared_ptr<CUDT> udt;

        bool operator>(const Node& other) const { return due != other.due ? due > other.due : turn > other.turn; }
    };

    std::mutex mutex_;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> nodes_;
    uint64_t nextTurn_ = 0;
    bool asleep_ = false;
    bool closed_ = false;
};

class CSndQueue {
public:
    CSndQueue(CChannel& channel, size_t maxPayloadBytes)
        : channel_(channel), batch_(maxPayloadBytes), callerBatch_(maxPayloadBytes) {}

    // Any thread. Lists a connection that is not listed; it stays so until it has nothing more to send.
    void schedule(const std::shared_ptr<CUDT>& udt, Nanos due);
    // Like schedule, but while the worker has nothing else to do, what is due leaves from the calling thread first:
    // light traffic then goes without the worker's wake-up. The calling thread never waits for room in the socket; the
    // worker sends what did not fit.
    void start(const std::shared_ptr<CUDT>& udt);

    // Sends one batch of the packets that are due, and returns its bytes.
    size_t sendDue();
    // The thread routine: sendDue and precise sleeps, until close.
    void worker();
    void close();

private:
    void sleepUntilDue();

    CChannel& channel_;
    CSndUList list_;
    SendBatch batch_;
    // Guards callerBatch_. The worker holds it while it fills and sends a batch: a connection that has run dry is off
    // the list before its last packets have gone, and a caller's batch must not overtake them.
    std::mutex callerMutex_;
    SendBatch callerBatch_;
    platform::Event wake_;
    std::atomic<bool> closing_ = false;
};

}  // namespace orx::udt
