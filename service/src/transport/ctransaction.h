// Comm transactions: a request is sent again and again until its answer arrives or its sends are used up.
//
// The first four bytes of a request belong to this service, and the answer brings them back. Everything here runs on
// the dispatcher, the callbacks too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "mid.h"
#include "vos/os_clock.h"

namespace orx {

struct CTRANS_HEADER {
    uint16_t TransCBLow = 0;  // the transaction's number, bits 0 to 15
    uint8_t TransCBHigh = 0;  // bits 16 to 23
    uint8_t SendTimes = 0;    // counts this send too

    uint32_t Number() const { return uint32_t{TransCBHigh} << 16 | TransCBLow; }
};
inline constexpr size_t kCtransHeaderBytes = 4;

// Transaction numbers have 24 bits.
inline constexpr uint32_t kCtransNumberLimit = 0x1000000;

inline CTRANS_HEADER CTRANS_ReadHeader(ByteReader& in) { return {in.U16(), in.U8(), in.U8()}; }
inline void CTRANS_WriteHeader(ByteWriter& out, const CTRANS_HEADER& header) {
    out.U16(header.TransCBLow).U8(header.TransCBHigh).U8(header.SendTimes);
}

// The views last for the call. A callback may start other transactions; its false is only reported.
struct CTRANS_CALLBACKS {
    bool (*send)(uint32_t ownerKey, ByteView request) = nullptr;
    // Exactly one of these two ends the transaction.
    bool (*acknowledge)(uint32_t ownerKey, ByteView request, ByteView answer) = nullptr;
    bool (*timeout)(uint32_t ownerKey, ByteView request) = nullptr;
};

struct CtransSchedule {
    Millis interval = 0;  // between two sends, and from the last send to the timeout
    uint8_t maxSends = 0;
};

// Adds room for `count` transactions. Each owner calls it in the create phase.
bool CTRANS_Reserve(uint32_t count);

// Copies `request` and sends it for the first time before returning. False after an assert line when there is no
// room; then no callback runs. A failed send does not end the transaction.
bool CTRANS_Request(MID owner, uint32_t ownerKey, ByteView request, CtransSchedule schedule,
                    const CTRANS_CALLBACKS& callbacks);

// Ends the transaction of `owner` that `answer` names. False for an answer that is late, repeated, shorter than the
// header or meant for another module.
bool CTRANS_RecvAck(MID owner, ByteView answer);

bool CTRANS_Init(int phase);

}  // namespace orx
