#pragma once

#include "fake_owner.h"
#include "support/transport/peer.h"
#include "transport/ipv6helper.h"
#include "transport/qcomm.h"

namespace orx::test {

// QCOMM, with owners that only take notes.
class QcommTest : public testing::Test {
protected:
    struct Note : QCOMM_EVENT {
        std::string data;
    };

    void SetUp() override {
        StartNetworkingOnce();
        notes.clear();
        const auto record = [](MsgPtr& message) {
            notes.push_back({message->Body<QCOMM_EVENT>(), std::string(AsText(message->DataBehind<QCOMM_EVENT>()))});
            return true;
        };
        runtime.emplace(std::vector<Module>{{kMidEepp, nullptr, record},
                                            {kMidNatt, nullptr, record},
                                            {kMidCs, nullptr, record},
                                            {kMidQcomm, QCOMM_Init, QCOMM_OnMessage}});
        ASSERT_TRUE(runtime->Started());
        IPV6_Init();
    }

    Note Next() {
        if (!runtime->RunUntil([] { return !notes.empty(); })) throw std::runtime_error("no event came");
        Note note = notes.front();
        notes.pop_front();
        return note;
    }

    QcommSlot Open(MID owner, platform::SocketKind kind = platform::SocketKind::kDatagram, uint16_t port = 0) {
        const QcommSlot slot = QCOMM_OpenSocket(kind, kKey, owner, platform::kIpv4Loopback, port).value();
        EXPECT_EQ(Next().event, QcommEvent::kReady);
        return slot;
    }

    // The sender of the next datagram at `socket`.
    static platform::Endpoint SenderAt(const platform::Socket& socket) {
        std::array<uint8_t, 100> buffer;
        platform::Endpoint from;
        EXPECT_TRUE(socket.WaitReadable(60s) && socket.ReceiveFrom(buffer, from).Ok());
        return from;
    }

    static constexpr uint32_t kKey = 12;
    static inline std::deque<Note> notes;
    std::optional<TestRuntime> runtime;
};

}  // namespace orx::test
