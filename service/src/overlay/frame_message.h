// A frame inside a node: a runtime message that holds a control record and then the whole frame, in one piece.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "frame.h"
#include "vos/os_clock.h"
#include "vos/os_message.h"

namespace orx {

using AdjacentIndex = uint16_t;
inline constexpr AdjacentIndex kNoAdjacent = 0xFFFF;

struct FrameControl {
    std::atomic<Ticks> sendStamp = 0;      // when the frame was queued; again when a transport took it
    AdjacentIndex adjacent = kNoAdjacent;  // where a received frame came from
    std::atomic<uint8_t> holders = 0;      // for KeptFrame and QueuedFrame alone
};

// What a frame message holds in front of an end-to-end frame's data.
inline constexpr size_t OVERLAY_HEADROOM = sizeof(FrameControl) + kFrameHeaderBytes + kModuleHeaderBytes;

// A message for a frame with that much payload, the module header included. The length field is set, the padding is
// zero and the payload is uninitialised. Null after an assert line. Any thread.
MsgPtr FRAME_Alloc(MidAt owner, size_t payloadBytes);

// A message with a copy of a whole frame. Null after an assert line. Any thread.
MsgPtr FRAME_Copy(MidAt owner, ByteView frame);

inline FrameControl& FRAME_Control(MSG& message) { return message.Body<FrameControl>(); }
inline const FrameControl& FRAME_Control(const MSG& message) { return message.Body<FrameControl>(); }

// The whole frame.
inline MutableBytes FRAME_Bytes(MSG& message) { return message.Payload().subspan(sizeof(FrameControl)); }
inline ByteView FRAME_Bytes(const MSG& message) { return message.DataBehind<FrameControl>(); }

inline FRAME_HEADER FRAME_Header(const MSG& message) { return ReadFrameHeader(FRAME_Bytes(message)); }

// The module header, the data and the padding. QVRP delivers no end-to-end frame without a whole module header.
inline MutableBytes FRAME_Payload(MSG& message) { return FramePayload(FRAME_Bytes(message)); }
inline ByteView FRAME_Payload(const MSG& message) { return FramePayload(FRAME_Bytes(message)); }

// Writes header and trailer around the payload for which the message was allocated. False after an assert line when an
// end-to-end frame has a base address at both ends; the frame is complete all the same. Any thread.
bool QVRP_BuildHeader(MSG& message, QvrpAddr source, QvrpAddr destination, FRAME_CLASS frameClass, bool learnRoute);

// A frame that its sender keeps, in order to send it again.
//
// The sender and QVRP's queue share the message, and whichever lets go last frees it. So the sender may drop a
// KeptFrame at any moment, also at the teardown, without a lock or a call into QVRP: a copy that still waits in the
// queue is thereby cancelled. The sender may always read the frame, but may change it only while it is not queued.
// One thread at a time uses a KeptFrame.
class KeptFrame {
public:
    KeptFrame() = default;
    explicit KeptFrame(MsgPtr message);

    explicit operator bool() const { return message_ != nullptr; }
    MSG& operator*() const { return *message_; }
    void Reset() { message_.reset(); }

    // Only the sender's own QVRP_Send makes this true, so a false answer stays valid.
    bool IsQueued() const;
    // When it was kept, last queued or last taken by a transport.
    Ticks SendStamp() const { return FRAME_Control(*message_).sendStamp.load(std::memory_order_relaxed); }

private:
    struct LetGo {
        void operator()(MSG* message) const;
    };
    std::unique_ptr<MSG, LetGo> message_;
};

// The queue's hold on a frame: the only one, or a share in a KeptFrame. For QVRP.
class QueuedFrame {
public:
    QueuedFrame() = default;
    explicit QueuedFrame(MsgPtr message);
    explicit QueuedFrame(KeptFrame& kept);

    MSG& operator*() const { return *message_; }
    bool IsKeptBySender() const;
    bool IsCancelled() const { return shared_ && !IsKeptBySender(); }

private:
    struct LetGo {
        void operator()(MSG* message) const;
    };
    std::unique_ptr<MSG, LetGo> message_;
    bool shared_ = false;
};

}  // namespace orx
