// The thread that does all of QUDT's I/O. Each pass gives every connection with work one bounded turn.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "transport/qudt_event/session.h"

namespace orx::qudt {

class Task {
public:
    Task(RecordTable& table, NodeTls tls);

    // The thread's body. Its end closes every socket and stops the UDT transport.
    void QUDT_Task();

    // Any thread.
    void QUDT_Stop();
    void Request(QUDT_CB& record, LinkRequests requests);
    void RequestSend(QUDT_CB& record);

    // For the sessions. The two buffers are theirs until they return.
    const NodeTls& Tls() const { return tls_; }
    MutableBytes ReceiveRoom() { return receiveRoom_; }
    MutableBytes SendRoom() { return sendRoom_; }

private:
    static constexpr size_t kFramesPerBatch = 16;

    void RunPass();
    void Serve(uint32_t index);
    template <class Step>
    void Drive(uint32_t index, Step&& step);

    RecordTable& table_;
    const NodeTls tls_;
    std::atomic<bool> stopping_ = false;

    std::mutex pendingMutex_;
    std::vector<uint32_t> pending_;  // the records that have requests

    std::vector<uint32_t> taken_;
    udt::ReadySockets ready_;
    std::vector<std::unique_ptr<Session>> sessions_;  // by record index
    std::array<uint8_t, kFramesPerBatch * kFrameChunkBytes> receiveRoom_;
    std::array<uint8_t, kFramesPerBatch * kBatchSlotBytes> sendRoom_;
};

}  // namespace orx::qudt
