// The readiness registry: the transport writes which sockets can be read or written, and one consumer waits for them.
//
// Readiness is a level: a socket is reported by every wait until the transport clears it or the interest is withdrawn.
// Any thread may call any function. The registry's lock is innermost, so callers may hold locks of their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "udt/types.h"

namespace orx::udt {

using EventFlags = uint32_t;
inline constexpr EventFlags kEventIn = 1;
inline constexpr EventFlags kEventOut = 4;
inline constexpr EventFlags kEventError = 8;  // counts as readable

// The values under which the ready sockets were registered. Keep one between waits: its storage is reused.
struct ReadySockets {
    std::vector<uint32_t> readable;
    std::vector<uint32_t> writable;
};

class CEventSlots {
public:
    // The registry of the sockets of udt/api.h.
    static CEventSlots& instance();

    // Sets which of kEventIn and kEventOut to report for a socket, under `value`; 0 withdraws it. An interest that is
    // already registered keeps its value. Closing a socket withdraws it too.
    void setInterest(UDTSOCKET id, EventFlags flags, uint32_t value);

    // Blocks until a socket is ready or `wake` has been called since the last wait returned, and replaces `ready`.
    void wait(ReadySockets& ready);
    // The same without blocking.
    void poll(ReadySockets& ready);
    // Ends the current wait, or else the next one. Makes no system call while nobody waits.
    void wake();

    // For the transport: makes a socket known. Interest in any other id, and its readiness, are ignored.
    void addSocket(UDTSOCKET id);
    // For the transport: records a change of readiness.
    void updateEvents(UDTSOCKET id, EventFlags flags, bool on);
    // For the transport: forgets a socket's readiness and interest.
    void removeSocket(UDTSOCKET id);

private:
    // A socket's standing in one direction.
    struct Watch {
        bool on = false;
        std::optional<uint32_t> interest;
        std::optional<size_t> readyPosition;
    };
    struct Entry {
        Watch read;
        Watch write;
    };
    using ReadyList = std::vector<Watch*>;

    static void refresh(Watch& watch, ReadyList& list);
    template <class Edit>
    void change(UDTSOCKET id, Edit edit);
    void signalConsumer(std::unique_lock<std::mutex>& lock);
    bool anyReady() const { return !readable_.empty() || !writable_.empty(); }
    void collect(ReadySockets& ready) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<UDTSOCKET, Entry> entries_;
    ReadyList readable_;
    ReadyList writable_;
    bool waiting_ = false;
    bool wakeRequested_ = false;
};

}  // namespace orx::udt
