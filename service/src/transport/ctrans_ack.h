// The acknowledgement cache: lets a responder repeat, for 15 s, the answer that it gave to a comm transaction.
// Everything here runs on the dispatcher.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.h"

namespace orx {

// Adds room for `count` answers. Called in the create phase.
bool CTRANS_ACK_Reserve(uint32_t count);

// Keeps a copy of `answer`, which starts with a CTRANS_HEADER. False after an assert line when there is no room.
bool CTRANS_ACK_Save(uint32_t key1, uint32_t key2, ByteView answer);

// The answer saved under these keys for the transaction that `request` names, now carrying the request's SendTimes.
// The view lasts until the dispatcher next runs its timers.
std::optional<ByteView> CTRANS_ACK_Find(uint32_t key1, uint32_t key2, ByteView request);

bool CTRANS_ACK_Init(int phase);

}  // namespace orx
