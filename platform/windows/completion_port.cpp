// A completion port on the system's own, with overlapped I/O.
//
// The system queues a completion for every call that it has accepted, also for one that succeeded at once. For a call
// that it refuses it queues nothing, so we post that one ourselves. The waiter that collects a completion finishes it
// under the socket's mutex, because the owner may be closing it or taking it back at that moment.
#include "platform/completion_port.h"

#include <algorithm>
#include <mutex>

#include "native_types.h"
#include "platform/socket_address.h"

#include <mswsock.h>

namespace orx::platform {
namespace {

constexpr size_t kEntriesPerWait = 64;
// AcceptEx wants 16 bytes more than each of the two addresses takes.
constexpr DWORD kAcceptAddressBytes = sizeof(sockaddr_in6) + 16;

enum class Kind : uint8_t { kAccept, kConnect, kSend, kReceive, kReceiveFrom };

class SharedSocket;

}  // namespace

// The system writes to all of this until the operation completes.
struct Operation::Native : OVERLAPPED {
    Operation* operation = nullptr;
    std::shared_ptr<SharedSocket> socket{};
    Kind kind = Kind::kReceive;
    int refusal = 0;  // the error of a call that the system did not accept
    bool noSystemCall = false;
    DWORD flags = 0;
    SocketAddress address{};
    Socket accepting{};
    std::array<uint8_t, 2 * kAcceptAddressBytes> acceptAddresses{};
};

Operation::Operation() : native_(std::make_unique<Native>()) {}

Operation::~Operation() = default;

namespace {

using Request = Operation::Native;

// Asked of each socket: the answer belongs to the socket's provider, and only until networking is stopped. On failure
// the thread's last error says why, and the request is marked for the user to report it.
template <typename Function>
Function FindExtension(const Socket& socket, GUID id, Request& request) {
    Function function = nullptr;
    DWORD returned = 0;
    const int outcome = WSAIoctl(ToNative(socket), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                                 sizeof function, &returned, nullptr, nullptr);
    request.noSystemCall = outcome != 0 || function == nullptr;
    if (request.noSystemCall && outcome == 0) WSASetLastError(WSAEOPNOTSUPP);
    return request.noSystemCall ? nullptr : function;
}

// These four answer whether the call finished at once; if not, the thread's last error says why.

bool BeginAccept(const Socket& listener, Request& request) {
    const auto acceptEx = FindExtension<LPFN_ACCEPTEX>(listener, WSAID_ACCEPTEX, request);
    const std::optional<Endpoint> local = acceptEx != nullptr ? listener.LocalEndpoint() : std::nullopt;
    if (local) request.accepting = Socket::Open(local->family, SocketKind::kStream);
    DWORD received = 0;
    return request.accepting.IsOpen() &&
           acceptEx(ToNative(listener), ToNative(request.accepting), request.acceptAddresses.data(), 0,
                    kAcceptAddressBytes, kAcceptAddressBytes, &received, &request);
}

bool BeginConnect(const Socket& socket, Request& request, const Endpoint& peer) {
    const auto connectEx = FindExtension<LPFN_CONNECTEX>(socket, WSAID_CONNECTEX, request);
    request.address = SocketAddress(peer);
    return connectEx != nullptr &&
           connectEx(ToNative(socket), request.address.Get(), request.address.length, nullptr, 0, nullptr, &request);
}

bool BeginSend(const Socket& socket, Request& request, WSABUF bytes) {
    return WSASend(ToNative(socket), &bytes, 1, nullptr, 0, &request, nullptr) == 0;
}

bool BeginReceive(const Socket& socket, Request& request, WSABUF room) {
    if (request.kind == Kind::kReceive)
        return WSARecv(ToNative(socket), &room, 1, nullptr, &request.flags, &request, nullptr) == 0;
    // To the kernel an oversized datagram is a warning and no error, so it queues that completion too.
    return WSARecvFrom(ToNative(socket), &room, 1, nullptr, &request.flags, request.address.Get(),
                       &request.address.length, &request, nullptr) == 0 ||
           WSAGetLastError() == WSAEMSGSIZE;
}

// A socket, shared by its owner and its operations in flight.
class SharedSocket : public std::enable_shared_from_this<SharedSocket> {
public:
    SharedSocket(HANDLE port, Socket socket, CompletionKey key) : port_(port), key_(key), socket_(std::move(socket)) {}

    const Socket& GetSocket() const { return socket_; }

    template <typename Begin, typename... Arguments>
    void Start(Operation& operation, Kind kind, Begin begin, const Arguments&... arguments) {
        const std::lock_guard lock(mutex_);
        Request& request = operation.GetNative();
        request = {OVERLAPPED{}, &operation, shared_from_this(), kind};
        ++inFlight_;
        if (socket_.IsOpen() && begin(socket_, request, arguments...)) return;

        const int error = socket_.IsOpen() ? WSAGetLastError() : WSA_OPERATION_ABORTED;
        if (error == WSA_IO_PENDING) return;
        request.refusal = error;
        PostQueuedCompletionStatus(port_, 0, key_, &request);
    }

    IoResult Finish(Request& request, DWORD bytes) {
        const std::lock_guard lock(mutex_);
        int error = ErrorOf(request);
        if (error == 0 && (request.kind == Kind::kAccept || request.kind == Kind::kConnect))
            error = EstablishConnection(request);
        request.accepting.Close();
        if (--inFlight_ == 0) closing_.Close();
        if (request.kind == Kind::kReceiveFrom) request.operation->peer = request.address.ToEndpoint();

        if (error == WSA_OPERATION_ABORTED) return {.status = IoStatus::kCancelled, .error = error};
        IoResult result = error == 0 ? IoResult{} : ResultOfError(error);
        if (result.status == IoStatus::kWouldBlock) result.status = IoStatus::kFailed;
        if (result.status != IoStatus::kFailed) result.bytes = bytes;
        result.noSystemCall = request.noSystemCall;
        return result;
    }

