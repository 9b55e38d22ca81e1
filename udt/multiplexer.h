#pragma once

#include <memory>
#include <thread>

#include "udt/channel.h"
#include "udt/options.h"
#include "udt/receive_queue.h"
#include "udt/send_queue.h"

namespace orx::udt {

// One UDP port with its two queues and their workers, shared by the sockets bound to it.
//
// The queues and the connections they serve keep each other alive; stop() parts them.
class CMultiplexer {
public:
    // `creator` are the options of the socket for which the port is opened.
    CMultiplexer(std::unique_ptr<CChannel> channel, platform::Family family, const Options& creator);
    ~CMultiplexer() { stop(); }

    // Throws when a thread cannot be started.
    void startWorkers();
    // Joins the workers, so it must not be called by one, nor with a lock that they take. May be repeated.
    void stop();
    // Ends at once every send that waits for room, now and from now on. For the transport's exit.
    void interrupt() { channel_->interrupt(); }

    // Whether a socket with these options that binds to `local` shares this port.
    bool canBeSharedBy(const platform::Endpoint& local, const Options& options) const;

    uint16_t port() const { return channel_->port(); }
    bool isOn(const platform::Endpoint& local) const { return local.family == family_ && local.port == port(); }
    CSndQueue& sendQueue() { return sendQueue_; }
    CRcvQueue& receiveQueue() { return receiveQueue_; }
    // Control packets do not wait for the send worker.
    void sendControl(const ControlDatagram& datagram, const platform::Endpoint& to, IfFull ifFull = IfFull::kWait);
    // A datagram that is not the protocol's. False when the socket had no room for it.
    bool sendDatagram(ByteView datagram, const platform::Endpoint& to);

private:
    bool sendOne(ByteView datagram, const platform::Endpoint& to, IfFull ifFull);

    const std::unique_ptr<CChannel> channel_;
    const platform::Family family_;
    const int32_t mss_;
    const bool reusable_;
    CSndQueue sendQueue_;
    CRcvQueue receiveQueue_;
    std::thread sendWorker_;
    std::thread receiveWorker_;
};

}  // namespace orx::udt
