"""Mixed traffic over flapping links: nothing is lost, and what the nodes use levels off and is given back.

With ORX_LONG_RUN set, the traffic lasts 20 minutes. The gauges of every 10 s are in gauges.log.
"""

import functools
import itertools
import re
import time

from rig import faults
from rig.configuration import TCP, UDT
from rig.instruments import InstrumentedNode
from rig.mixed_traffic import MixedTraffic
from rig.waiting import PATIENCE_S, Background

from .case import LONG_RUN, SystemCase

# Traffic without faults comes first. The long run asks for more names than the DNS cache holds.
CALM_S, FLAPPING_S, BETWEEN_FLAPS_S, CONNECTIONS_PER_S, NAME_COUNT = \
    (120, 1080, 15, 100, 2500) if LONG_RUN else (8, 24, 1, 20, 100)
SAMPLE_EVERY_S = 10 if LONG_RUN else 4
LEAST_CONNECTIONS = 100_000

# The modules that may write assert lines: the timers on a machine that is too busy, the relay about a node that is not
# there at the moment, and when links fail also those that see them fail, the cloud's clients, and those that learn a
# route from a frame whose link ended before the frame was handled.
TIMER, EEAP, EETB, EEPP, QVRP, QVTP, DTCT, NATT, CS, QTCP, QUDT, DEV_MON, QSOCK, HTTPC = \
    8, 26, 27, 28, 29, 30, 32, 33, 36, 40, 41, 50, 51, 52
MAY_ASSERT_WHEN_CALM = {TIMER, EETB}
MAY_ASSERT_WHEN_FLAPPING = {TIMER, EEAP, EETB, EEPP, QVRP, QVTP, DTCT, NATT, CS, QTCP, QUDT, DEV_MON, QSOCK, HTTPC}

# How far above its first value a gauge may stay: a connection to the cloud may be open, a second route may have been
# learned, caches have filled, and a UDT port keeps the buffers it has once needed. Touched pool pages stay resident.
IDLE_SLACK = {"records": 3, "descriptors": 1, "route_records": 2, "heap_kb": 8000, "resident_kb": float("inf")}
LEVEL_SLACK_KB = 2000


class SoakCase(SystemCase):
    def soak(self, *device_links, home_link, wrap_after_s=None):
        make_node = functools.partial(InstrumentedNode, wrap_after_s=wrap_after_s)
        self.system.start(*device_links, home_link=home_link, make_node=make_node)
        self.system.device.wait_for_log("ANCDE(client)", len(device_links))
        self.nodes = [self.system.device, self.system.transit, self.system.home]
        self.gauge_log = self.enterContext(open(self.network.log_folder / "gauges.log", "w", buffering=1))
        for node, seen in [(node, len(node.statistics_times())) for node in self.nodes]:
            node.wait_until(lambda: len(node.statistics_times()) > seen, "statistics with all links up")
        idle = self.sample("idle")

        mixed = MixedTraffic(self.network, CONNECTIONS_PER_S, NAME_COUNT)
        busy = self.watch(mixed, CALM_S)
        self.assert_asserts_only_from(MAY_ASSERT_WHEN_CALM)
        flapping = Background(self.flap, time.monotonic() + FLAPPING_S)
        busy += self.watch(mixed, FLAPPING_S)
        flap_count = flapping.result()
        # A busy machine falls behind the rate.
        while LONG_RUN and mixed.counts["connections"] < LEAST_CONNECTIONS:
            busy += self.watch(mixed, SAMPLE_EVERY_S)
        mixed.finish()
        print(f"{type(self).__name__}: {flap_count} flaps, {dict(mixed.counts)}", flush=True)

        for node in self.nodes:
            self.assert_returns_to_idle(node, idle[node.name])
        self.sample("after")
        self.assert_asserts_only_from(MAY_ASSERT_WHEN_FLAPPING)
        self.assertGreater(mixed.counts["datagrams"], mixed.counts["datagrams lost"])
        self.assertGreater(mixed.counts["queries"], mixed.counts["queries lost"])
        if LONG_RUN:
            self.assert_memory_levels_off(busy)

    def watch(self, mixed, length_s):
        samples = []
        end = time.monotonic() + length_s
        while time.monotonic() < end:
            time.sleep(SAMPLE_EVERY_S)
            mixed.check()
            samples.append(self.sample("busy"))
        return samples

    def sample(self, phase):
        gauges = {node.name: node.gauges() for node in self.nodes}
        for name, figures in gauges.items():
            print(phase, name, *(f"{gauge}={value}" for gauge, value in figures.items()), file=self.gauge_log)
        return gauges

    def flap(self, end):
        """Returns the number of flaps. 12 s of silence end a UDT link, and 35 s a TCP link."""
        device, home = self.network.device_router, self.network.home_router
        flaps = [
            (4, faults.reset, device, faults.TCP_LINKS),
            (12, faults.black_hole, device, faults.UDT_LINKS),
            (4, faults.reset, home, faults.TCP_LINKS),
            (5, faults.black_hole, device, ""),
            (35, faults.black_hole, device, faults.TCP_LINKS),
            (12, faults.black_hole, home, ""),
        ]
        for count, (length_s, fault, router, match) in enumerate(itertools.cycle(flaps)):
            if time.monotonic() + length_s > end:
                return count
            with fault(self.network, router, match):
                time.sleep(length_s)
            time.sleep(BETWEEN_FLAPS_S)

    def assert_asserts_only_from(self, modules):
        for node in self.nodes:
            found = re.findall(r"(ASSERT\[(\d+):.*)", node.log())
            self.assertEqual({line for line, module in found if int(module) not in modules}, set(), node.name)

    def assert_returns_to_idle(self, node, idle):
        # The relay sessions of the datagrams are kept for a minute.
        deadline = time.monotonic() + 60 + PATIENCE_S
        while above := {gauge: (idle[gauge], value) for gauge, value in node.gauges().items()
                        if value > idle[gauge] + IDLE_SLACK.get(gauge, 0)}:
            self.assertLess(time.monotonic(), deadline, f"{node.name} stays above its idle values: {above}")
            time.sleep(1)

    def assert_memory_levels_off(self, samples):
        """Compares the low points of the last quarter and the third, as the peaks depend on what a flap holds up."""
        quarter = len(samples) // 4
        for node, gauge in itertools.product(self.nodes, ["heap_kb", "resident_kb"]):
            values = [sample[node.name][gauge] for sample in samples]
            self.assertLessEqual(min(values[-quarter:]), min(values[-2 * quarter:-quarter]) + LEVEL_SLACK_KB,
                                 f"{gauge} of {node.name}")


class SoakTest(SoakCase):
    def test_over_a_relayed_and_a_punched_path(self):
        self.soak(self.system.transit_link(TCP, tls=True), self.system.punched_link(),
                  home_link=self.system.transit_link(TCP))


class ClockWrapSoakTest(SoakCase):
    def test_across_the_wrap_of_the_millisecond_clock(self):
        start_up_s = 10
        self.soak(self.system.transit_link(UDT, tls=True), self.system.direct_link(TCP),
                  home_link=self.system.transit_link(TCP, tls=True),
                  wrap_after_s=start_up_s + CALM_S + FLAPPING_S / 2)
        for node in self.nodes:
            self.assertGreater(node.statistics_times()[-1] * 1000, 1 << 32)
