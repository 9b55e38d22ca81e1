// Each of the links' tables filled to the last slot: the next is refused, those in it go on, and room comes back.
#include <cstdio>

#include "capacity.h"
#include "overlay/qvrp/for_qvtp.h"
#include "overlay/qvtp/for_qvrp.h"
#include "overlay_fixture.h"
#include "transport/qtcp_event.h"
#include "vos/os_block.h"
#include "vos/os_timer.h"

namespace orx::test {
namespace {

// Nothing listens there; a connection that is configured but not started never tries it anyway.
constexpr uint16_t kUnusedPort = 1;

// `count` peers from `first` on, each with a connection of every type in `types`.
std::vector<CS_CONNECTION> Peers(QvrpAddr first, size_t count, const std::vector<LinkType>& types) {
    std::vector<CS_CONNECTION> records;
    for (QvrpAddr address = first; records.size() < count * types.size(); address += 2) {
        for (const LinkType type : types) {
            records.push_back({address, platform::kIpv4Loopback, static_cast<uint32_t>(type), kUnusedPort, 7, 0});
        }
    }
    return records;
}

class Tables : public OverlayTest {
protected:
    // Frames still pass both ways between the node and `peer`.
    void ExpectServed(ScriptedPeer& peer, uint8_t tag) {
        Send(peer.address, tag);
        EXPECT_EQ(TagsOf(peer.Drain()), std::vector<int>{tag});
        inbox.clear();
        peer.Send({kPlainFlags, 1, peer.address, own, Segment(tag)});
        peer.Sync();
        EXPECT_EQ(inbox.size(), 1U);
    }
};

TEST_F(Tables, AFullTableOfAdjacentsRefusesTheNextServesItsOwnAndTakesOneAgainAfterARemoval) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    const std::vector<CS_CONNECTION> records = Peers(0x1000, 999, {LinkType::kTcp});
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(records));
    const uint32_t connectionBlocks = BLOCK_CountUsed(BlockType::kConnection);

    Log().Clear();
    const std::vector<CS_CONNECTION> late = Peers(0x3000, 1, {LinkType::kTcp});
    EXPECT_FALSE(QVTP_CsConnectionAddAdjacent(late));
    EXPECT_GE(Log().Asserts(), 1U);
    EXPECT_FALSE(QVTP_FindAdjacent(late[0].PeerQvrpAddress));
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kConnection), connectionBlocks);
    ExpectServed(peer, 1);

    EXPECT_TRUE(QVTP_CsRemoveConnection(records[0]));
    EXPECT_FALSE(QVTP_FindAdjacent(records[0].PeerQvrpAddress));
    EXPECT_TRUE(QVTP_CsConnectionAddAdjacent(late));
    EXPECT_TRUE(QVTP_FindAdjacent(late[0].PeerQvrpAddress));
    ExpectServed(peer, 2);
}

TEST_F(Tables, AFullTableOfConnectionsRefusesTheNextServesItsOwnAndTakesOneAgainAfterARemoval) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    // An accepted connection that never announces itself holds a slot too.
    NewPeer(0x0E).Connect(node->Port());
    const std::vector<CS_CONNECTION> records = Peers(0x1000, 999, {LinkType::kUdt, LinkType::kTcp});
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(records));
    ASSERT_TRUE(AwaitConnections(2000));

    // A changed port needs a new connection before the old one goes, so with the table full it is not applied.
    Log().Clear();
    std::vector<CS_CONNECTION> moved{records[2], records[3]};
    moved[1].Port += 1;
    EXPECT_FALSE(QVTP_CsConnectionAddAdjacent(moved));
    EXPECT_GE(Log().Asserts(), 1U);
    const auto peerPorts = [&] {
        std::vector<uint16_t> ports;
        for (const ConnectionSnapshot& connection : Connections()) {
            if (connection.peer == moved[1].PeerQvrpAddress) ports.push_back(connection.peerPort);
        }
        return ports;
    };
    EXPECT_EQ(peerPorts(), (std::vector<uint16_t>{kUnusedPort, kUnusedPort}));
    // The node accepts and closes at once.
    ScriptedPeer& refused = NewPeer(0x0800);
    refused.Connect(node->Port());
    EXPECT_TRUE(refused.AwaitClosed());
    EXPECT_EQ(Connections().size(), 2000U);
    ExpectServed(peer, 1);

    // Both of one peer's, so that its adjacent goes too.
    EXPECT_FALSE(QVTP_CsRemoveConnection(records[0]));
    EXPECT_TRUE(QVTP_CsRemoveConnection(records[1]));
    EXPECT_TRUE(QVTP_CsConnectionAddAdjacent(moved));
    EXPECT_EQ(peerPorts(), (std::vector<uint16_t>{kUnusedPort, kUnusedPort + 1}));
    Joined(0x0802);
    EXPECT_TRUE(QVTP_FindAdjacent(0x0802));
    EXPECT_EQ(Connections().size(), 1999U);
    ExpectServed(peer, 2);
}

