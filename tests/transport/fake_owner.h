// A runtime with the connection transports, and scripted modules in the place of their owners.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/vos/test_runtime.h"
#include "transport/qsock.h"
#include "transport/qtcp_event.h"
#include "transport/qudt_event.h"

namespace orx::test {

using namespace std::chrono_literals;
using Statuses = std::vector<TransportStatus>;

// Bytes in which a loss, a repeat or a swap shows, behind the overlay's sync word.
std::string Pattern(size_t size, uint32_t seed = 1);

// What the owner of one AppId has to send and has been given.
struct Script {
    std::deque<std::string> pulls;
    bool failsWhenEmpty = false;
    size_t room = SIZE_MAX;  // how many more bytes it takes
    bool refusesData = false;
    bool refusesStatuses = false;  // as an owner that has no room for them; they are not recorded
    bool bound = true;
    bool writeBlocked = false;
    // Keeps the next pull on its thread: it sets `pulling`, then waits for `released`.
    struct Hold {
        platform::Event* pulling;
        platform::Event* released;
    };
    std::optional<Hold> holdsNextPull;

    std::string received;
    size_t largestChunk = 0;
    std::vector<std::string> datagrams;
    Statuses statuses;
};

struct QsockLog {
    std::vector<QsockEvent> events;  // without kData
    std::string data;
};

// QVTP and QPROXY are called directly; HTTPC gets messages.
class TransportTest : public testing::Test {
protected:
    static constexpr AppId kListenerId = 5000;
    static constexpr AppId kFirstAcceptedId = 6000;

    explicit TransportTest(RuntimeOptions options = {}) : options_(options) {}
    void SetUp() override;
    void TearDown() override { runtime.reset(); }

    template <class Use>
    auto With(AppId id, Use&& use) {
        const std::lock_guard lock(mutex_);
        return use(scripts_[id]);
    }
    template <class T>
    T Get(AppId id, T Script::*field) {
        return With(id, [&](Script& script) { return script.*field; });
    }
    template <class T, class Value>
    void Set(AppId id, T Script::*field, Value value) {
        With(id, [&](Script& script) { script.*field = value; });
    }
    size_t ReceivedBytes(AppId id);
    size_t PullsLeft(AppId id);

    // Queues the bytes in pulls of the size that the link's owner uses, and notifies the transport.
    void Send(const TransportLink& link, const std::string& bytes);

    // Listens on a free port and returns it. What is accepted is adopted, under ids from kFirstAcceptedId on.
    uint16_t Listen(MID transport);

    [[nodiscard]] bool Until(const std::function<bool()>& done) { return runtime->RunUntil(done); }
    [[nodiscard]] bool UntilStatuses(AppId id, const Statuses& expected);
    // Moves the clock by a second at a time, giving the other threads a moment after each, for at most a minute.
    [[nodiscard]] bool TickUntil(const std::function<bool()>& done);
    // Gives something that must not happen the time to happen.
    void Idle(std::chrono::milliseconds time = 100ms);

    // What the teardown wrote of a thread that `released` keeps from ending.
    struct StopReport {
        std::optional<std::chrono::steady_clock::duration> after;  // the first such line, from the teardown's start
        size_t count = 0;                                          // by the time the thread was let go
    };
    // Ends the runtime, and lets the thread go once the log has a line with `report`, or after 5 s.
    StopReport TearDownWhileHeld(platform::Event& released, std::string_view report);

    std::optional<TestRuntime> runtime;
    std::vector<TransportLink> accepted;
    std::map<uint32_t, QsockLog> qsock;  // by owner key
    std::vector<NattTag> nattTags;

private:
    static bool OnMessage(MsgPtr& message);
    static void RegisterOwners();

    static inline TransportTest* current = nullptr;
    RuntimeOptions options_;
    std::mutex mutex_;
    std::map<AppId, Script> scripts_;
};

}  // namespace orx::test
