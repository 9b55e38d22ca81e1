#include <thread>

#include "qcomm_fixture.h"

namespace orx::test {
namespace {

using enum QcommEvent;
using platform::kIpv4Loopback;
using platform::SocketKind;

class Qcomm : public QcommTest {
protected:
    // The slot's address, as `far` sees it.
    static platform::Endpoint Introduce(QcommSlot slot, const platform::Socket& far) {
        EXPECT_TRUE(QCOMM_SendTo(slot, kIpv4Loopback, PortOf(far), AsBytes("hello")));
        return SenderAt(far);
    }
};

TEST_F(Qcomm, ADatagramSlotSurvivesUnreachablePortsAndEmptyOrOversizedDatagrams) {
    const QcommSlot slot = Open(kMidEepp);
    const platform::Socket far = BoundSocket(SocketKind::kDatagram);
    const platform::Endpoint near = Introduce(slot, far);
    const uint16_t closedPort = PortOf(BoundSocket(SocketKind::kDatagram));
    EXPECT_TRUE(QCOMM_SendTo(slot, kIpv4Loopback, closedPort, AsBytes("anyone?")));

    for (const size_t size : {0, 1501, 1500, 1}) ASSERT_TRUE(far.SendTo(AsBytes(Pattern(size)), near).Ok());
    for (const size_t size : {0, 1500, 1}) {
        const Note note = Next();
        EXPECT_EQ(note.event, kData);
        EXPECT_TRUE(note.data == Pattern(size)) << size;
        EXPECT_EQ(note.peer, far.LocalEndpoint());
        EXPECT_TRUE(note.slot == slot && note.ownerKey == kKey);
    }
}

TEST_F(Qcomm, AKeyNamesItsSlotUntilThreeSecondsAfterTheClose) {
    const QcommSlot slot = Open(kMidEepp);
    EXPECT_EQ(Open(kMidEepp), slot);
    EXPECT_FALSE(QCOMM_CloseSocket(kMidCs, kKey, slot));
    std::thread([&] { EXPECT_TRUE(QCOMM_CloseSocket(kMidEepp, kKey, slot)); }).join();
    runtime->Pump();

    runtime->Advance(2900ms);
    EXPECT_EQ(Open(kMidEepp), slot);
    const platform::Socket far = BoundSocket(SocketKind::kDatagram);
    EXPECT_TRUE(QCOMM_SendTo(slot, kIpv4Loopback, PortOf(far), AsBytes("dropped")));
    EXPECT_FALSE(far.WaitReadable(50ms));

    runtime->Advance(1100ms);
    EXPECT_EQ(QCOMM_CountSlots(), 0U);
    EXPECT_TRUE(runtime->RunUntil([] { return BLOCK_CountUsed(BlockType::kAppCb) == 0; }));
    EXPECT_NE(Open(kMidEepp), slot);
    EXPECT_FALSE(QCOMM_CloseSocket(kMidEepp, kKey, slot));
}

// Such a slot has no lifetime, and a worker that ends it tells the dispatcher in one message.
TEST_F(Qcomm, ASlotWhoseCloseWasRefusedByAFullRingEndsAtTheNextOpen) {
    const QcommSlot slot = Open(kMidNatt);
    for (bool room = true; room;) room = MSG_Post(kMidTimer, kMidQcomm, kDefaultMessageType, 0);
    std::thread([&] { EXPECT_TRUE(QCOMM_CloseSocket(kMidNatt, kKey, slot)); }).join();
    runtime->Pump();
    EXPECT_FALSE(QCOMM_IsOpen(slot));

    EXPECT_EQ(Open(kMidNatt), slot);
    runtime->Advance(4s);
    EXPECT_EQ(QCOMM_CountSlots(), 0U);
    EXPECT_NE(Open(kMidNatt), slot);
}

TEST_F(Qcomm, OnlyRelayAndPunchingSocketsOutliveThirtySeconds) {
    for (const MID owner : {kMidCs, kMidNatt, kMidEepp}) Open(owner);
    runtime->Advance(29s);
    EXPECT_TRUE(notes.empty());
    runtime->Advance(40s);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_TRUE(notes[0].event == kLifetimeOver && notes[0].owner == kMidCs);
    EXPECT_EQ(QCOMM_CountSlots(), 2U);
}

TEST_F(Qcomm, ATakenSocketGetsEveryDatagramAndOutlivesItsSlot) {
    const QcommSlot slot = Open(kMidNatt);
    const platform::Socket far = BoundSocket(SocketKind::kDatagram);
    const platform::Endpoint near = Introduce(slot, far);
    const platform::Socket taken = QCOMM_TakeSocket(kMidNatt, kKey, slot);
    EXPECT_FALSE(QCOMM_TakeSocket(kMidNatt, kKey, slot).IsOpen());
    far.SendTo(AsBytes("first"), near);
    EXPECT_EQ(SenderAt(taken), far.LocalEndpoint());

    const QcommSlot next = Open(kMidNatt);
    EXPECT_NE(next, slot);
    runtime->Advance(5s);
    EXPECT_EQ(Open(kMidNatt), next) << "the old slot took the new one's key with it";
    far.SendTo(AsBytes("second"), near);
    EXPECT_EQ(SenderAt(taken), far.LocalEndpoint());
}

TEST_F(Qcomm, AStreamSendsAllItAcceptsAndReportsWhatItCannot) {
    PeerServer server;
    const QcommSlot slot = Open(kMidCs, SocketKind::kStream, server.Port());
    std::string accepted = Pattern(1000);
    ASSERT_TRUE(QCOMM_SendTo(slot, 0, 0, AsBytes(accepted))) << "also before it has connected";
    Peer peer = server.Accept(*runtime);
    EXPECT_EQ(Next().event, kReady);
    peer.unsent = "answer";
    peer.Write();
    EXPECT_EQ(Next().data, "answer");

    for (uint32_t seed = 1;; ++seed) {
        ASSERT_LT(seed, 5000U);
        const std::string piece = Pattern(30'000, seed);
        if (!QCOMM_SendTo(slot, 0, 0, AsBytes(piece))) break;
        accepted += piece;
    }
    EXPECT_EQ(Next().event, kSendFailed);
    ASSERT_TRUE(runtime->RunUntil([&] { return peer.Read(), peer.received.size() >= accepted.size(); }));
    EXPECT_TRUE(peer.received == accepted);
}

TEST_F(Qcomm, AStreamThatIsRefusedClosedOrResetEndsWithItsEvent) {
    const platform::Socket deaf = BoundSocket(SocketKind::kStream);
    PeerServer server;
    for (const std::string_view fate : {"refused", "closed", "reset"}) {
        SCOPED_TRACE(fate);
        Open(kMidCs, SocketKind::kStream, fate == "refused" ? PortOf(deaf) : server.Port());
        if (fate != "refused") {
            Peer peer = server.Accept(*runtime);
            EXPECT_EQ(Next().event, kReady);
            if (fate == "reset") peer.Reset();
        }
        EXPECT_EQ(Next().event, kReceiveFailed);
        ASSERT_TRUE(runtime->RunUntil([&] { return runtime->Advance(10ms), QCOMM_CountSlots() == 0; }));
        EXPECT_TRUE(notes.empty());
    }
}

}  // namespace
}  // namespace orx::test
