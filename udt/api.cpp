#include "udt/api.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>

#include "udt/exception.h"
#include "udt/immortal.h"
#include "udt/united.h"

namespace orx::udt {
namespace {

constexpr int kFailed = -1;
// A count of bytes must fit the result.
constexpr size_t kMaxBytesPerCall = std::numeric_limits<int>::max();

thread_local int lastError = kSuccess;

// Holds the process's manager from the first socket until cleanup. A call in progress shares it, so that cleanup on
// another thread cannot take it away.
class Transport {
public:
    std::shared_ptr<CUDTUnited> startup() {
        const std::lock_guard guard(mutex_);
        if (!united_) united_ = MakeUnited();
        return united_;
    }

    std::shared_ptr<CUDTUnited> running() {
        const std::lock_guard guard(mutex_);
        return united_;
    }

    void cleanup() {
        const std::lock_guard guard(mutex_);
        if (united_) std::exchange(united_, nullptr)->shutDown();
    }

private:
    static std::shared_ptr<CUDTUnited> MakeUnited() {
        return std::make_shared<CUDTUnited>(Environment{.network = MakeUdpNetwork(),
                                                        .events = CEventSlots::instance(),
                                                        .random = std::mt19937(std::random_device()())});
    }

    std::mutex mutex_;
    std::shared_ptr<CUDTUnited> united_;
};

Transport& TheTransport() {
    static Immortal<Transport> transport;
    return transport.value;
}

std::shared_ptr<CUDTUnited> United() {
    std::shared_ptr<CUDTUnited> united = TheTransport().running();
    if (!united) throw CUDTException(kErrorInvalidSocket);
    return united;
}

int Fail(int error) {
    lastError = error;
    return kFailed;
}

// Gives the call's result, 0 if it has none, or the failure that it throws.
template <class Call>
int Guarded(Call call) {
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return 0;
        } else {
            return static_cast<int>(call());
        }
    } catch (const CUDTException& error) {
        return Fail(error.getErrorCode());
    } catch (const std::bad_alloc&) {
        return Fail(kErrorNoMemory);
    } catch (...) {
        return Fail(kErrorUnknown);
    }
}

// Finding nothing is the usual end of a non-blocking caller's round, and too frequent for an exception.
template <class Result>
int OrNoData(const std::optional<Result>& result) {
    return result ? static_cast<int>(*result) : Fail(kErrorNoData);
}

template <class Bytes>
Bytes Bounded(Bytes bytes) {
    return bytes.first(std::min(bytes.size(), kMaxBytesPerCall));
}

}  // namespace

UDTSOCKET socket(platform::Family family) {
    return Guarded([&] { return TheTransport().startup()->newSocket(family); });
}

void cleanup() { TheTransport().cleanup(); }

void interrupt() {
    if (const std::shared_ptr<CUDTUnited> united = TheTransport().running()) united->interrupt();
}

int bind(UDTSOCKET u, const platform::Endpoint& local) {
    return Guarded([&] { United()->bind(u, local); });
}

int bind2(UDTSOCKET u, platform::Socket udpSocket) {
    return Guarded([&] { United()->bind(u, std::move(udpSocket)); });
}

int listen(UDTSOCKET u, int backlog) {
    return Guarded([&] { United()->listen(u, backlog); });
}

UDTSOCKET accept(UDTSOCKET u, platform::Endpoint* peer) {
    return Guarded([&] { return OrNoData(United()->accept(u, peer)); });
}

int connect(UDTSOCKET u, const platform::Endpoint& peer) {
    return Guarded([&] { return United()->connect(u, peer) ? 0 : Fail(kSuccess); });
}

int close(UDTSOCKET u) {
    return Guarded([&] { United()->close(u); });
}

int setsockopt(UDTSOCKET u, Option option, const OptionValue& value) {
    return Guarded([&] { United()->lookupCUDT(u)->setOption(option, value); });
}

int send(UDTSOCKET u, ByteView data, SendMode mode, bool& writable) {
    return Guarded([&] { return United()->lookupCUDT(u)->send(Bounded(data), mode, writable); });
}

int recv(UDTSOCKET u, MutableBytes buffer, RecvFlags& flags) {
    return Guarded([&] { return OrNoData(United()->lookupCUDT(u)->recv(Bounded(buffer), flags)); });
}

SocketState getsockstate(UDTSOCKET u) {
    const std::shared_ptr<CUDTUnited> united = TheTransport().running();
    return united ? united->stateOf(u) : UDT_STATE_NONEXIST;
}

int getlocalport(UDTSOCKET u) {
    return Guarded([&] { return United()->localPortOf(u); });
}

int sendfrom(const platform::Endpoint& local, const platform::Endpoint& to, ByteView datagram) {
    return Guarded([&] { return United()->sendFrom(local, to, Bounded(datagram)); });
}

int getlasterror_code() { return lastError; }

}  // namespace orx::udt
