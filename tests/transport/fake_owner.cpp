#include "fake_owner.h"

#include <thread>

#include "support/transport/credentials.h"
#include "support/transport/peer.h"
#include "transport/ipv6helper.h"
#include "transport/reserved_ports.h"

namespace orx::test {
namespace {

std::optional<size_t> Pull(Script& script, MutableBytes buffer) {
    if (script.pulls.empty()) return script.failsWhenEmpty ? std::nullopt : std::optional<size_t>(0);
    const size_t size = ByteWriter(buffer).Bytes(AsBytes(script.pulls.front())).Position();
    script.pulls.pop_front();
    return size;
}

std::optional<size_t> Take(Script& script, ByteView bytes) {
    if (script.refusesData) return std::nullopt;
    const size_t taken = std::min(bytes.size(), script.room);
    script.room -= taken;
    script.received += AsText(bytes.first(taken));
    script.largestChunk = std::max(script.largestChunk, bytes.size());
    return taken;
}

bool InitPorts(int phase) {
    if (phase == kPhaseCreate) EEPP_CreateReservedPorts();
    return true;
}

}  // namespace

std::string Pattern(size_t size, uint32_t seed) {
    std::vector<uint64_t> words(size / sizeof(uint64_t) + 1);
    uint64_t value = seed;
    for (uint64_t *word = words.data(), *end = word + words.size(); word != end; ++word) {
        *word = value = value * 6364136223846793005U + 1442695040888963407U;
    }
    std::string bytes = "\xFB\x78\x65\x9A";
    bytes.append(reinterpret_cast<const char*>(words.data()), size);
    bytes.resize(size);
    return bytes;
}

void TransportTest::RegisterOwners() {
    using Link = const TransportLink&;
    const TransportOwner direct{
        .pull =
            [](Link link, MutableBytes buffer) {
                const auto hold =
                    current->With(link.appId, [](Script& s) { return std::exchange(s.holdsNextPull, std::nullopt); });
                if (hold) hold->pulling->Set(), hold->released->Wait();
                return current->With(link.appId, [&](Script& s) { return Pull(s, buffer); });
            },
        .onData = [](Link link,
                     ByteView bytes) { return current->With(link.appId, [&](Script& s) { return Take(s, bytes); }); },
        .onDatagram =
            [](Link link, ByteView bytes) {
                current->With(link.appId, [&](Script& s) { s.datagrams.emplace_back(AsText(bytes)); });
            },
        .onStatus =
            [](Link link, TransportStatus status) {
                return current->With(link.appId, [&](Script& s) {
                    if (!s.refusesStatuses) s.statuses.push_back(status);
                    return !s.refusesStatuses;
                });
            },
        .isBound = [](Link link) { return current->Get(link.appId, &Script::bound); },
        .isWriteBlocked = [](Link link) { return current->Get(link.appId, &Script::writeBlocked); }};
    TRANSPORT_SetOwner(kMidQvtp, direct);
    TRANSPORT_SetOwner(kMidQproxy, direct);
    TRANSPORT_SetOwner(kMidHttpc, {.pull = direct.pull});
}

bool TransportTest::OnMessage(MsgPtr& message) {
    if (message->ToMid == kMidNatt) {
        current->nattTags.push_back(message->Body<NattTag>());
    } else if (message->FromMid == kMidQsock) {
        const auto& body = message->Body<QSOCK_EVENT>();
        QsockLog& log = current->qsock[body.ownerKey];
        log.data += AsText(message->DataBehind<QSOCK_EVENT>());
        if (body.event != QsockEvent::kData) log.events.push_back(body.event);
    } else if (message->Type == kTransportAcceptType) {
        const auto adopt = message->FromMid == kMidQtcp ? QTCP_AcceptSocket : QUDT_AcceptSocket;
        const auto id = static_cast<AppId>(kFirstAcceptedId + current->accepted.size());
        current->accepted.push_back(adopt(id, std::move(message->Body<TransportAccept>())).value());
    } else {
        current->With(message->Body<TransportLink>().appId, [&](Script& script) {
            if (message->Type != kTransportDataType) return script.statuses.push_back(TransportStatus{message->Type});
            Take(script, message->DataBehind<TransportLink>());
        });
    }
    return true;
}

void TransportTest::SetUp() {
    current = this;
    StartNetworkingOnce();
    Installation installation = MakeTestInstallation();
    installation.ipv6Servers = {{"192.0.2.7", "2001:db8::7"}};
    INSTALLATION_Set(installation);
    RegisterOwners();
    runtime.emplace(std::vector<Module>{{kMidQproxy, nullptr, OnMessage},
                                        {kMidEepp, InitPorts},
                                        {kMidQvtp, nullptr, OnMessage},
                                        {kMidNatt, nullptr, OnMessage},
                                        {kMidQtcp, QTCP_Init, QTCP_OnMessage},
                                        {kMidQudt, QUDT_Init, QUDT_OnMessage},
                                        {kMidQsock, QSOCK_Init, QSOCK_OnMessage},
                                        {kMidHttpc, nullptr, OnMessage}},
                    options_);
    ASSERT_TRUE(runtime->Started());
    IPV6_Init();
}

size_t TransportTest::ReceivedBytes(AppId id) {
    return With(id, [](Script& script) { return script.received.size(); });
}

size_t TransportTest::PullsLeft(AppId id) {
    return With(id, [](Script& script) { return script.pulls.size(); });
}

void TransportTest::Send(const TransportLink& link, const std::string& bytes) {
    const size_t step = link.owner == kMidQvtp ? kFrameChunkBytes : kSegmentChunkBytes;
    With(link.appId, [&](Script& script) {
        for (size_t at = 0; at < bytes.size(); at += step) script.pulls.push_back(bytes.substr(at, step));
    });
    EXPECT_TRUE(link.transport == kMidQtcp ? QTCP_NotifySend(link) : QUDT_NotifySend(link));
}

uint16_t TransportTest::Listen(MID transport) {
    const bool tcp = transport == kMidQtcp;
    // Another program may take a port between the look and the listen.
    for (int tries = 0; tries < 10; ++tries) {
        const uint16_t port =
            PortOf(BoundSocket(tcp ? platform::SocketKind::kStream : platform::SocketKind::kDatagram));
        if (tcp ? QTCP_ListenSocket(kListenerId, port) : QUDT_ListenSocket(kListenerId, port)) return port;
    }
    throw std::runtime_error("cannot listen");
}

bool TransportTest::UntilStatuses(AppId id, const Statuses& expected) {
    const bool enough = Until([&] { return Get(id, &Script::statuses).size() >= expected.size(); });
    const Statuses statuses = Get(id, &Script::statuses);
    EXPECT_EQ(statuses, expected);
    return enough && statuses == expected;
}

bool TransportTest::TickUntil(const std::function<bool()>& done) {
    for (auto patience = 10ms; patience < 2s; patience += 30ms) {
        if (runtime->RunUntil(done, patience)) return true;
        runtime->Advance(1s);
    }
    return false;
}

void TransportTest::Idle(std::chrono::milliseconds time) {
    runtime->RunUntil([] { return false; }, time);
}

TransportTest::StopReport TransportTest::TearDownWhileHeld(platform::Event& released, std::string_view report) {
    const CapturedLog& log = runtime->log;
    const auto stopping = std::chrono::steady_clock::now();
    StopReport seen;
    std::thread releaser([&] {
        if (WaitReally(5s, [&] { return log.Has(report); })) seen.after = std::chrono::steady_clock::now() - stopping;
        seen.count = log.Count(report);
        released.Set();
    });
    runtime.reset();
    releaser.join();
    return seen;
}

}  // namespace orx::test
