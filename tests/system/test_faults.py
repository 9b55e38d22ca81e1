"""Faults under a download and an upload. Each trial prints how long the recovery took.

With ORX_LONG_RUN set, each fault is tried on more kinds of path, at more places and in more lengths.
"""

import contextlib
import itertools
import os
import random
import time

from rig import faults, traffic
from rig.configuration import HOME_PORT, TCP, UDT
from rig.instruments import InstrumentedNode
from rig.system import account_of
from rig.traffic import KB, MB
from rig.waiting import wait_until

from .case import LONG_RUN, SystemCase

# The device's link, and the home node's link to the transit node.
PATHS = {
    "tcp": lambda system: (system.transit_link(TCP), system.transit_link(TCP)),
    "tls": lambda system: (system.transit_link(TCP, tls=True), system.transit_link(TCP, tls=True)),
    "udt": lambda system: (system.transit_link(UDT, tls=True), system.transit_link(UDT)),
    "mixed": lambda system: (system.transit_link(UDT), system.transit_link(TCP)),
    "punched": lambda system: (system.punched_link(), None),
}
RELAYED = ["tcp", "tls", "udt"]
UNMIXED = [*RELAYED, "punched"]


def trials(short, *long_axes):
    return list(itertools.product(*long_axes)) if LONG_RUN else short


class FaultCase(SystemCase):
    bytes_per_s = 256 * KB

    def setUp(self):
        """Each trial makes its own system."""

    @contextlib.contextmanager
    def trial(self, path, *details, **options):
        """A new system in which both transfers are under way."""
        name = "-".join(map(str, [path, *details]))
        with self.subTest(name):
            self.new_system(name)
            self.link, self.home_link = PATHS[path](self.system)
            self.system.start(self.link, home_link=self.home_link, **options)
            self.start_transfers()
            yield

    def start_transfers(self):
        self.echo = traffic.Echo(self.network.target)
        self.down, self.up = (start(bytes_per_s=self.bytes_per_s) for start in (self.download, self.upload))
        self.wait_for_transfers()

    def wait_for_transfers(self):
        """Until all that has been sent by now has arrived, and more."""
        for transfer in (self.down, self.up):
            transfer.wait_for_more(32 * KB)

    def wait_for_new_connection(self):
        wait_until(lambda: traffic.stream_is_echoed(self.network.device, self.echo.address), "a new connection")

    @contextlib.contextmanager
    def timed(self, what):
        start = time.monotonic()
        yield
        variant = self.network.log_folder.name.split(".")[-1]
        print(f"{type(self).__name__} {variant}: {what} after {time.monotonic() - start:.1f} s", flush=True)

    def assert_recovers(self, what="recovered"):
        with self.timed(what):
            self.wait_for_transfers()
            self.assertTrue(traffic.stream_is_echoed(self.network.device, self.echo.address))

    def assert_finishes_intact(self):
        self.down.finish()
        self.up.finish()
        self.assertTrue(traffic.datagram_is_echoed(self.network.device, self.echo.address, attempts=45, timeout_s=2))


class LinkResetTest(FaultCase):
    def test_transfers_go_on_over_the_next_link(self):
        for path in ("tcp", "tls"):
            with self.trial(path):
                for router, node in [(self.network.device_router, self.system.device),
                                     (self.network.home_router, self.system.home)]:
                    with faults.reset(self.network, router, faults.TCP_LINKS):
                        node.wait_for_log("STATUS_CHANGE to Fault(client)")
                    self.assert_recovers(f"{node.name} recovered")
                self.assert_finishes_intact()


class BlackHoleTest(FaultCase):
    def test_transfers_outlast_their_link(self):
        # A UDT link is given up after 10 s of silence, a TCP link after 30 s.
        for path, place, length_s in trials([("mixed", "transit", 35)],
                                            ["tls", "udt", "punched"], ["device_router", "home_router"], [5, 13, 50]):
            with self.trial(path, place, length_s):
                with faults.black_hole(self.network, getattr(self.network, place)):
                    time.sleep(length_s)
                self.assert_recovers()
                self.assert_finishes_intact()


