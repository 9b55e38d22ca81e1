// Status texts on their way to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vos/os_root.h"

namespace orx {

enum class StatusKind : uint8_t {
    kCsDisconnect,
    kCsConnect,
    kNaDisconnect,
    kNaConnect,
    kTunStart,
    kNattStart,
    kTunTraffic,
    kCsConfigChanged,
    kText,  // no event name, only the text
};

// A status text and its terminator fit in this.
inline constexpr size_t kStatusTextBytes = 128;

// Queues a status text, cut to fit; `text` may be null except for kText. When the host lets 5000 texts pile up, the
// oldest goes. Any thread.
bool UP_REQ_Notify(StatusKind kind, const char* text = nullptr);

// Moves the oldest text into `buffer`, terminated, and returns its length; 0 when there is none. Any thread.
size_t UP_REQ_TakeText(std::span<char, kStatusTextBytes> buffer);

bool UP_REQ_Init(int phase);
bool UP_REQ_OnMessage(MsgPtr& message);

}  // namespace orx