TEST_F(Tables, AConfiguredLinkThatBreaksWhileTheTableIsFullComesBack) {
    Start(kAsTransit);
    ScriptedPeer& other = NewPeer(kOtherTransit);
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(std::vector{TcpTo(kOtherTransit, other.Listen())}) && QVTP_Start({}));
    other.Welcome();
    const uint16_t port = node->Port();
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(Peers(0x1000, 999, {LinkType::kUdt, LinkType::kTcp})));
    NewPeer(0x0E).Connect(port);
    ASSERT_TRUE(AwaitConnections(2000));

    other.Close();
    ASSERT_TRUE(Runtime().RunUntil([] { return !IsReachable(kOtherTransit); }));
    Runtime().Advance(3s);
    other.Welcome();
    EXPECT_TRUE(IsReachable(kOtherTransit));
    ExpectServed(other, 1);
}

// QVRP names adjacents by index. Should it name one that has gone, the node must not fall over.
TEST_F(Tables, AnAdjacentThatHasGoneIsRefusedWithAnAssertLine) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    const std::vector<CS_CONNECTION> records = Peers(0x1000, 1, {LinkType::kTcp});
    ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(records));
    const AdjacentIndex gone = QVTP_FindAdjacent(records[0].PeerQvrpAddress).value();
    ASSERT_TRUE(QVTP_CsRemoveConnection(records[0]));
    ASSERT_FALSE(QVTP_GetAdjacentAddress(gone));
    const MsgPtr probe = MakeFrame(own, kOtherTransit, Segment(0), FRAME_CLASS::kLatencyProbe);
    const DestinationSlot slot = 0;  // any

    // Each answers as for an adjacent that is not reachable and serves no destination.
    const struct {
        const char* call;
        std::function<bool()> refuses;
    } calls[] = {
        {"IsAdjacentReachable", [&] { return !QVTP_IsAdjacentReachable(gone); }},
        {"AllocDestinationBlock", [&] { return !QVTP_AllocDestinationBlock(gone, slot); }},
        {"ReleaseAdjacentDestination", [&] { return QVTP_ReleaseAdjacentDestination(gone, slot); }},
        {"ReleaseAdjacent", [&] { return QVTP_ReleaseAdjacent(gone), true; }},
        {"SelectConnection",
         [&] {
             const LinkQuality quality = QVTP_SelectConnection(gone);
             return quality.congested && !quality.latency;
         }},
        {"ScheduleDestination", [&] { return QVTP_ScheduleDestination(gone, slot, Spread::kAllConnections), true; }},
        {"QueueProbeOnAdjacent", [&] { return QVTP_QueueProbeOnAdjacent(gone, 0, *probe), true; }},
    };
    for (const auto& [call, refuses] : calls) {
        Log().Clear();
        {
            const LockGuard guard(OverlayLock());
            EXPECT_TRUE(refuses()) << call;
        }
        EXPECT_EQ(Log().Asserts(), 1U) << call;
    }
    ExpectServed(peer, 1);
}

// QVTP names destinations by slot, and their next hops by adjacent. Should it name one that is not there, the node
// must not fall over.
TEST_F(Tables, ADestinationOrNextHopThatIsNotThereIsRefusedWithAnAssertLine) {
    Start(kAsTransit);
    ScriptedPeer& peer = Joined(kOtherTransit);
    constexpr DestinationSlot kEmptySlot = kDestinationCapacity - 1;
    constexpr AdjacentIndex kServesNone = 999;
    const auto refuses = [&](const char* call, const std::function<void()>& make) {
        Log().Clear();
        {
            const LockGuard guard(OverlayLock());
            make();
        }
        EXPECT_EQ(Log().Asserts(), 1U) << call;
    };
    refuses("UpdateReachability", [&] { QVRP_UpdateReachability(kEmptySlot); });
    refuses("KickSend", [&] { QVRP_KickSend(kEmptySlot, true); });
    // The peer's destination is among the first slots, and it has no next hop through that adjacent.
    char peersLine[32];
    std::snprintf(peersLine, sizeof peersLine, ",%u,%08x]", static_cast<unsigned>(kServesNone),
                  static_cast<unsigned>(peer.address));
    size_t withoutHop = 0;
    for (DestinationSlot slot : {DestinationSlot{0}, DestinationSlot{1}, DestinationSlot{2}, kEmptySlot}) {
        refuses("ReleaseAdjacentNextBlocks", [&] { QVRP_ReleaseAdjacentNextBlocks(slot, kServesNone); });
        withoutHop += Log().Count(peersLine);
    }
    EXPECT_EQ(withoutHop, 1U) << "the peer's destination was never named";
    ExpectServed(peer, 1);
}

