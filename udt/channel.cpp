#include "udt/channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "udt/exception.h"

namespace orx::udt {
namespace {

using namespace std::chrono_literals;

constexpr auto kSendTimeout = 10'000ms;
// Enough for a busy port to make room, and little enough that a close on a port that cannot send is not held up.
constexpr auto kBriefSendTimeout = 100ms;
// A blocked send looks this often whether the port is closing.
constexpr auto kSendWaitSlice = 50ms;

void Require(bool succeeded, ErrorCode error) {
    if (!succeeded) throw CUDTException(error, platform::LastSocketError());
}

class UdpChannel final : public CChannel {
public:
    UdpChannel(platform::Socket socket, UdpBufferSizes sizes) : socket_(std::move(socket)) {
        // The receive worker reads until the socket has nothing left, and a blocking read would keep it for good.
        Require(socket_.SetNonBlocking(), kErrorUdpSocket);
        Require(socket_.SetReceiveBufferSize(sizes.receiveBytes), kErrorUdpSocket);
        Require(socket_.SetSendBufferSize(sizes.sendBytes), kErrorUdpSocket);
        const auto local = socket_.LocalEndpoint();
        Require(local.has_value(), kErrorUdpSocket);
        port_ = local->port;
        waiter_ = platform::ReadWaiter::Create(socket_);
        Require(waiter_ != nullptr, kErrorUdpSocket);
    }

    uint16_t port() const override { return port_; }

    size_t sendto(std::span<const platform::OutgoingDatagram> datagrams, IfFull ifFull) override {
        // A brief wait that ran out says the port cannot send: the next waits only once a send has got through, so that
        // closing many connections on such a port does not cost a wait each.
        const bool waitsBriefly = ifFull == IfFull::kWaitBriefly && !cannotSend_;
        const bool waits = ifFull == IfFull::kWait || waitsBriefly;
        // The clock is read only once the port has no room: most sends, those of data among them, find some.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        size_t taken = 0;
        for (;;) {
            taken += socket_.SendBatch(datagrams.subspan(taken));
            if (taken == datagrams.size() || interrupted_ || !waits) break;
            const auto now = std::chrono::steady_clock::now();
            if (!deadline) deadline = now + (waitsBriefly ? kBriefSendTimeout : kSendTimeout);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
            if (left <= 0ms) break;
            socket_.WaitWritable(std::min<std::chrono::milliseconds>(left, kSendWaitSlice));
        }
        if (taken < datagrams.size()) {
            if (waitsBriefly) cannotSend_ = true;
        } else if (cannotSend_) {
            cannotSend_ = false;
        }
        return ifFull == IfFull::kWait ? datagrams.size() : taken;
    }

    size_t recvfrom(std::span<platform::IncomingDatagram> datagrams) override {
        return socket_.ReceiveBatch(datagrams);
    }

    void waitForInput(std::chrono::milliseconds limit) override { waiter_->Wait(limit); }

    void interrupt() override {
        interrupted_ = true;
        waiter_->Wake();
    }

private:
    platform::Socket socket_;
    std::unique_ptr<platform::ReadWaiter> waiter_;
    uint16_t port_ = 0;
    std::atomic<bool> interrupted_ = false;
    std::atomic<bool> cannotSend_ = false;
};

class UdpNetwork final : public Network {
public:
    UdpNetwork() { Require(platform::StartNetworking(), kErrorSetup); }
    ~UdpNetwork() override { platform::StopNetworking(); }

    std::unique_ptr<CChannel> open(const platform::Endpoint& local, UdpBufferSizes sizes) override {
        auto socket = platform::Socket::Open(local.family, platform::SocketKind::kDatagram);
        Require(socket.IsOpen(), kErrorSetup);
        if (local.port != 0) Require(socket.SetReuseAddress(), kErrorUdpSocket);
        if (local.family == platform::Family::kIpv6) Require(socket.SetDualStack(), kErrorUdpSocket);
        Require(socket.Bind(local), kErrorUdpSocket);
        return attach(std::move(socket), sizes);
    }

    std::unique_ptr<CChannel> attach(platform::Socket bound, UdpBufferSizes sizes) override {
        return std::make_unique<UdpChannel>(std::move(bound), sizes);
    }
};

}  // namespace

std::unique_ptr<Network> MakeUdpNetwork() { return std::make_unique<UdpNetwork>(); }

}  // namespace orx::udt
