// One UDT socket in the hands of the task: a listener, or one attempt of a connection.
#pragma once

#include <memory>
#include <vector>

#include "transport/link_io.h"
#include "transport/qudt_event/record.h"
#include "udt/event_slots.h"

namespace orx::qudt {

class Task;

class Session {
public:
    // Takes the record's socket.
    Session(Task& task, std::shared_ptr<QUDT_CB> record);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Closes the socket and marks the record dead.
    ~Session();

    void OnRequests(LinkRequests requests);
    void OnReadable();
    void OnWritable();
    void End(TransportStatus status);

    // After each of the above: a session that has ended is destroyed, any other tells the registry what it waits for.
    bool HasEnded() const { return ended_; }
    void SyncInterest();

private:
    udt::UDTSOCKET Id() const { return own_.socket.Id(); }

    void AcceptAll();
    void FinishConnect();
    bool StartTls(const TlsContext& context);
    bool OnUp();

    bool ReceiveOnce();
    void Deliver(ByteView bytes);

    void SendRound();
    bool DivertToSecondStream(ByteView frame);
    void Transmit(ByteView bytes);

    Task& task_;
    const std::shared_ptr<QUDT_CB> record_;
    AttemptSocket own_;
    udt::EventFlags interest_ = 0;
    bool connecting_;
    bool awaitsFirstBytes_;
    bool ended_ = false;
    std::unique_ptr<TlsSession> tls_;
    std::vector<uint8_t> unsent_;  // what the transport had no room for
};

}  // namespace orx::qudt
