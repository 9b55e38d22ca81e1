// A completion port on epoll.
//
// An operation is tried at once on the caller's thread, and parked on its socket only if it would block. A socket is
// registered once, edge-triggered, and the waiter that sees an edge tries its parked operations again. Results go
// through a queue in memory, so a worker that feeds itself makes no system calls but the transfers.
//
// Lock order: a socket's mutex, then the port's.
#include "platform/completion_port.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "descriptor.h"
#include "platform/socket_address.h"

namespace orx::platform {

struct Operation::Native {
    enum class Kind : uint8_t { kAccept, kConnect, kSend, kReceive, kReceiveFrom };

    Kind kind = Kind::kReceive;
    MutableBytes buffer{};
    ByteView unsent{};
    size_t sent = 0;
    Endpoint target{};
};

Operation::Operation() : native_(std::make_unique<Native>()) {}

Operation::~Operation() = default;

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using Kind = Operation::Native::Kind;

constexpr size_t kEventsPerPoll = 64;
// While the queue never runs dry, every so many waits still look at the sockets, so that none of them starves.
constexpr unsigned kWaitsPerPoll = 4;
constexpr IoResult kCancelled{.status = IoStatus::kCancelled, .error = ECANCELED};
constexpr IoResult kWouldBlock{.status = IoStatus::kWouldBlock};

// Events name a socket by a number that is never used again, since one may be in a waiter's hands when it closes.
using WatchId = uint64_t;
constexpr WatchId kWakeUpId = 0;

// A waiter that queues a completion need not wake another: it is about to take from the queue itself.
enum class Caller : uint8_t { kWaiter, kOther };

class WatchedSocket;

class EpollPort final : public CompletionPort {
public:
    bool Open() { return epoll_.IsOpen() && wakeUp_.IsOpen() && Watch(wakeUp_.Get(), EPOLLIN, kWakeUpId); }

    std::unique_ptr<AsyncSocket> Attach(Socket socket, CompletionKey key) override;
    void Post(CompletionKey key, uint32_t code) override { Queue({.key = key, .code = code}, Caller::kOther); }
    size_t Wait(std::span<Completion> completions, milliseconds timeout) override;

    void Queue(const Completion& completion, Caller caller);
    void Forget(WatchId id, const Socket& socket);

private:
    using Lock = std::unique_lock<std::mutex>;

    bool Watch(int descriptor, uint32_t events, WatchId id);
    void Poll(Lock& lock, milliseconds timeout);
    void WakeSleeperAndUnlock(Lock& lock);

    Descriptor epoll_{epoll_create1(EPOLL_CLOEXEC)};
    // Edge-triggered, so every write is an event and the counter is never read.
    Descriptor wakeUp_{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

    std::mutex mutex_;
    std::deque<Completion> ready_;
    std::unordered_map<WatchId, std::shared_ptr<WatchedSocket>> sockets_;
    WatchId lastId_ = kWakeUpId;
    unsigned sleepers_ = 0;
    unsigned waitsSincePoll_ = 0;
    bool wakeUpUnderWay_ = false;
};

// A socket with its parked operations, shared by its owner and the waiters that hold an event for it.
class WatchedSocket {
public:
    WatchedSocket(EpollPort& port, WatchId id, Socket socket, CompletionKey key)
        : port_(port), id_(id), key_(key), socket_(std::move(socket)) {}

    const Socket& GetSocket() const { return socket_; }

    void Start(Operation& operation, const Operation::Native& request) {
        const std::lock_guard lock(mutex_);
        operation.GetNative() = request;
        Operation*& parked = IsOutbound(request.kind) ? outbound_ : inbound_;
        parked = &operation;
        Advance(parked, Caller::kOther);
    }

    void OnEvents(uint32_t events) {
        const std::lock_guard lock(mutex_);
        if ((events & (EPOLLRDHUP | EPOLLPRI)) != 0) shortReadDrains_ = false;
        if ((events & ~uint32_t{EPOLLOUT}) != 0) mayHaveInput_ = true;
        if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) Advance(outbound_, Caller::kWaiter);
        Advance(inbound_, Caller::kWaiter);
    }

