// Options, opening, breaking and closing.
#include "udt/connection.h"
#include "udt/exception.h"

namespace orx::udt {

CUDT::CUDT(UDTSOCKET id, Options options, CEventSlots& events, const CCache& cache)
    : id_(id), events_(events), cache_(cache), options_(std::move(options)) {}

Options CUDT::options() const {
    const std::lock_guard guard(connectionLock_);
    return options_;
}

void CUDT::setOption(Option option, const OptionValue& value) {
    const std::lock_guard connectionGuard(connectionLock_);
    const std::lock_guard sendGuard(sendLock_);
    const std::lock_guard recvGuard(recvLock_);
    if (hasEnded()) throw CUDTException(kErrorBroken);
    Stage stage = multiplexer_ ? Stage::kOpened : Stage::kNew;
    if (attempt_ || connected_) stage = Stage::kConnectingOrConnected;
    options_.set(option, value, stage);
}

void CUDT::open(std::shared_ptr<CMultiplexer> multiplexer) {
    const std::lock_guard guard(connectionLock_);
    multiplexer_ = std::move(multiplexer);
    openedAt_ = CTimer::micros();
}

void CUDT::breakConnection(int collectorPasses) {
    collectorPassesLeft_ = collectorPasses;
    // Under both locks no send or receive can take the readiness back: from here on they see the break first.
    const std::lock_guard sendGuard(sendLock_);
    const std::lock_guard recvGuard(recvLock_);
    broken_ = true;
    events_.updateEvents(id_, kEventIn | kEventOut | kEventError, true);
    sendReady_.notify_all();
    recvReady_.notify_all();
}

bool CUDT::keepForReader() {
    const std::lock_guard guard(recvLock_);
    return connected_ && receiver_->stream.hasData() && collectorPassesLeft_-- > 0;
}

void CUDT::close() {
    if (linger()) {
        events_.removeSocket(id_);
    } else {
        closeNow(IfFull::kWaitBriefly);
    }
}

// True when the lingering goes on in the background.
bool CUDT::linger() {
    std::unique_lock lock(sendLock_);
    const auto nothingToWaitFor = [&] { return !isLive() || sender_->stream.empty(); };
    if (!options_.linger.on || nothingToWaitFor()) return false;
    if (options_.sendBlocking) {
        sendReady_.wait_for(lock, std::chrono::seconds(options_.linger.seconds), nothingToWaitFor);
        return false;
    }
    sender_->lingerDeadline = CTimer::micros() + options_.linger.seconds * kMicrosPerSecond;
    return true;
}

bool CUDT::isLingering(Micros now) const {
    const std::lock_guard guard(sendLock_);
    return isLive() && !sender_->stream.empty() && sender_->lingerDeadline && now < *sender_->lingerDeadline;
}

void CUDT::closeNow(IfFull shutdownIfFull) {
    closing_ = true;
    events_.removeSocket(id_);

    const std::lock_guard connectionGuard(connectionLock_);
    if (acceptor_) multiplexer_->receiveQueue().removeListener(*this);
    if (attempt_) endSetUp(kErrorSetup);
    if (!connected_) return;
    // A busy port makes room within moments, and the peer then ends at once instead of after its 10 s of silence. A
    // port that cannot send must not hold up a close for long, one connection after another, nor the library's exit,
    // which ends the wait; the peer finds out by itself if this is lost.
    if (!shutdownReceived_) sendControl({CTRL_SHUTDOWN, peerId_, {kEmptyWord}}, shutdownIfFull);

    const std::lock_guard sendGuard(sendLock_);
    const std::lock_guard recvGuard(recvLock_);
    sender_->controller->close();
    connected_ = false;
    sendReady_.notify_all();
    recvReady_.notify_all();
}

}  // namespace orx::udt
