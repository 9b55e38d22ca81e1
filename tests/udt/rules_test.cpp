// The parts that decide by themselves, without a connection.
#include <future>

#include "helpers.h"

namespace orx::udt {
namespace {

CUDTCC NewController() {
    CUDTCC controller;
    // With these values the first interval-based figures are easy to follow: 150 ms of round trip
    // plus the 10 ms interval, over a window of 16, is a period of 10000 microseconds.
    controller.in = {.mss = 1444, .maxWindow = 100, .currentSequence = 999, .rtt = 150'000};
    controller.init(0);
    return controller;
}

TEST(Congestion, SlowStartGrowsOncePerIntervalUntilItPassesTheMaximumWindow) {
    CUDTCC controller = NewController();
    controller.onAck(1009, 10'000);
    controller.onAck(1050, 19'999);
    // Both ends count, so 999 to 1009 is 11 packets. The second report comes 9999 microseconds
    // after the first, one short of an interval, and changes nothing.
    EXPECT_EQ(controller.out.window, 16 + 11);
    EXPECT_EQ(controller.out.periodMicros, 1);

    // 160 ms / 128 packets would be 1250 microseconds; the peer's rate gives 1000, and the least increase follows.
    controller.in.receiveRate = 1000;
    controller.onAck(1109, 20'000);
    // 1009 to 1109 adds 101 to 27. The 128 exceeds the maximum of 100, which ends slow start and
    // sets a real sending period.
    EXPECT_EQ(controller.out.window, 128);
    // The least increase is 0.01 packets per interval: 1000 * 10000 / (10000 + 1000 * 0.01) =
    // 999.001.
    EXPECT_NEAR(controller.out.periodMicros, 999.001, 0.001);

    // 9000 spare packets a second are just over 10^8 bit/s, which allows a step that the 5 % limit then cuts.
    controller.in.bandwidth = 90'000;
    controller.onAck(1110, 30'000);
    EXPECT_NEAR(controller.out.periodMicros, 999.001 / 1.05, 0.001);
    EXPECT_NEAR(controller.out.window, 128 * 1.15, 0.001);

    // A ninth of this capacity is just over 10^7 bit/s: 150 / 1444 packets more per interval.
    controller.in.bandwidth = 9000;
    controller.onAck(1111, 40'000);
    // The previous period was 951.43 and the step is 0.10388, so 951.43 * 10000 / (10000 + 951.43
    // * 0.10388) = 942.118.
    EXPECT_NEAR(controller.out.periodMicros, 942.118, 0.001);
}

TEST(Congestion, TheLengthOfALossDecidesTheDecrease) {
    // From the starting period of 10000, one lost packet adds 2 %, two and five add 5 %, seven and
    // ten add 10 %, and eleven add 12.5 %. Six also adds 12.5 %, unlike its neighbours.
    for (const auto& [length, period] :
         {std::pair{1, 10200}, {2, 10500}, {5, 10500}, {6, 11250}, {7, 11000}, {10, 11000}, {11, 11250}}) {
        CUDTCC controller = NewController();
        controller.onLoss({1000, 999 + length});
        EXPECT_EQ(controller.out.periodMicros, period) << length;
    }
}

TEST(Congestion, HeedsFiveReportsPerPeriodAndSkipsOneIncrease) {
    CUDTCC controller = NewController();
    controller.in.currentSequence = 2000;
    for (int report = 0; report < 9; ++report) controller.onLoss({1000, 1000});
    // Each counted report adds 2 % and rounds up: 10200, 10404, 10613, 10826, 11043. The remaining
    // four of the nine leave the period alone.
    EXPECT_EQ(controller.out.periodMicros, 11043);
    controller.onTimeout();
    controller.onAck(1001, 10'000);
    // Neither the timeout nor the first acknowledgement after a loss changes the period.
    EXPECT_EQ(controller.out.periodMicros, 11043);
    // 2001 lies beyond the 2000 already sent when the last decrease began, so it opens a new
    // period: 11043 * 1.02, rounded up, is 11264.
    controller.onLoss({2001, 2001});
    EXPECT_EQ(controller.out.periodMicros, 11264);
}

TEST(TrackWindow, AResendIsDueAfterItsWait) {
    CSndTrackWindow window(0, 100);
    window.setResendTiming(50, 1000);
    const struct {
        int32_t headResends, resends;
        Micros dueAt;
    } cases[] = {{1, 1, 2050}, {3, 3, 3500}, {1, 4, 3500}, {1, 5, 3500}, {1, 6, 8050}, {7, 7, 9500}};
    for (const auto& [headResends, resends, dueAt] : cases) {
        const CLossRecord record{false, headResends, resends, 0, 2000};
        EXPECT_FALSE(window.isResendDue(record, dueAt - 1)) << resends;
        EXPECT_TRUE(window.isResendDue(record, dueAt)) << resends;
    }
}

TEST(ArrivalRing, AListEndsWithTheEntryThatReachesItsLimitAndFitsAPacket) {
    CRcvArrivalRing ring;
    ring.record(1);
    // Leaves out every third offset, so the lone 1 is followed by pairs such as 3-4 and 6-7, 999
    // of them, more than either list can hold.
    for (size_t offset = 3; offset < 3000; ++offset) {
        if (offset % 3 != 2) ring.record(offset);
    }
    const auto wireSize = [&](AckFormat format) {
        return BuildFullAck({.rates = RateReport{}, .received = ring.buildRanges(0, format)}, format, 1).bytes().size();
    };
    // The lone 1 takes one number and a pair takes two, so totals are odd: 1 + 2 * 150 = 301 here
    // and 1 + 2 * 300 = 601 in the compact form.
    EXPECT_EQ(wireSize(AckFormat::kFull), 16U + 24 + 301 * 4);
    EXPECT_EQ(wireSize(AckFormat::kCompact), 16U + 24 + 601 * 2);
}

TEST(SendBuffer, ShrinksOnlyThirtySecondsAfterItsLastHeavyUse) {
    CSndBuffer buffer(10);
    const auto allocatedAfter = [&](size_t blocks, Micros now) {
        buffer.add(Pattern(0, blocks * 10), now);
        buffer.acknowledge(blocks, now);
        return buffer.allocatedBlocks();
    };
    // Blocks are allocated 32 at a time, so 280 need nine groups, or 288. The one-block use at 31
    // seconds does not restart the thirty seconds, which is why everything is freed a microsecond
    // later.
    EXPECT_EQ(allocatedAfter(280, kSecond), 288U);
    EXPECT_EQ(allocatedAfter(1, 31 * kSecond), 288U);
    EXPECT_EQ(allocatedAfter(1, 31 * kSecond + 1), 0U);
    EXPECT_EQ(allocatedAfter(1, 32 * kSecond), 32U);
    // Message numbers wrap to 1, as 0 is skipped.
    EXPECT_EQ(NextMessageNumber(0x1FFFFFFE), 1U);
}

TEST(Measurement, RatesIgnoreOutliersAndNeedAMajority) {
    CPktTimeWindow window;
    Nanos now = 0;
    // Of the 16 gaps between these arrivals, 12 are 100,000 ns and 4 are nine times as long.
    // Leaving the long ones out gives 10,000 packets a second.
    for (int i = 0; i <= 16; ++i) window.onArrival(now += i % 4 == 0 ? 900'000 : 100'000);
    EXPECT_EQ(window.arrivalRate(), 10'000);
    for (int i = 0; i < 16; ++i) window.onArrival(now += i % 2 == 0 ? 900'000 : 100'000);
    // Now 8 gaps are short and 8 are long, so neither kind has a majority and no rate is reported.
    EXPECT_EQ(window.arrivalRate(), 0);

    for (SeqNo number = 0; number < 40 * 16; ++number)
        window.onProbeCandidate(number, now += number % 16 == 1 ? 20'000 : 5'000'000);
    // Only the gap between a number divisible by 16 and its successor measures capacity: 20,000 ns
    // is 50,000 packets a second. The long gaps elsewhere do not count.
    EXPECT_EQ(window.linkCapacity(), 50'000);
}

TEST(Measurement, TheAdvertisedRateRemembersItsPeakForEightSeconds) {
    ReceiveRateEstimator estimator;
    Nanos now = 0;
    const auto rateAfter = [&](int packets, Nanos gap) {
        for (int i = 0; i < packets; ++i) estimator.onArrival(now += gap);
        return estimator.advertisedRate();
    };
    EXPECT_EQ(rateAfter(2900, 1'000'000), 1200);
    // These 7 seconds run at only 100 packets a second, yet the earlier 1000 is still advertised.
    // Another 0.2 seconds and the peak is forgotten.
    EXPECT_EQ(rateAfter(700, 10'000'000), 1000);
    EXPECT_EQ(rateAfter(20, 10'000'000), 128);
}

TEST(Pacer, MakesUpForALateWakeUp) {
    Pacer pacer;
    EXPECT_EQ(pacer.nextDue(0, 100), 100);
    // The schedule goes on in steps of 100 from the first due time. At 350 the slots 200 and 300
    // are past and become due at once, and 400 keeps its place, so no slot is lost.
    for (const Nanos due : {350, 350, 400}) EXPECT_EQ(pacer.nextDue(350, 100), due);
}

TEST(Options, ValuesAreCheckedAndBounded) {
    Options options;
    const auto set = [&](Option option, const OptionValue& value) {
        return ErrorOf([&] { options.set(option, value, Stage::kNew); });
    };
    EXPECT_EQ(set(OPT_MSS, 79), 5003);
    EXPECT_EQ(set(OPT_FLOW_WINDOW, 0), 5003);
    EXPECT_EQ(set(OPT_SEND_BUFFER, 0), 5003);
    EXPECT_EQ(set(OPT_LINGER, 1), 5003);
    EXPECT_EQ(set(static_cast<Option>(10), 1), 5000);

    set(OPT_UDP_SEND_BUFFER, 10);
    set(OPT_MSS, 2000);
    EXPECT_EQ(options.mss, 1444);
    set(OPT_FLOW_WINDOW, 10);
    set(OPT_RECV_BUFFER, 1'000'000);
    // A million bytes would be 706 packets of 1416 bytes, but after the small flow window was set
    // the buffer is held to 32.
    EXPECT_EQ(options.recvBufferPackets, 32);
    set(OPT_SEND_BUFFER, 141'600);
    EXPECT_EQ(options.sendBufferPackets, 100);
}

TEST(Exception, JoinsTheTextsOfItsCodes) {
    EXPECT_EQ(CUDTException(5004).getErrorMessage(), "Operation not supported: Invalid socket ID");
    EXPECT_EQ(CUDTException(2001).getErrorMessage(), "Connection was broken");
    EXPECT_EQ(CUDTException(6003).getErrorMessage(), "Non-blocking call failure");
    EXPECT_EQ(CUDTException(kErrorUnknown).getErrorMessage(), "Unknown error");
    // A system error number, when given, supplies the second half of the text.
    EXPECT_EQ(CUDTException(1000, 2).getErrorMessage(), "Connection setup failure: " + platform::SystemErrorText(2));
}

TEST(EventSlots, ReportsLevelsUnderTheValueFirstRegistered) {
    CEventSlots events;
    for (const UDTSOCKET id : {1, 2, 3}) {
        events.addSocket(id);
        events.updateEvents(id, kEventError, true);
        events.setInterest(id, kEventIn, id * 10);
        // The second call adds interest in writing but does not replace the value registered for
        // reading: 2 is still reported as 20, while 99 applies to the new direction.
        events.setInterest(id, kEventIn | kEventOut, 99);
    }
    events.removeSocket(1);
    events.updateEvents(3, kEventIn, false);
    ReadySockets ready;
    // The same readiness is reported in both rounds, since waiting does not use it up.
    for (int round = 0; round < 2; ++round) {
        events.wait(ready);
        EXPECT_EQ(ready.readable, std::vector<uint32_t>{20});
        EXPECT_TRUE(ready.writable.empty());
    }

    events.setInterest(2, 0, 0);
    // Nothing is ready any more, so without the wake the next wait would block for good.
    events.wake();
    events.wait(ready);
    EXPECT_TRUE(ready.readable.empty());

    auto waiting = std::async(std::launch::async, [&] { events.wait(ready); });
    events.updateEvents(3, kEventOut, true);
    // The other thread writes to `ready`, so it may be read only after this.
    waiting.get();
    EXPECT_EQ(ready.writable, std::vector<uint32_t>{99});
}

}  // namespace
}  // namespace orx::udt