    Socket Detach() {
        const std::lock_guard lock(mutex_);
        if (socket_.IsOpen()) port_.Forget(id_, socket_);
        Socket socket = std::move(socket_);
        Advance(outbound_, Caller::kOther);
        Advance(inbound_, Caller::kOther);
        return socket;
    }

private:
    static bool IsOutbound(Kind kind) { return kind == Kind::kSend || kind == Kind::kConnect; }

    void Advance(Operation*& parked, Caller caller) {
        if (parked == nullptr) return;
        const IoResult result = socket_.IsOpen() ? Attempt(*parked) : kCancelled;
        if (result.status == IoStatus::kWouldBlock) return;
        port_.Queue({.key = key_, .operation = std::exchange(parked, nullptr), .result = result}, caller);
    }

    IoResult Attempt(Operation& operation) {
        Operation::Native& request = operation.GetNative();
        if (request.kind == Kind::kSend) return AttemptSend(request);
        if (request.kind == Kind::kConnect) return AttemptConnect(request.target);

        if (!mayHaveInput_) return kWouldBlock;
        const IoResult result = request.kind == Kind::kAccept    ? AttemptAccept(operation)
                                : request.kind == Kind::kReceive ? AttemptReceive(request.buffer)
                                                                 : socket_.ReceiveFrom(request.buffer, operation.peer);
        if (result.status == IoStatus::kWouldBlock) mayHaveInput_ = false;
        return result;
    }

    IoResult AttemptSend(Operation::Native& request) {
        while (!request.unsent.empty()) {
            const IoResult result = socket_.Send(request.unsent);
            if (!result.Ok()) return result;
            request.unsent = request.unsent.subspan(result.bytes);
            request.sent += result.bytes;
        }
        return {.bytes = request.sent};
    }

    // Repeating the call tells how the first one has fared, so an event from before it began does no harm.
    IoResult AttemptConnect(const Endpoint& target) {
        SocketAddress address(target);
        if (connect(ToNative(socket_), address.Get(), address.length) == 0) return {};
        return errno == EINPROGRESS || errno == EALREADY ? kWouldBlock : ResultOfError(errno);
    }

    IoResult AttemptAccept(Operation& operation) {
        SocketAddress client;
        const int accepted = accept4(ToNative(socket_), client.Get(), &client.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
            // Out of descriptors the client stays queued; trying again before the next one comes would only spin.
            if (errno == EMFILE || errno == ENFILE) mayHaveInput_ = false;
            return ResultOfError(errno);
        }
        operation.accepted = Socket(static_cast<SocketHandle>(accepted));
        operation.peer = client.ToEndpoint();
        return {};
    }

    IoResult AttemptReceive(MutableBytes buffer) {
        const IoResult result = socket_.Receive(buffer);
        if (result.bytes > 0 && result.bytes < buffer.size() && shortReadDrains_) mayHaveInput_ = false;
        return result;
    }

    EpollPort& port_;
    const WatchId id_;
    const CompletionKey key_;

    std::mutex mutex_;
    Socket socket_;
    Operation* inbound_ = nullptr;
    Operation* outbound_ = nullptr;
    // False from the moment the input is known to be empty until the next edge: that saves a futile call.
    bool mayHaveInput_ = true;
    // Not so once the stream's end or an urgent mark has been announced: it lies behind the bytes, with no new edge.
    bool shortReadDrains_ = true;
};

class EpollSocket final : public AsyncSocket {
public:
    explicit EpollSocket(std::shared_ptr<WatchedSocket> watched) : watched_(std::move(watched)) {}
    ~EpollSocket() override { watched_->Detach(); }

