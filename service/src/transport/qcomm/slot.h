// A QCOMM socket and the I/O on it.
//
// The dispatcher alone opens, sends on and closes the socket; the workers only handle completions and start the next
// operation. An operation in flight holds its slot, so neither its buffer nor the slot can go before it is back.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/completion_port.h"
#include "transport/qcomm.h"
#include "vos/cb_table.h"

namespace orx::qcomm {

struct QCOMM_CB;
using SlotPtr = std::shared_ptr<QCOMM_CB>;

// QCOMM's message to itself, with a QcommSlot as the body: a close that began on another thread.
inline constexpr uint16_t kFinishCloseType = 5;

struct SlotOperation : platform::Operation {
    SlotPtr slot;  // while in flight
};

struct ReceiveContext : SlotOperation {
    std::array<uint8_t, kQcommReceiveBytes> buffer;
    uint32_t failuresInARow = 0;
};

// A stream's connect, and then the bytes on their way out.
struct SendContext : SlotOperation {
    std::mutex mutex;
    bool connected = false;
    bool busy = true;  // with the connect or a send
    std::vector<uint8_t> inFlight;
    std::vector<uint8_t> waiting;
};

struct QCOMM_CB : CbRecord {
    // Fixed before the first operation.
    uint32_t ownerKey = 0;
    MID owner = MAX_MID_NUM;
    platform::Family family = platform::Family::kIpv4;
    platform::Endpoint peer{};
    std::unique_ptr<platform::AsyncSocket> socket;
    std::unique_ptr<ReceiveContext> receive = std::make_unique<ReceiveContext>();
    std::unique_ptr<SendContext> send;  // streams only

    std::atomic<bool> closing = false;

    // The dispatcher's.
    std::optional<Millis> closedAt;

    QcommSlot Id() const { return {index, serial}; }
    bool IsStream() const { return send != nullptr; }
};

// The operations of all slots, and the workers that complete them.
class SlotIo {
public:
    explicit SlotIo(std::unique_ptr<platform::CompletionPort> port) : port_(std::move(port)) {}

    std::unique_ptr<platform::AsyncSocket> Attach(platform::Socket socket) {
        return port_->Attach(std::move(socket), 0);
    }
    void Connect(const SlotPtr& slot, const platform::Endpoint& target);
    void Receive(const SlotPtr& slot);
    // False when too much is waiting already.
    bool SendOnStream(const SlotPtr& slot, ByteView data);

    void QCOMM_WorkerThread();
    // Ends all workers. Any thread.
    void Stop();
    // Collects what is still in flight, once the workers have ended and the sockets are closed.
    void Drain();

private:
    void Launch(SlotOperation& operation, const SlotPtr& slot);
    SlotPtr Land(const platform::Completion& completion);
    void OnCompletion(const platform::Completion& completion);
    void OnDatagram(const SlotPtr& slot, const platform::IoResult& result);
    void OnStreamBytes(const SlotPtr& slot, const platform::IoResult& result);
    void OnConnectedOrSent(const SlotPtr& slot, const platform::IoResult& result);
    void SendWaiting(const SlotPtr& slot);

    const std::unique_ptr<platform::CompletionPort> port_;
    std::atomic<uint32_t> inFlight_ = 0;
};

// Posts an event without data to the owner. Any thread.
bool Notify(const QCOMM_CB& slot, QcommEvent event);
// Closes the slot with this event as its last, unless it is closing already. Any thread.
void CloseWith(QCOMM_CB& slot, QcommEvent event);
// Any thread.
void RequestClose(QCOMM_CB& slot);

}  // namespace orx::qcomm