// Takes all there is of one thing that a connection needs, and gives it back when called.
struct Shortage {
    const char* what;
    Scarce scarce;
    bool transportNeedsIt = true;
};

const Shortage kShortages[] = {
    {"connection blocks", Scarce::kConnectionBlocks, false},
    {"record blocks", Scarce::kRecordBlocks},
    {"timers", Scarce::kTimers},
    {"message blocks", Scarce::kMessageBlocks},
};

struct Usage {
    uint32_t connectionBlocks = BLOCK_CountUsed(BlockType::kConnection);
    uint32_t recordBlocks = BLOCK_CountUsed(BlockType::kAppCb);
    uint32_t messageBlocks = BLOCK_CountUsed(BlockType::kMessage);
    uint32_t transportRecords = QTCP_CountConnections();
    uint32_t sockets = QTCP_CountSockets();

    bool operator==(const Usage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Usage& usage) {
    return out << usage.connectionBlocks << " connection, " << usage.recordBlocks << " record, " << usage.messageBlocks
               << " message blocks, " << usage.transportRecords << " transport records, " << usage.sockets
               << " sockets";
}

TEST_F(Tables, AnOutgoingConnectionThatFindsNoRoomFailsCleanlyAndIsMadeOnceThereIsRoom) {
    for (const auto& [what, scarce, transportNeedsIt] : kShortages) {
        for (const bool whileConfiguring : {true, false}) {
            SCOPED_TRACE(std::string(what) + (whileConfiguring ? " while configuring" : " while opening"));
            peers.clear();
            Start(kAsTransit);
            ScriptedPeer& other = NewPeer(kOtherTransit);
            const std::vector records{TcpTo(kOtherTransit, other.Listen())};
            if (!whileConfiguring) {
                ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(records));
            }
            const Usage before;
            std::optional<Hoard> hoard(std::in_place, scarce);
            const bool made = QVTP_CsConnectionAddAdjacent(records) && QVTP_Start({});
            hoard.reset();
            if (!whileConfiguring && !transportNeedsIt) {
                EXPECT_TRUE(made);
                other.Welcome();
                ExpectServed(other, 1);
                continue;
            }
            EXPECT_FALSE(made);
            EXPECT_GE(Log().Asserts(), 1U);
            const Usage after;
            EXPECT_TRUE(after.transportRecords == before.transportRecords && after.sockets == before.sockets &&
                        after.messageBlocks == before.messageBlocks)
                << after << " after " << before;

            // A configured connection whose transport could not be made stays, and tries again.
            const std::vector<ConnectionSnapshot> left = Connections();
            if (left.empty()) {
                EXPECT_EQ(after, before);
                ASSERT_TRUE(QVTP_CsConnectionAddAdjacent(records) && QVTP_Start({}));
            } else {
                EXPECT_TRUE(left.size() == 1 && left[0].role == LinkRole::kClient &&
                            left[0].lastStatus == LinkStatus::kDown);
                Runtime().Advance(20s);
            }
            other.Welcome();
            ExpectServed(other, 1);
        }
    }
}

TEST_F(Tables, AnAcceptedConnectionThatFindsNoRoomIsClosedAndTheNextIsServed) {
    for (const auto& [what, scarce, transportNeedsIt] : kShortages) {
        peers.clear();
        Start(kAsTransit);
        const uint16_t port = node->Port();
        ASSERT_TRUE(Runtime().RunUntil([] { return QTCP_CountSockets() == 1; })) << what;
        Runtime().Pump();
        const Usage before;
        std::optional<Hoard> hoard(std::in_place, scarce);
        ScriptedPeer& early = NewPeer(kOtherTransit);
        early.Connect(port);
        EXPECT_TRUE(early.AwaitClosed()) << what;
        hoard.reset();
        EXPECT_TRUE(Runtime().RunUntil([&] { return Usage{} == before; }, 5s))
            << what << ": " << Usage{} << " after " << before;
        EXPECT_TRUE(Connections().empty()) << what;
        EXPECT_GE(Log().Asserts(), 1U) << what;

        SCOPED_TRACE(what);
        ExpectServed(Joined(kOtherTransit), 1);
    }
}

}  // namespace
}  // namespace orx::test
