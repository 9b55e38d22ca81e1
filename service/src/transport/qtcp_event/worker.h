// The thread that does all of QTCP's I/O.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/completion_port.h"
#include "transport/link_io.h"
#include "transport/qtcp_event/record.h"

namespace orx::qtcp {

// Serves one socket. It lives until all its operations have come back, which may be long after it has left its
// record, so a completion can never reach another connection or a later attempt.
class SocketHandler {
public:
    explicit SocketHandler(std::shared_ptr<QTCP_CB> record);
    virtual ~SocketHandler() = default;

    // Takes the record's socket and starts the first operation.
    void Start(platform::CompletionPort& port);
    bool IsFinished() const { return !socket_ && !HasOperations(); }

    virtual void OnCompletion(const platform::Completion& completion) = 0;
    virtual void OnRequests(LinkRequests requests) = 0;
    virtual void OnSecond() {}
    // The owner has let go.
    virtual void OnRelease() { Close(); }
    // The library is stopping.
    virtual void OnStop() { Close(); }
    // Reports the failure and closes.
    virtual void Fail();

protected:
    virtual void Begin() = 0;
    virtual bool HasOperations() const = 0;

    // Leaves the record, after a last report if one is given.
    void LeaveRecord(std::optional<TransportStatus> status = {});
    void Close();

    std::shared_ptr<QTCP_CB> record_;                // null once left
    std::unique_ptr<platform::AsyncSocket> socket_;  // null once closed
};

class Worker {
public:
    // How much one system call moves, in frames or segments. A connection that is held up keeps at most one such
    // batch for each direction, and proxied connections are many.
    static constexpr size_t kFramesPerBatch = 48;
    static constexpr size_t kSegmentsPerBatch = 16;

    Worker(RecordTable& table, std::unique_ptr<platform::CompletionPort> port, NodeTls tls)
        : table_(table), port_(std::move(port)), tls_(std::move(tls)) {}

    // The thread's body.
    void QTCP_WorkerThread();

    // Any thread.
    void Stop();
    void Request(QTCP_CB& record, LinkRequests requests);
    void RequestSend(QTCP_CB& record);
    void RequestSecond();
    uint32_t CountSockets() const { return handlerCount_; }

    // For the handlers. The two buffers are theirs until they return.
    const NodeTls& Tls() const { return tls_; }
    MutableBytes ReceiveRoom() { return receiveRoom_; }
    MutableBytes SendRoom() { return sendRoom_; }
    // Asks the record's handler to receive again after a moment, for a shortage whose end nobody announces.
    void RetrySoon(const QTCP_CB& record);

private:
    using Clock = std::chrono::steady_clock;

    void Dispatch(const platform::Completion& completion);
    void Serve(uint32_t index);
    void StartAttempt(const std::shared_ptr<QTCP_CB>& record);
    void RetryIfDue();
    template <class Step>
    void Drive(SocketHandler& handler, Step&& step);
    void DriveAll(void (SocketHandler::*step)());

    RecordTable& table_;
    const std::unique_ptr<platform::CompletionPort> port_;
    const NodeTls tls_;

    std::unordered_map<const SocketHandler*, std::unique_ptr<SocketHandler>> handlers_;
    std::atomic<uint32_t> handlerCount_ = 0;
    bool stopping_ = false;
    std::vector<uint32_t> retries_;
    Clock::time_point retryAt_;

    std::array<uint8_t, kFramesPerBatch * kFrameChunkBytes> receiveRoom_;
    std::array<uint8_t, kFramesPerBatch * kBatchSlotBytes> sendRoom_;
};

std::unique_ptr<SocketHandler> MakeListener(Worker& worker, std::shared_ptr<QTCP_CB> record);

}  // namespace orx::qtcp
