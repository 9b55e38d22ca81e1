/*
 * Feeds packets to the library's entry function and checks the result for each kind of refusal.
 * Accepted packets wait as messages until the runtime pumps them to a receiving module, which here
 * just records their lengths. Entry works between SHELL_EnterStarted and SHELL_LeaveStarted.
 */
#include <gtest/gtest.h>

#include "common/up_req.h"
#include "orx.h"
#include "shell/host_gate.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

std::vector<size_t> lengths;

const std::vector<test::Module> kModules = {
    {kMidUpReq, UP_REQ_Init},
    {kMidLwip, nullptr, [](MsgPtr& message) { return lengths.push_back(message->Len), true; }},
};

class PacketEntry : public testing::Test {
protected:
    // `lengths` is shared by all tests, so it starts empty for each.
    PacketEntry() {
        lengths.clear();
        SHELL_EnterStarted();
    }
    ~PacketEntry() override { SHELL_LeaveStarted(); }

    // The result of the first packet that is refused.
    int Flood(int length) {
        // Ends only when a packet is refused, so the caller must not pump and needs a limited pool
        // or ring.
        int result = 1;
        while (result == 1) result = DOWN_NTFY_RecvTunPacket(packet, length);
        return result;
    }

    const uint8_t packet[1500] = {};
};

TEST_F(PacketEntry, TakesWhatFitsWhileStarted) {
    test::TestRuntime runtime(kModules);
    EXPECT_EQ(DOWN_NTFY_RecvTunPacket(packet, 1500), 1);
    // Only the low 16 bits of the length count, so this packet arrives with 20 bytes.
    EXPECT_EQ(DOWN_NTFY_RecvTunPacket(packet, 0x10000 + 20), 1);
    EXPECT_EQ(DOWN_NTFY_RecvTunPacket(nullptr, 0), -10);
    EXPECT_EQ(DOWN_NTFY_RecvTunPacket(packet, 1501), -11);
    EXPECT_EQ(DOWN_NTFY_RecvTunPacket(packet, -1), -11);

    UP_REQ_Notify(StatusKind::kTunStart);
    UP_REQ_Notify(StatusKind::kNattStart);
    char text[ORX_BROADCAST_SIZE];
    EXPECT_EQ(UP_REQ_GetBroadcast(nullptr), 0);
    EXPECT_EQ(UP_REQ_GetBroadcast(text), 16);
    EXPECT_STREQ(text, "NOTIFY`TUN-Start");

    SHELL_LeaveStarted();
    EXPECT_EQ(DOWN_NTFY_RecvTunPacket(packet, 40), 0);
    EXPECT_EQ(UP_REQ_GetBroadcast(text), 0);
    runtime.Pump();
    // Packets accepted before the stop are still delivered.
    EXPECT_EQ(lengths, (std::vector<size_t>{1500, 20}));
}

TEST_F(PacketEntry, AnEmptyPoolAndAFullRingHaveTheirCodesAndLeakNothing) {
    test::TestRuntime runtime(kModules, {.packetBlocks = 100, .quota = 1});
    EXPECT_EQ(Flood(1500), -12);
    EXPECT_EQ(Flood(40), -13);
    // Each used block belongs to a queued message, so the refused packets have given theirs back.
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kMessage), MSG_CountQueued());
    runtime.Pump();
    EXPECT_EQ(BLOCK_CountUsed(BlockType::kMessage), 0U);
}

}  // namespace
}  // namespace orx