    // The socket stays bound to the port for good, which is harmless as long as its new user does no overlapped I/O.
    Socket Detach() {
        const std::lock_guard lock(mutex_);
        if (socket_.IsOpen()) CancelIoEx(reinterpret_cast<HANDLE>(socket_.Handle()), nullptr);
        return std::move(socket_);
    }

    // The handle stays open until the last operation is back. Wine finishes a receive through the handle's value, so
    // if that were reused at once, the receive would go on with another socket and never complete.
    void Close() {
        Socket socket = Detach();
        const std::lock_guard lock(mutex_);
        if (socket.IsOpen() && inFlight_ > 0) closing_ = std::move(socket);
    }

private:
    int ErrorOf(Request& request) const {
        if (request.refusal != 0) return request.refusal;
        if (request.Internal == 0) return 0;
        if (!socket_.IsOpen()) return WSA_OPERATION_ABORTED;
        DWORD bytes = 0;
        DWORD flags = 0;
        return WSAGetOverlappedResult(ToNative(socket_), &request, &bytes, FALSE, &flags) ? 0 : WSAGetLastError();
    }

    // Until its context is updated, a connection made by AcceptEx or ConnectEx has no peer and cannot be shut down.
    int EstablishConnection(Request& request) const {
        if (!socket_.IsOpen()) return WSA_OPERATION_ABORTED;
        if (request.kind == Kind::kConnect) {
            const int outcome = setsockopt(ToNative(socket_), SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
            return outcome == 0 ? 0 : WSAGetLastError();
        }
        if (!SetOption(request.accepting, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, ToNative(socket_)))
            return WSAGetLastError();
        const std::optional<Endpoint> client = request.accepting.PeerEndpoint();
        if (!client) return WSAGetLastError();
        request.operation->peer = *client;
        request.operation->accepted = std::move(request.accepting);
        return 0;
    }

    const HANDLE port_;
    const CompletionKey key_;
    std::mutex mutex_;
    Socket socket_;
    Socket closing_;
    unsigned inFlight_ = 0;
};

class OverlappedSocket final : public AsyncSocket {
public:
    explicit OverlappedSocket(std::shared_ptr<SharedSocket> shared) : shared_(std::move(shared)) {}
    ~OverlappedSocket() override { shared_->Close(); }

    void Accept(Operation& operation) override { shared_->Start(operation, Kind::kAccept, BeginAccept); }
    void Connect(Operation& operation, const Endpoint& peer) override {
        shared_->Start(operation, Kind::kConnect, BeginConnect, peer);
    }
    void Send(Operation& operation, ByteView bytes) override {
        shared_->Start(operation, Kind::kSend, BeginSend, ToBuffer(bytes));
    }
    void Receive(Operation& operation, MutableBytes buffer) override {
        shared_->Start(operation, Kind::kReceive, BeginReceive, ToBuffer(buffer));
    }
    void ReceiveFrom(Operation& operation, MutableBytes buffer) override {
        shared_->Start(operation, Kind::kReceiveFrom, BeginReceive, ToBuffer(buffer));
    }
    Socket Detach() override { return shared_->Detach(); }
    void Close() override { shared_->Close(); }
    const Socket& GetSocket() const override { return shared_->GetSocket(); }

private:
    const std::shared_ptr<SharedSocket> shared_;
};

Completion ToCompletion(const OVERLAPPED_ENTRY& entry) {
    if (entry.lpOverlapped == nullptr) return {.key = entry.lpCompletionKey, .code = entry.dwNumberOfBytesTransferred};
    auto& request = static_cast<Request&>(*entry.lpOverlapped);
    const std::shared_ptr<SharedSocket> socket = std::move(request.socket);
    return {.key = entry.lpCompletionKey,
            .operation = request.operation,
            .result = socket->Finish(request, entry.dwNumberOfBytesTransferred)};
}

class SystemPort final : public CompletionPort {
public:
    bool IsOpen() const { return port_ != nullptr; }

    std::unique_ptr<AsyncSocket> Attach(Socket socket, CompletionKey key) override {
        // Given the invalid handle, the call would make a new port.
        if (!socket.IsOpen() || !CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket.Handle()), port_.get(), key, 0))
            return nullptr;
        return std::make_unique<OverlappedSocket>(std::make_shared<SharedSocket>(port_.get(), std::move(socket), key));
    }

    void Post(CompletionKey key, uint32_t code) override {
        PostQueuedCompletionStatus(port_.get(), code, key, nullptr);
    }

    size_t Wait(std::span<Completion> completions, std::chrono::milliseconds timeout) override {
        std::array<OVERLAPPED_ENTRY, kEntriesPerWait> entries;
        const auto room = static_cast<ULONG>(std::min(completions.size(), entries.size()));
        const DWORD millis = timeout == kForever ? INFINITE : static_cast<DWORD>(timeout.count());
        ULONG count = 0;
        if (!GetQueuedCompletionStatusEx(port_.get(), entries.data(), room, &count, millis, FALSE)) return 0;
        std::ranges::transform(std::span(entries).first(count), completions.begin(), ToCompletion);
        return count;
    }

private:
    OwnedHandle port_{CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0)};
};

}  // namespace

std::unique_ptr<CompletionPort> CompletionPort::Create() {
    auto port = std::make_unique<SystemPort>();
    return port->IsOpen() ? std::move(port) : nullptr;
}

}  // namespace orx::platform