    void Accept(Operation& operation) override { watched_->Start(operation, {.kind = Kind::kAccept}); }
    void Connect(Operation& operation, const Endpoint& peer) override {
        watched_->Start(operation, {.kind = Kind::kConnect, .target = peer});
    }
    void Send(Operation& operation, ByteView bytes) override {
        watched_->Start(operation, {.kind = Kind::kSend, .unsent = bytes});
    }
    void Receive(Operation& operation, MutableBytes buffer) override {
        watched_->Start(operation, {.kind = Kind::kReceive, .buffer = buffer});
    }
    void ReceiveFrom(Operation& operation, MutableBytes buffer) override {
        watched_->Start(operation, {.kind = Kind::kReceiveFrom, .buffer = buffer});
    }
    Socket Detach() override { return watched_->Detach(); }
    void Close() override { watched_->Detach(); }
    const Socket& GetSocket() const override { return watched_->GetSocket(); }

private:
    const std::shared_ptr<WatchedSocket> watched_;
};

// A datagram socket would report room after every send, and nobody waits for that.
uint32_t EventsOfInterest(const Socket& socket) {
    int type = SOCK_STREAM;
    socklen_t length = sizeof type;
    getsockopt(ToNative(socket), SOL_SOCKET, SO_TYPE, &type, &length);
    return type == SOCK_DGRAM ? EPOLLIN : EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLPRI;
}

bool EpollPort::Watch(int descriptor, uint32_t events, WatchId id) {
    epoll_event event{.events = events | EPOLLET, .data = {.u64 = id}};
    return epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, descriptor, &event) == 0;
}

std::unique_ptr<AsyncSocket> EpollPort::Attach(Socket socket, CompletionKey key) {
    const uint32_t events = EventsOfInterest(socket);
    const std::lock_guard lock(mutex_);
    const WatchId id = ++lastId_;
    if (!Watch(ToNative(socket), events, id)) return nullptr;
    auto watched = std::make_shared<WatchedSocket>(*this, id, std::move(socket), key);
    sockets_.emplace(id, watched);
    return std::make_unique<EpollSocket>(std::move(watched));
}

void EpollPort::Forget(WatchId id, const Socket& socket) {
    epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, ToNative(socket), nullptr);
    const std::lock_guard lock(mutex_);
    sockets_.erase(id);
}

void EpollPort::Queue(const Completion& completion, Caller caller) {
    Lock lock(mutex_);
    ready_.push_back(completion);
    if (caller == Caller::kOther) WakeSleeperAndUnlock(lock);
}

void EpollPort::WakeSleeperAndUnlock(Lock& lock) {
    const bool needed = !ready_.empty() && sleepers_ > 0 && !wakeUpUnderWay_;
    if (needed) wakeUpUnderWay_ = true;
    lock.unlock();
    if (needed) eventfd_write(wakeUp_.Get(), 1);
}

void EpollPort::Poll(Lock& lock, milliseconds timeout) {
    std::array<epoll_event, kEventsPerPoll> events;
    const unsigned sleeping = timeout != milliseconds::zero() ? 1 : 0;
    waitsSincePoll_ = 0;
    sleepers_ += sleeping;
    lock.unlock();
    const int count = epoll_wait(epoll_.Get(), events.data(), kEventsPerPoll, static_cast<int>(timeout.count()));
    lock.lock();
    sleepers_ -= sleeping;

    for (const epoll_event& event : std::span(events).first(static_cast<size_t>(std::max(count, 0)))) {
        const WatchId id = event.data.u64;
        if (id == kWakeUpId) {
            wakeUpUnderWay_ = false;
        } else if (const auto found = sockets_.find(id); found != sockets_.end()) {
            const std::shared_ptr<WatchedSocket> socket = found->second;
            lock.unlock();
            socket->OnEvents(event.events);
            lock.lock();
        }
    }
}

size_t EpollPort::Wait(std::span<Completion> completions, milliseconds timeout) {
    const bool limited = timeout != kForever;
    const auto deadline = limited ? steady_clock::now() + timeout : steady_clock::time_point::max();

    Lock lock(mutex_);
    if (!ready_.empty() && ++waitsSincePoll_ >= kWaitsPerPoll) Poll(lock, milliseconds::zero());
    while (ready_.empty()) {
        Poll(lock, timeout);
        if (!limited) continue;
        timeout = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
        if (timeout <= milliseconds::zero()) break;
    }

    const size_t count = std::min(completions.size(), ready_.size());
    for (Completion& completion : completions.first(count)) {
        completion = ready_.front();
        ready_.pop_front();
    }
    WakeSleeperAndUnlock(lock);
    return count;
}

}  // namespace

std::unique_ptr<CompletionPort> CompletionPort::Create() {
    auto port = std::make_unique<EpollPort>();
    return port->Open() ? std::move(port) : nullptr;
}

}  // namespace orx::platform
