#include "platform/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "descriptor.h"
#include "platform/socket_address.h"

namespace orx::platform {
namespace {

using std::chrono::milliseconds;

// The system's description of up to kCapacity datagrams of two pieces each.
class MessageBatch {
public:
    static constexpr size_t kCapacity = 64;

    void Add(const SocketAddress& address, ByteView header, ByteView payload) {
        addresses_[size_] = address;
        pieces_[size_] = {ToPiece(header), ToPiece(payload)};
        messages_[size_] = {.msg_hdr = {.msg_name = addresses_[size_].Get(),
                                        .msg_namelen = address.length,
                                        .msg_iov = pieces_[size_].data(),
                                        .msg_iovlen = pieces_[size_].size()}};
        ++size_;
    }

    int Send(const Socket& socket) { return sendmmsg(ToNative(socket), messages_.data(), size_, kSendFlags); }
    int Receive(const Socket& socket) { return recvmmsg(ToNative(socket), messages_.data(), size_, 0, nullptr); }

    void Describe(size_t index, IncomingDatagram& datagram) const {
        datagram.from = addresses_[index].ToEndpoint();
        datagram.size = messages_[index].msg_len;
        datagram.truncated = (messages_[index].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }

private:
    static iovec ToPiece(ByteView bytes) { return {const_cast<uint8_t*>(bytes.data()), bytes.size()}; }

    std::array<SocketAddress, kCapacity> addresses_;
    std::array<std::array<iovec, 2>, kCapacity> pieces_;
    std::array<mmsghdr, kCapacity> messages_;
    unsigned size_ = 0;
};

template <typename Datagram>
std::span<Datagram> FirstBatchOf(std::span<Datagram> datagrams) {
    return datagrams.first(std::min(datagrams.size(), MessageBatch::kCapacity));
}

// False when the time ran out. A signal for the host does not cut the wait short.
bool Poll(std::span<pollfd> entries, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const int ready = poll(entries.data(), entries.size(), std::max(0, static_cast<int>(timeout.count())));
        if (ready >= 0 || errno != EINTR) return ready != 0;
        timeout = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    }
}

bool WaitFor(const Socket& socket, short events, milliseconds timeout) {
    pollfd entry{.fd = ToNative(socket), .events = events};
    return !socket.IsOpen() || Poll({&entry, 1}, timeout);
}

class PollReadWaiter final : public ReadWaiter {
public:
    explicit PollReadWaiter(const Socket& socket) : socket_(ToNative(socket)) {}

    bool IsUsable() const { return wake_.IsOpen(); }

    bool Wait(milliseconds timeout) override {
        pollfd entries[] = {{.fd = socket_, .events = POLLIN}, {.fd = wake_.Get(), .events = POLLIN}};
        Poll(entries, timeout);
        eventfd_t wakeUps = 0;
        if (entries[1].revents != 0) eventfd_read(wake_.Get(), &wakeUps);
        return entries[0].revents != 0;
    }

    void Wake() override { eventfd_write(wake_.Get(), 1); }

private:
    NativeSocket socket_;
    Descriptor wake_{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
};

}  // namespace

bool StartNetworking() { return true; }

void StopNetworking() {}

int LastSocketError() { return errno; }

std::string SystemErrorText(int error) { return std::generic_category().message(error); }

IoResult ResultOfError(int error) {
    return {.status = error == EAGAIN ? IoStatus::kWouldBlock : IoStatus::kFailed, .error = error};
}

Socket Socket::Open(Family family, SocketKind kind) {
    const int type = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
    return Socket(static_cast<SocketHandle>(socket(ToNative(family), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)));
}

void Socket::Close() {
    if (!IsOpen()) return;
    const int error = errno;
    close(static_cast<NativeSocket>(Release()));
    errno = error;
}

bool Socket::SetNonBlocking() const {
    const int flags = fcntl(ToNative(*this), F_GETFL);
    return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(ToNative(*this), F_SETFL, flags | O_NONBLOCK) == 0);
}

// The plain options are silently capped at a few hundred kilobytes; the forcing ones need the right to administer
// the network, which a tunnel's host has.
bool Socket::SetReceiveBufferSize(int bytes) const {
    return SetOption(*this, SOL_SOCKET, SO_RCVBUFFORCE, bytes) || SetOption(*this, SOL_SOCKET, SO_RCVBUF, bytes);
}

void Socket::LimitUnsentBytes(int bytes) const { SetOption(*this, IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes); }

bool Socket::SetSendBufferSize(int bytes) const {
    return SetOption(*this, SOL_SOCKET, SO_SNDBUFFORCE, bytes) || SetOption(*this, SOL_SOCKET, SO_SNDBUF, bytes);
}

IoResult Socket::ReceiveFrom(MutableBytes buffer, Endpoint& from) const {
    SocketAddress address;
    const IoResult result = ResultOfCall(
        recvfrom(ToNative(*this), buffer.data(), buffer.size(), MSG_TRUNC, address.Get(), &address.length));
    if (!result.Ok()) return result;
    from = address.ToEndpoint();
    return result.bytes <= buffer.size() ? result : IoResult{IoStatus::kTruncated, buffer.size(), EMSGSIZE};
}

size_t Socket::SendBatch(std::span<const OutgoingDatagram> datagrams) const {
    size_t done = 0;
    while (done < datagrams.size()) {
        MessageBatch batch;
        for (const OutgoingDatagram& datagram : FirstBatchOf(datagrams.subspan(done)))
            batch.Add(SocketAddress(datagram.to), datagram.header, datagram.payload);
        const int sent = batch.Send(*this);
        if (sent < 0 && errno == EAGAIN) break;
        // The call fails only when the first datagram is refused.
        done += static_cast<size_t>(std::max(sent, 1));
    }
    return done;
}

size_t Socket::ReceiveBatch(std::span<IncomingDatagram> datagrams) const {
    MessageBatch batch;
    for (const IncomingDatagram& room : FirstBatchOf(datagrams)) batch.Add({}, room.header, room.payload);
    const auto received = static_cast<size_t>(std::max(batch.Receive(*this), 0));
    for (size_t i = 0; i < received; ++i) batch.Describe(i, datagrams[i]);
    return received;
}

bool Socket::WaitReadable(milliseconds timeout) const { return WaitFor(*this, POLLIN, timeout); }

bool Socket::WaitWritable(milliseconds timeout) const { return WaitFor(*this, POLLOUT, timeout); }

std::unique_ptr<ReadWaiter> ReadWaiter::Create(const Socket& socket) {
    auto waiter = std::make_unique<PollReadWaiter>(socket);
    return waiter->IsUsable() ? std::move(waiter) : nullptr;
}

}  // namespace orx::platform
