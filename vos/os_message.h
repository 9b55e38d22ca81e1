// Messages, the one ring that carries them, and the dispatcher that empties it and runs the timers.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "bytes.h"
#include "mid.h"
#include "vos/os_block.h"
#include "vos/os_print.h"
#include "vos/os_root.h"

namespace orx {

inline constexpr uint16_t kDefaultMessageType = 2;

struct MSG_HEADER {
    MID FromMid = MAX_MID_NUM;
    MID ToMid = MAX_MID_NUM;
    uint16_t Type = kDefaultMessageType;
    uint16_t Len = 0;  // payload bytes; may be lowered, never raised beyond what was allocated
};

// A header with its payload behind it, in a message block. The payload is plain bytes, or a body (a struct)
// that may be followed by data.
struct alignas(8) MSG : MSG_HEADER {
    MutableBytes Payload() { return {reinterpret_cast<uint8_t*>(this + 1), Len}; }
    ByteView Payload() const { return {reinterpret_cast<const uint8_t*>(this + 1), Len}; }

    // The body that the sender put in, known from FromMid and Type.
    template <class T>
    T& Body() {
        return *std::launder(reinterpret_cast<T*>(this + 1));
    }
    template <class T>
    const T& Body() const {
        return *std::launder(reinterpret_cast<const T*>(this + 1));
    }
    template <class T>
    ByteView DataBehind() const {
        return Payload().subspan(sizeof(T));
    }
};

// What a message needs of its block beside the payload.
inline constexpr size_t kMessageOverheadBytes = 12;
// The longest payload that the large pool of packet-sized blocks holds. Longer ones have only 64 blocks.
inline constexpr size_t kMaxPacketPayloadBytes = BLOCK_PayloadBytes(BlockClass::k1552) - kMessageOverheadBytes;

// A message with `length` uninitialised payload bytes and no destination; null after an assert line. Any thread.
MsgPtr MSG_Alloc(MidAt from, size_t length);

// Takes the message; a refusal (full ring, no destination) frees it after an assert line. A null message, as from
// a failed allocation, is refused. Any thread; the messages of one thread arrive in their order.
bool MSG_Send(MsgPtr message);

// A message holding `body` and then a copy of `data`. The body may own things (a socket, a string): it is destroyed
// with the message, also when that is refused or never handled.
template <class T>
MsgPtr MSG_Make(MidAt from, MID to, uint16_t type, T body, ByteView data = {}) {
    static_assert(alignof(T) <= alignof(MSG));
    MsgPtr message = MSG_Alloc(from, sizeof(T) + data.size());
    if (!message) return nullptr;
    message->ToMid = to;
    message->Type = type;
    new (message->Payload().data()) T(std::move(body));
    ByteWriter(message->Payload(), sizeof(T)).Bytes(data);
    if constexpr (!std::is_trivially_destructible_v<T>) {
        BLOCK_SetFinalizer(message.get(), [](void* block) { static_cast<MSG*>(block)->Body<T>().~T(); });
    }
    return message;
}

// MSG_Make and MSG_Send in one.
template <class T>
bool MSG_Post(MidAt from, MID to, uint16_t type, T body, ByteView data = {}) {
    MsgPtr message = MSG_Make(from, to, type, std::move(body), data);
    return message && MSG_Send(std::move(message));
}

// Messages waiting in the ring: all, or those for one module. Any thread.
uint32_t MSG_CountQueued();
uint32_t MSG_CountQueued(MID to);
// The ring's slots. Any thread.
uint32_t MSG_RingCapacity();

// Frees what is still in the ring, unhandled. For the teardown.
void MSG_DropQueued();

bool VOS_IsDispatcherThread();
// True when the dispatcher runs and this is another thread; before it runs, start-up may act in its place.
bool VOS_IsOutsideDispatcher();

// Makes the calling thread the dispatcher until VOS_StopDispatcher.
void VOS_MainLoop();
// Any thread, also before the loop has begun. The batch in hand is finished.
void VOS_StopDispatcher();

// One pass that never waits: due timers, then messages until the ring is empty. Makes the calling thread the
// dispatcher, for those who drive the runtime by hand in place of VOS_MainLoop.
void VOS_RunPass();

// The dispatcher's passes since the last call. Dispatcher.
uint32_t VOS_TakePassCount();

bool MSG_Init(int phase);
bool MSG_OnMessage(MsgPtr& message);

}  // namespace orx
