#include "transport/qudt_event/task.h"

#include "udt/api.h"

namespace orx::qudt {

using udt::CEventSlots;

Task::Task(RecordTable& table, NodeTls tls) : table_(table), tls_(std::move(tls)), sessions_(table.Capacity()) {
    pending_.reserve(table.Capacity());
    taken_.reserve(table.Capacity());
}

void Task::QUDT_Task() {
    VOS_Log(kMidQudt, "Start QUDT_Task:%d\n", 0);
    while (!stopping_) VOS_SurviveOutOfMemory(kMidQudt, [this] { RunPass(); });
    sessions_.clear();
    // The sockets of records that never started must not outlast the transport either.
    table_.ForEach([](QUDT_CB& record) { record.next = {}; });
    UDT::cleanup();
    TLS_LeaveThread();
}

void Task::QUDT_Stop() {
    // The task's end closes every socket, and a close waits for the lock of a connection attempt, which the transport
    // holds while the attempt's request waits for room in a full port: up to 10 s.
    UDT::interrupt();
    stopping_ = true;
    CEventSlots::instance().wake();
}

void Task::Request(QUDT_CB& record, LinkRequests requests) {
    if (!record.AddRequests(requests)) return;
    {
        const std::lock_guard lock(pendingMutex_);
        pending_.push_back(record.index);
    }
    CEventSlots::instance().wake();
}

void Task::RequestSend(QUDT_CB& record) {
    if (!record.sendWanted.exchange(true)) Request(record, kRequestSend);
}

// Runs one step of the session at `index`, if there is one, and destroys the session if that was its last.
template <class Step>
void Task::Drive(uint32_t index, Step&& step) {
    std::unique_ptr<Session>& session = sessions_[index];
    if (!session) return;
    const bool survived = VOS_SurviveOutOfMemory(kMidQudt, [&] {
        step(*session);
        if (!session->HasEnded()) session->SyncInterest();
    });
    if (!survived) session->End(TransportStatus::kFailed);
    if (session->HasEnded()) session.reset();
}

void Task::RunPass() {
    CEventSlots::instance().wait(ready_);
    // Readiness first: a request may put a new session in the place of the one that the readiness was about.
    for (const uint32_t index : ready_.readable) Drive(index, [](Session& session) { session.OnReadable(); });
    for (const uint32_t index : ready_.writable) Drive(index, [](Session& session) { session.OnWritable(); });

    taken_.clear();
    {
        const std::lock_guard lock(pendingMutex_);
        taken_.swap(pending_);
    }
    for (const uint32_t index : taken_) Serve(index);
}

void Task::Serve(uint32_t index) {
    const std::shared_ptr<QUDT_CB> record = table_.Hold(index);
    if (!record) return;
    const LinkRequests requests = record->requests.exchange(0);
    if ((requests & kRequestStart) != 0) {
        const auto start = [&] { sessions_[index] = std::make_unique<Session>(*this, record); };
        if (!VOS_SurviveOutOfMemory(kMidQudt, start)) {
            record->unreported = TransportStatus::kFailed;
            record->dead = true;
        }
    }
    Drive(index, [&](Session& session) { session.OnRequests(requests); });
}

}  // namespace orx::qudt
