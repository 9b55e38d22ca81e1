/*
 * Joins one channel to a send and a receive queue, each run by a thread of its own. Control
 * packets and foreign datagrams skip the send queue and go straight to the channel, one at a time.
 */
#include "udt/multiplexer.h"

#include "udt/start_thread.h"

namespace orx::udt {

CMultiplexer::CMultiplexer(std::unique_ptr<CChannel> channel, platform::Family family, const Options& creator)
    : channel_(std::move(channel)),
      family_(family),
      mss_(creator.mss),
      reusable_(creator.reuseAddress),
      sendQueue_(*channel_, BlockSizeOf(mss_)),
      receiveQueue_(*channel_, BlockSizeOf(mss_)) {}

// If the second start throws, the first worker runs on until stop() joins it.
void CMultiplexer::startWorkers() {
    sendWorker_ = StartThread([this] { sendQueue_.worker(); });
    receiveWorker_ = StartThread([this] { receiveQueue_.worker(); });
}

void CMultiplexer::stop() {
    sendQueue_.close();
    receiveQueue_.close();
    if (sendWorker_.joinable()) sendWorker_.join();
    if (receiveWorker_.joinable()) receiveWorker_.join();
    // Must follow the join: the receive worker uses the connections without a lock.
    receiveQueue_.dropConnections();
}

bool CMultiplexer::canBeSharedBy(const platform::Endpoint& local, const Options& options) const {
    // Both the opener and the newcomer must allow reuse, and the MSS must match because the
    // queues' block size was fixed from it.
    return reusable_ && options.reuseAddress && isOn(local) && options.mss == mss_;
}

void CMultiplexer::sendControl(const ControlDatagram& datagram, const platform::Endpoint& to, IfFull ifFull) {
    sendOne(datagram.bytes(), to, ifFull);
}

bool CMultiplexer::sendDatagram(ByteView datagram, const platform::Endpoint& to) {
    return sendOne(datagram, to, IfFull::kReturn);
}

bool CMultiplexer::sendOne(ByteView datagram, const platform::Endpoint& to, IfFull ifFull) {
    const platform::OutgoingDatagram outgoing{.to = to, .payload = datagram};
    return channel_->sendto({&outgoing, 1}, ifFull) == 1;
}

}  // namespace orx::udt