class LossAndReorderingTest(FaultCase):
    bytes_per_s = 32 * KB

    def test_transfers_go_on_with_10_percent_loss(self):
        for path, size in trials([("tcp", 256 * KB), ("punched", 256 * KB)], UNMIXED, [8 * MB]):
            with self.trial(path):
                router = self.network.device_router
                # Behind the relay each packet travels alone, not as part of an offloaded burst.
                with faults.delay(self.network, router, 2, jitter_ms=10), \
                        faults.loss(self.network, router, 10, f"iifname {faults.RELAY_INTERFACE}") as lost:
                    with self.timed(f"{size // KB} KB had gone each way"):
                        for transfer in [self.download(size), self.upload(size)]:
                            transfer.finish()
                    self.assertGreater(lost(), size // (20 * KB))
                self.assert_recovers()
                self.assert_finishes_intact()


class TransitKilledTest(FaultCase):
    def test_transfers_go_on_through_the_restarted_node(self):
        for path, length_s in trials([("mixed", 1)], RELAYED, [1, 30]):
            with self.trial(path, length_s):
                self.system.transit.kill()
                time.sleep(length_s)
                self.system.start_transit()
                self.assert_recovers()
                self.assert_finishes_intact()


class TwoPathsTest(FaultCase):
    def test_traffic_moves_off_the_path_that_is_cut(self):
        for name, transport in [("tcp", TCP), ("udt", UDT)][:None if LONG_RUN else 1]:
            with self.subTest(name):
                self.new_system(name)
                self.system.start(self.system.direct_link(transport), self.system.transit_link(transport))
                self.start_transfers()
                self.wait_for_path(relayed=False)

                with faults.black_hole(self.network, self.network.home_router, f"th dport {HOME_PORT}"):
                    self.assert_recovers("moved to the relayed path")
                    self.wait_for_path(relayed=True)
                    self.system.transit.kill()
                self.assert_recovers("moved back")
                self.assert_finishes_intact()

    def wait_for_path(self, relayed):
        def is_relayed():
            before = self.network.transit.bytes_received()
            self.download(256 * KB).finish()
            return self.network.transit.bytes_received() - before > 128 * KB

        wait_until(lambda: is_relayed() == relayed, "traffic on the expected path")


class HomeRestartTest(FaultCase):
    def test_transfers_are_reset_and_new_ones_work(self):
        for path, end, length_s in trials([("punched", "kill", 1), ("tls", "stop", 1)],
                                          UNMIXED, ["kill", "stop"], [1, 30]):
            with self.trial(path, end, length_s):
                getattr(self.system.home, end)()
                time.sleep(length_s)
                self.system.start_home(self.home_link)
                with self.timed("recovered"):
                    for transfer in (self.down, self.up):
                        transfer.assert_sender_is_reset()
                        transfer.assert_receiver_is_reset()
                    self.wait_for_new_connection()


class DeviceRestartTest(FaultCase):
    def test_transfers_are_reset_and_new_ones_work(self):
        for path, end in trials([("punched", "kill"), ("tls", "stop")], UNMIXED, ["kill", "stop"]):
            with self.trial(path, end):
                getattr(self.system.device, end)()
                # A killed device tells its applications nothing; they are left to their own timeouts.
                if end == "stop":
                    self.down.assert_receiver_is_reset()
                    self.up.assert_sender_is_reset()
                with self.timed("recovered"):
                    self.system.start_device(self.link)
                    self.system.wait_for_tunnel()
                    self.wait_for_new_connection()
                    self.down.assert_sender_is_reset()
                    self.up.assert_receiver_is_reset()


class FrozenNodeTest(FaultCase):
    def test_transfers_go_on_after_40_s(self):
        for path, name in trials([("mixed", "device")], ["tls", "udt", "punched"], ["device", "home", "transit"]):
            if (path, name) == ("punched", "transit"):
                continue
            with self.trial(path, name):
                node = getattr(self.system, name)
                node.freeze()
                time.sleep(40)
                node.resume()
                self.assert_recovers()
                self.assert_finishes_intact()


class BadCloudTest(FaultCase):
    def test_transfers_go_on_and_the_nodes_find_the_cloud_again(self):
        # Each length is more than the longest pause between two requests of the three nodes.
        for control, length_s in trials([("https", 12)], ["https", "udp", "tcp"], [70]):
            with self.trial("tcp", control, control=control):
                for fault in (self.nonsense(), self.slowness(), faults.black_hole(self.network, self.network.cloud)):
                    with fault:
                        self.assert_undisturbed_for(length_s)
                self.assert_cloud_is_found()
                self.assert_finishes_intact()
                self.assertNotIn("restart", self.system.device.statuses())

    def assert_undisturbed_for(self, length_s):
        end = time.monotonic() + length_s
        while time.monotonic() < end:
            self.wait_for_transfers()
            self.assertTrue(traffic.stream_is_echoed(self.network.device, self.echo.address))

    def assert_cloud_is_found(self):
        device, home = account_of(self.network.device), account_of(self.network.home)
        keepalives = len(self.cloud.received("keepalive", home))
        with self.timed("a command and a keepalive had got through"):
            self.cloud.send_command(device, "hello")
            self.system.device.wait_for_status("hello")
            self.cloud.wait_for("keepalive", home, keepalives + 1)

    def nonsense(self):
        distortions = [
            lambda answer: os.urandom(len(answer)),
            lambda answer: answer[:len(answer) // 2],
            lambda answer: answer[:-8] + os.urandom(8),
            lambda answer: answer * 50,
        ]
        return self.distorted(lambda answer: random.choice(distortions)(answer))

    def slowness(self):
        return self.distorted(lambda answer: time.sleep(15) or answer)

    @contextlib.contextmanager
    def distorted(self, distort):
        honest, self.cloud.distort = self.cloud.distort, distort
        yield
        self.cloud.distort = honest


class ExhaustedPoolTest(FaultCase):
    def test_transfers_go_on_when_blocks_are_free_again(self):
        for path, length_s in trials([("mixed", 3)], RELAYED, [3, 15]):
            with self.trial(path, length_s, make_node=InstrumentedNode):
                for node in (self.system.device, self.system.transit, self.system.home):
                    with node.message_pool_exhausted():
                        time.sleep(length_s)
                    self.assert_recovers(f"{node.name} recovered")
                self.assert_finishes_intact()

    def test_a_link_that_ends_meanwhile_is_noticed(self):
        self.new_system("punched")
        self.system.start(self.system.punched_link(), make_node=InstrumentedNode)
        device = self.system.device
        with device.message_pool_exhausted(), faults.black_hole(self.network, self.network.home_router):
            # The line about a message that could not be allocated names the file that asked for it.
            device.wait_for_log("qvtp/events.cpp")
        with self.timed("recovered"):
            device.wait_for_log("STATUS_CHANGE to Fault(client)")
            self.start_transfers()
        self.assert_finishes_intact()
