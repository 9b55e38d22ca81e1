// The frames that never leave their link: the announcement (ANCDE), its acknowledgement, and the keepalive.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.h"
#include "overlay/qvtp.h"

namespace orx::qvtp {

struct LinkEnds {
    QvrpAddr source = 0;
    QvrpAddr destination = 0;
};

// What the receiver of an announcement acts on.
struct Announcement {
    QvrpAddr node = 0;
    LinkType type = LinkType::kUdt;
    bool offersDatagrams = false;
    uint8_t subSlot = 0;
    uint8_t bwprior = 0;  // the receiver's forward priority
    uint32_t sessionTimestamp = 0;
};
// Null for a payload too short to name its node and capabilities; one that ends later reads as if zeros followed it.
std::optional<Announcement> ParseAnnouncement(ByteView payload);

// What a client says of itself.
struct Announcer {
    uint32_t sessionTimestamp = 0;
    LinkType type = LinkType::kUdt;
    LinkState state = LinkState::kConnected;
    bool congested = false;
    uint8_t fwprior = 0;
    uint8_t bwprior = 0;
};

struct Keepalive {
    uint32_t sequence = 0;
    uint64_t sentAtMicros = 0;
};
std::optional<Keepalive> ParseKeepalive(ByteView payload);

// Each writes a whole frame and returns its size.
size_t WriteAnnouncement(MutableBytes frame, LinkEnds ends, const Announcer& announcer);
size_t WriteAnnouncementAck(MutableBytes frame, LinkEnds ends);
size_t WriteKeepalive(MutableBytes frame, LinkEnds ends, const Keepalive& keepalive, bool reply);

}  // namespace orx::qvtp
