// The state of a connection, grouped by what guards it.
#pragma once

#include <memory>
#include <optional>

#include "udt/ack.h"
#include "udt/arrival_ring.h"
#include "udt/congestion.h"
#include "udt/handshake.h"
#include "udt/measurement.h"
#include "udt/pacer.h"
#include "udt/receive_buffer.h"
#include "udt/send_buffer.h"
#include "udt/track_window.h"

namespace orx::udt {

// A set-up in progress.
struct ConnectAttempt {
    CHandShake request;
    std::optional<CHandShake> peerRecord;  // rendezvous: the last one heard
    Micros deadline = 0;
    Micros lastRequest = 0;
};

// Under the send lock.
struct Sender {
    CSndBuffer stream;  // the packets in flight, then those not yet sent
    CSndBuffer datagrams;
    CSndTrackWindow track;
    SeqNo nextDatagramNumber = 0;
    size_t bufferLimit = 0;  // packets

    bool scheduled = false;  // on the port's send list, or in the send worker's hands
    bool writable = true;    // as the registry has it
    bool peerHealthy = true;
    Pacer pacer;
    std::optional<Micros> lingerDeadline;

    // Only the receive worker writes these, the controller's current sequence aside.
    std::unique_ptr<CCC> controller;
    Micros interval = 0;  // between two packets
    RoundTrip rtt;
    PacketRate peerRate = kMinAdvertisedRate;

    // A peer can drive the period beyond any number by reporting losses; no connection survives the bound.
    void setInterval(double micros) {
        constexpr Micros kLongest = 3600 * kMicrosPerSecond;
        interval = micros < kLongest ? static_cast<Micros>(micros) : kLongest;
    }
    bool hasUnsentData() const { return stream.used() > static_cast<size_t>(track.inFlight()); }
    bool hasPacketToSend() const { return !datagrams.empty() || track.hasQueuedResends() || hasUnsentData(); }
};

struct Receiver {
    // Under the receive lock.
    CRcvBuffer stream;
    CRcvBuffer datagrams;
    bool readable = false;  // as the registry has it

    // The receive worker's own.
    SeqNo ackNumber = 0;  // the next packet expected in order
    SeqNo highestReceived = 0;
    CRcvArrivalRing arrivals;
    CPktTimeWindow gaps;
    ReceiveRateEstimator rate;

    bool hasData() const { return stream.hasData() || datagrams.hasData(); }
};

// The acknowledgements that this side sends.
struct AckState {
    AckFormat format = AckFormat::kFull;
    AckTag lastTag;
    SeqNo echoedGeneration = 0;
    SeqNo lastReported = 0;  // the ACK number of the last ACK of either kind
    bool newData = false;    // the ACK number has moved since the last full ACK
    int quietGapTicks = 0;
    int32_t packetsSinceAck = 0;
    int32_t lightAckMultiplier = 1;
    Micros interval = kSynInterval;
    Micros nextAckTime = 0;
    Micros lastFullAck = 0;
    std::optional<Micros> lastRateReport;
    CACKWindow sent;

    bool isEchoed() const { return SeqCompare(echoedGeneration, lastTag.generation) >= 0; }
};

struct Negotiation {
    std::optional<Micros> nextRound;  // only the connecting side starts rounds
    bool noticeAcknowledged = false;
    bool formatAgreed = false;
};

struct Timers {
    Micros lastEchoSent = 0;
    Micros lastResendProgress = 0;
    int64_t resendCount = 1;
    int64_t expiryCount = 1;
};

}  // namespace orx::udt
