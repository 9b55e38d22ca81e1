// Module ids. A MID owns blocks, timers and memory, and is the source and destination of messages.
#pragma once

#include <cstdint>

namespace orx {

enum MID : uint16_t {
    // The runtime's own modules.
    kMidSystem = 1,
    kMidTask = 2,
    kMidMemory = 3,
    kMidPrint = 4,
    kMidAssert = 5,
    kMidBlock = 6,
    kMidMessage = 7,
    kMidTimer = 8,
    kMidSecondSystem = 9,
    kMidSafe = 10,

    kMidFifoQueue = 13,
    kMidCtrans = 15,
    kMidCtransAck = 16,
    kMidHash = 17,
    kMidQproxy = 25,
    kMidEeap = 26,
    kMidEetb = 27,
    kMidEepp = 28,
    kMidQvrp = 29,
    kMidQvtp = 30,
    kMidQdns = 31,
    kMidDtct = 32,
    kMidNatt = 33,
    kMidCs = 36,
    kMidBlockOperation = 38,
    kMidQtcp = 40,
    kMidQudt = 41,
    kMidQudp = 42,
    kMidLwip = 43,
    kMidTun = 44,
    kMidQcomm = 46,
    kMidUpReq = 48,
    kMidDownNotify = 49,
    kMidDevMon = 50,
    kMidQsock = 51,
    kMidHttpc = 52,
    kMidMcast = 53,

    // One past the last id; as an owner it means "nobody".
    MAX_MID_NUM = 55,
};

}  // namespace orx
