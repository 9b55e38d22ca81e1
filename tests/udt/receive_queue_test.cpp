// A port's receiving side on its own, in front of a connection of the scripted peer.
#include "udt/receive_queue.h"
#include "scripted_peer.h"

namespace orx::udt {
namespace {

class SilentChannel final : public CChannel {
public:
    uint16_t port() const override { return kOwnPort; }
    size_t sendto(std::span<const platform::OutgoingDatagram> datagrams, IfFull /*ifFull*/) override {
        return datagrams.size();
    }
    size_t recvfrom(std::span<platform::IncomingDatagram> /*datagrams*/) override { return 0; }
    void waitForInput(std::chrono::milliseconds /*limit*/) override {}
    void interrupt() override {}
};

using ReceiveQueue = ScriptedPeer;

TEST_F(ReceiveQueue, AConnectionAdoptedTwiceHasOneTimerAndIsLetGoOnceItCloses) {
    Accept();
    SilentChannel channel;
    CRcvQueue queue(channel, kMaxControlPayloadBytes);
    const long heldElsewhere = udt.use_count();
    queue.adopt(udt, CTimer::micros());
    queue.adopt(udt, CTimer::micros());
    EXPECT_EQ(udt.use_count(), heldElsewhere + 1);

    // Both passes find the timer due: a stale second one would never move on, or would outlive its entry.
    queue.receiveDue();
    udt->closeNow();
    sim.RunFor(kTimerPeriod);
    const long heldWithQueue = udt.use_count();
    queue.receiveDue();
    EXPECT_EQ(udt.use_count(), heldWithQueue - 1);
}

}  // namespace
}  // namespace orx::udt
