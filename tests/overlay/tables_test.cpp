// Each of the links' tables filled to the last slot: the next is refused, those in it go on, and room comes back.
#include "overlay/qvtp/for_qvrp.h"
#include "overlay_fixture.h"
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

}  // namespace
}  // namespace orx::test
