#include "transport/qtcp_event/worker.h"

#include <algorithm>

#include "transport/qtcp_event/stream.h"

namespace orx::qtcp {
namespace {

using platform::Completion;
using platform::CompletionKey;
using platform::CompletionPort;

// An operation's key is its handler. A posted key is the index of a record that has requests, or one of these.
constexpr CompletionKey kStopKey = kTcpConnectionCapacity;
constexpr CompletionKey kSecondKey = kStopKey + 1;

constexpr size_t kCompletionsPerWait = 64;
constexpr std::chrono::milliseconds kRetryDelay{2};

}  // namespace

SocketHandler::SocketHandler(std::shared_ptr<QTCP_CB> record) : record_(std::move(record)) {}

void SocketHandler::Start(CompletionPort& port) {
    record_->handler = this;
    socket_ = port.Attach(std::move(record_->socket), reinterpret_cast<CompletionKey>(this));
    if (socket_) return Begin();
    VOS_Assert(kMidQtcp);
    Fail();
}

void SocketHandler::Fail() {
    socket_.reset();
    LeaveRecord(TransportStatus::kFailed);
}

void SocketHandler::LeaveRecord(std::optional<TransportStatus> status) {
    const std::shared_ptr<QTCP_CB> record = std::move(record_);
    if (!record) return;
    record->handler = nullptr;
    if (status) record->ReportEnd(*status);
    record->dead = true;
}

void SocketHandler::Close() {
    socket_.reset();
    LeaveRecord();
}

void Worker::QTCP_WorkerThread() {
    std::array<Completion, kCompletionsPerWait> completions;
    while (!stopping_ || !handlers_.empty()) {
        const size_t count = port_->Wait(completions, retries_.empty() ? CompletionPort::kForever : kRetryDelay);
        for (const Completion& completion : std::span(completions).first(count)) {
            VOS_SurviveOutOfMemory(kMidQtcp, [&] { Dispatch(completion); });
        }
        RetryIfDue();
    }
    TLS_LeaveThread();
}

void Worker::Stop() { port_->Post(kStopKey, 0); }

void Worker::Request(QTCP_CB& record, LinkRequests requests) {
    if (record.AddRequests(requests)) port_->Post(record.index, 0);
}

void Worker::RequestSend(QTCP_CB& record) {
    if (!record.sendWanted.exchange(true)) Request(record, kRequestSend);
}

void Worker::RequestSecond() {
    if (handlerCount_ > 0) port_->Post(kSecondKey, 0);
}

void Worker::RetrySoon(const QTCP_CB& record) {
    if (retries_.empty()) retryAt_ = Clock::now() + kRetryDelay;
    if (std::ranges::find(retries_, record.index) == retries_.end()) retries_.push_back(record.index);
}

void Worker::RetryIfDue() {
    if (retries_.empty() || Clock::now() < retryAt_) return;
    for (const uint32_t index : retries_) {
        if (const std::shared_ptr<QTCP_CB> record = table_.Hold(index)) Request(*record, kRequestReceive);
    }
    retries_.clear();
}

// Runs one step of a handler, and destroys the handler if that was its last.
template <class Step>
void Worker::Drive(SocketHandler& handler, Step&& step) {
    if (!VOS_SurviveOutOfMemory(kMidQtcp, step)) handler.Fail();
    if (!handler.IsFinished()) return;
    handlers_.erase(&handler);
    --handlerCount_;
}

void Worker::DriveAll(void (SocketHandler::*step)()) {
    for (auto next = handlers_.begin(); next != handlers_.end();) {
        SocketHandler& handler = *(next++)->second;
        Drive(handler, [&] { (handler.*step)(); });
    }
}

void Worker::Dispatch(const Completion& completion) {
    if (completion.operation != nullptr) {
        auto& handler = *reinterpret_cast<SocketHandler*>(completion.key);  // NOLINT(performance-no-int-to-ptr)
        Drive(handler, [&] { handler.OnCompletion(completion); });
    } else if (completion.key == kStopKey) {
        stopping_ = true;
        DriveAll(&SocketHandler::OnStop);
    } else if (completion.key == kSecondKey) {
        DriveAll(&SocketHandler::OnSecond);
    } else if (!stopping_) {
        Serve(static_cast<uint32_t>(completion.key));
    }
}

void Worker::Serve(uint32_t index) {
    const std::shared_ptr<QTCP_CB> record = table_.Hold(index);
    if (!record) return;
    const LinkRequests requests = record->requests.exchange(0);
    if (SocketHandler* handler = record->handler) {
        Drive(*handler, [&] { record->released ? handler->OnRelease() : handler->OnRequests(requests); });
    } else if (record->released) {
        record->dead = true;
    } else if ((requests & kRequestStart) != 0) {
        StartAttempt(record);
    }
}

void Worker::StartAttempt(const std::shared_ptr<QTCP_CB>& record) {
    SocketHandler* handler = nullptr;
    const bool made = VOS_SurviveOutOfMemory(kMidQtcp, [&] {
        std::unique_ptr<SocketHandler> owned =
            record->role == LinkRole::kListener ? MakeListener(*this, record) : std::make_unique<Stream>(*this, record);
        handler = owned.get();
        handlers_.emplace(handler, std::move(owned));
    });
    if (!made) {
        record->unreported = TransportStatus::kFailed;
        record->dead = true;
        return;
    }
    ++handlerCount_;
    Drive(*handler, [&] { handler->Start(*port_); });
}

}  // namespace orx::qtcp
