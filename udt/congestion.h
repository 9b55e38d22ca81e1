// Congestion control: the interface that a connection drives, and the transport's own rate-based rules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>

#include "udt/measurement.h"
#include "udt/packet.h"
#include "udt/sequence.h"
#include "udt/timer.h"
#include "udt/types.h"

namespace orx::udt {

inline constexpr Micros kSynInterval = 10'000;

// A connection calls its controller under its send lock, so a controller needs no lock of its own.
class CCC {
public:
    // Written by the connection.
    struct Inputs {
        UDTSOCKET socketId = 0;
        int32_t mss = 0;
        double maxWindow = 0;  // packets
        SeqNo currentSequence = 0;
        PacketRate bandwidth = 0;    // the link's capacity, as the peer measures it
        PacketRate receiveRate = 0;  // the peer's arrival rate
        Micros rtt = 0;
        Micros rateControlInterval = 0;  // the least time between two increases of the rate
    };
    // Read by the connection.
    struct Outputs {
        double periodMicros = 1.0;  // between two packets
        double window = 16.0;       // packets
        Micros ackPeriod = 0;       // between two full ACKs; 0 leaves it to the connection
        int32_t ackPackets = 0;     // a full ACK after this many packets; 0 for no such rule
        std::optional<Micros> rto;  // replaces the connection's own resend and expiry thresholds
    };

    virtual ~CCC() = default;

    // Sets the rate-control interval with it.
    void setRtt(Micros rtt) {
        in.rtt = rtt;
        in.rateControlInterval = std::clamp<Micros>(rtt / 4, 1, kSynInterval);
    }

    virtual void init(Micros /*now*/) {}
    virtual void close() {}
    virtual void onAck(SeqNo /*ackNumber*/, Micros /*now*/) {}
    virtual void onLoss(SeqRange /*lost*/) {}
    virtual void onTimeout() {}
    virtual void onCustomMessage(const CPacket& /*packet*/) {}

    Inputs in;
    Outputs out;
};

class CUDTCC final : public CCC {
public:
    void init(Micros now) override;
    void onAck(SeqNo ackNumber, Micros now) override;
    void onLoss(SeqRange lost) override;
    void onTimeout() override;

private:
    double windowPeriod() const;
    void leaveSlowStart();
    void followReceiveRate();
    void increaseRate();
    void startCongestionPeriod(SeqRange lost);
    void decreaseRate(SeqRange lost);

    bool slowStart_ = true;
    bool lossSinceIncrease_ = false;
    Micros lastRateControl_ = 0;
    SeqNo lastAck_ = 0;
    SeqNo lastDecreaseSequence_ = 0;
    double lastDecreasePeriod_ = 1.0;
    int nakCount_ = 0;  // loss reports heeded in this congestion period
    int averageNakCount_ = 0;
    int decreaseRandom_ = 1;  // every so-manieth report decreases the rate
    std::minstd_rand random_;
};

class CCCVirtualFactory {
public:
    virtual ~CCCVirtualFactory() = default;
    virtual std::unique_ptr<CCC> create() const = 0;
    virtual std::unique_ptr<CCCVirtualFactory> clone() const = 0;
};

template <class Controller>
class CCCFactory final : public CCCVirtualFactory {
public:
    std::unique_ptr<CCC> create() const override { return std::make_unique<Controller>(); }
    std::unique_ptr<CCCVirtualFactory> clone() const override { return std::make_unique<CCCFactory>(); }
};

}  // namespace orx::udt
