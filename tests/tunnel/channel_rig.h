// A node that is its own home node. The segments that EEAP sends therefore come straight back to it, and the test
// steps in between: it plays the peer, or the link between two real channels.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/vos/test_runtime.h"
#include "support/wire.h"
#include "tunnel/eeap.h"
#include "tunnel/eeap/segment.h"

namespace orx::test::stream {

inline constexpr QvrpAddr kDevice = 0x0300;
inline constexpr QvrpAddr kHome = 0x0301;
inline constexpr uint32_t kOwnStamp = 0x11223344;
inline constexpr uint32_t kPeerStamp = 0x55667788;
inline constexpr size_t kSegmentBytes = 1316;
// Where the host's connections go.
inline constexpr platform::Ipv4Address kTargetAddress = platform::MakeIpv4(203, 0, 113, 5);

// `count` bytes from `offset` on of one endless stream, in which no segment is like another.
Bytes Pattern(size_t count, size_t offset = 0);

// A segment as it was sent.
struct Sent : eeap::EEAP_HEADER {
    FRAME_CLASS frameClass = {};
    Bytes frame;
    Bytes data;
};

class ChannelRig : public testing::Test {
protected:
    // With QVRP, DTCT and EEAP beside `more`.
    void Start(std::vector<Module> more = {}, RuntimeOptions options = {});
    void TearDown() override;

    // What EEAP has sent since the last call; or only the segments of one class, the others being dropped.
    std::vector<Sent> TakeSent();
    std::vector<Sent> TakeSent(FRAME_CLASS frameClass);

    // Takes packet blocks until only `percent` of them are free.
    static std::vector<MsgPtr> LeaveFree(uint32_t percent);

    std::unique_ptr<TestRuntime> runtime;
};

// Hands EEAP a whole frame.
bool Inject(ByteView frame);

// The other end of one channel. Its fields say what its next segments will carry.
struct ChannelPeer {
    bool isOpener = false;
    eeap::ChannelNo ownNo = 77;
    eeap::ChannelNo remoteNo = 0;
    uint32_t instance = kPeerStamp;
    uint32_t remoteInstance = kOwnStamp;
    uint8_t flags = 0x18;  // connected and receiving
    uint8_t sendTimes = 1;
    eeap::PacketNo consumed = 0xFFFF;
    eeap::PacketNo next = 0;

    Bytes Frame(FRAME_CLASS frameClass, eeap::PacketNo forward, const Bytes& data = {}) const;

    void Write(const Bytes& data) { Resend(next++, data); }
    void Resend(eeap::PacketNo number, const Bytes& data) const { Inject(Frame(FRAME_CLASS::kData, number, data)); }
    void Ack(eeap::PacketNo upTo);
    void Nack(std::initializer_list<eeap::PacketNo> missing) const;
    // Says that the stream ends with what was written.
    void Release() const;
    void ReleaseNaming(eeap::PacketNo backward) const;
};

}  // namespace orx::test::stream
