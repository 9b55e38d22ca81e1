#include "platform/socket.h"

#include <algorithm>

#include "native_types.h"
#include "platform/socket_address.h"

#include <mswsock.h>

namespace orx::platform {
namespace {

using std::chrono::milliseconds;

constexpr DWORD kUdpNetReset = _WSAIOW(IOC_VENDOR, 15);

// Left on, a "port unreachable" or "time exceeded" caused by one peer fails the next receive, whoever it is for.
void IgnoreIcmpErrors(const Socket& socket) {
    for (const DWORD report : {DWORD{SIO_UDP_CONNRESET}, kUdpNetReset}) {
        BOOL enabled = FALSE;
        DWORD returned = 0;
        WSAIoctl(ToNative(socket), report, &enabled, sizeof enabled, nullptr, 0, &returned, nullptr, nullptr);
    }
}

// Not overlapped, so nothing is queued to a completion port to which the socket is, or once was, attached.
IoResult ReceivePieces(const Socket& socket, IncomingDatagram& datagram) {
    WSABUF pieces[] = {ToBuffer(datagram.header), ToBuffer(datagram.payload)};
    SocketAddress from;
    DWORD size = 0;
    DWORD flags = 0;
    const int outcome = WSARecvFrom(ToNative(socket), pieces, std::size(pieces), &size, &flags, from.Get(),
                                    &from.length, nullptr, nullptr);
    IoResult result = outcome == 0 ? IoResult{.bytes = size} : ResultOfError(WSAGetLastError());
    datagram.truncated = result.status == IoStatus::kTruncated;
    if (datagram.truncated) result.bytes = datagram.header.size() + datagram.payload.size();
    datagram.size = result.bytes;
    datagram.from = from.ToEndpoint();
    return result;
}

enum class Readiness : uint8_t { kReadable, kWritable };

bool WaitFor(const Socket& socket, Readiness readiness, milliseconds timeout) {
    fd_set wanted{1, {ToNative(socket)}};
    fd_set failed = wanted;
    const auto millis = static_cast<long>(std::max(timeout, milliseconds::zero()).count());
    timeval limit{.tv_sec = millis / 1000, .tv_usec = millis % 1000 * 1000};
    return (readiness == Readiness::kReadable ? select(0, &wanted, nullptr, &failed, &limit)
                                              : select(0, nullptr, &wanted, &failed, &limit)) != 0;
}

class EventReadWaiter final : public ReadWaiter {
public:
    explicit EventReadWaiter(const Socket& socket) : socket_(ToNative(socket)) {}
    ~EventReadWaiter() override { WSAEventSelect(socket_, nullptr, 0); }

    bool Subscribe() { return input_ && wake_ && WSAEventSelect(socket_, input_.get(), FD_READ | FD_CLOSE) == 0; }

    bool Wait(milliseconds timeout) override {
        const HANDLE events[] = {input_.get(), wake_.get()};
        const auto millis = static_cast<DWORD>(std::max(timeout, milliseconds::zero()).count());
        if (WaitForMultipleObjects(std::size(events), events, FALSE, millis) != WAIT_OBJECT_0) return false;
        // Clears the system's record of the event; the next receive call announces whatever it leaves behind.
        WSANETWORKEVENTS happened;
        WSAEnumNetworkEvents(socket_, nullptr, &happened);
        return true;
    }

    void Wake() override { SetEvent(wake_.get()); }

private:
    static OwnedHandle MakeAutoResetEvent() { return OwnedHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

    NativeSocket socket_;
    OwnedHandle input_ = MakeAutoResetEvent();
    OwnedHandle wake_ = MakeAutoResetEvent();
};

}  // namespace

bool StartNetworking() {
    WSADATA details;
    return WSAStartup(MAKEWORD(2, 2), &details) == 0;
}

void StopNetworking() { WSACleanup(); }

int LastSocketError() { return WSAGetLastError(); }

std::string SystemErrorText(int error) {
    std::array<wchar_t, 512> text{};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, static_cast<DWORD>(error), 0, text.data(), text.size(), nullptr);
    std::string line = ToUtf8({text.data(), length});
    line.erase(line.find_last_not_of(" \r\n") + 1);
    return line.empty() ? "Unknown error " + std::to_string(error) : line;
}

IoResult ResultOfError(int error) {
    switch (error) {
        case WSAEWOULDBLOCK: return {.status = IoStatus::kWouldBlock, .error = error};
        case WSAEMSGSIZE: return {.status = IoStatus::kTruncated, .error = error};
        default: return {.status = IoStatus::kFailed, .error = error};
    }
}

Socket Socket::Open(Family family, SocketKind kind) {
    Socket socket(WSASocketW(ToNative(family), kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM, 0, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket.IsOpen() || !socket.SetNonBlocking()) return {};
    if (kind == SocketKind::kDatagram) IgnoreIcmpErrors(socket);
    return socket;
}

bool Socket::SetNonBlocking() const {
    u_long nonBlocking = 1;
    return ioctlsocket(ToNative(*this), FIONBIO, &nonBlocking) == 0;
}

void Socket::Close() {
    if (!IsOpen()) return;
    const int error = WSAGetLastError();
    closesocket(Release());
    WSASetLastError(error);
}

bool Socket::SetReceiveBufferSize(int bytes) const { return SetOption(*this, SOL_SOCKET, SO_RCVBUF, bytes); }

// Windows already sizes the queue to the path, and would stop doing so if it were given a size.
void Socket::LimitUnsentBytes(int /*bytes*/) const {}

bool Socket::SetSendBufferSize(int bytes) const { return SetOption(*this, SOL_SOCKET, SO_SNDBUF, bytes); }

IoResult Socket::ReceiveFrom(MutableBytes buffer, Endpoint& from) const {
    IncomingDatagram datagram{.header = buffer};
    const IoResult result = ReceivePieces(*this, datagram);
    if (result.Ok() || datagram.truncated) from = datagram.from;
    return result;
}

size_t Socket::SendBatch(std::span<const OutgoingDatagram> datagrams) const {
    size_t done = 0;
    for (const OutgoingDatagram& datagram : datagrams) {
        WSABUF pieces[] = {ToBuffer(datagram.header), ToBuffer(datagram.payload)};
        SocketAddress to(datagram.to);
        DWORD sent = 0;
        if (WSASendTo(ToNative(*this), pieces, std::size(pieces), &sent, 0, to.Get(), to.length, nullptr, nullptr) !=
                0 &&
            WSAGetLastError() == WSAEWOULDBLOCK)
            break;
        ++done;
    }
    return done;
}

size_t Socket::ReceiveBatch(std::span<IncomingDatagram> datagrams) const {
    size_t received = 0;
    for (IncomingDatagram& datagram : datagrams) {
        if (!ReceivePieces(*this, datagram).Ok() && !datagram.truncated) break;
        ++received;
    }
    return received;
}

bool Socket::WaitReadable(milliseconds timeout) const { return WaitFor(*this, Readiness::kReadable, timeout); }

bool Socket::WaitWritable(milliseconds timeout) const { return WaitFor(*this, Readiness::kWritable, timeout); }

std::unique_ptr<ReadWaiter> ReadWaiter::Create(const Socket& socket) {
    auto waiter = std::make_unique<EventReadWaiter>(socket);
    return waiter->Subscribe() ? std::move(waiter) : nullptr;
}

}  // namespace orx::platform
