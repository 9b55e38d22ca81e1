"""What the system tests share."""

import os
import unittest

from rig import programs, services, traffic
from rig.system import System
from rig.traffic import MB

TARGET_NAME = "files.home.test"
# Set by scripts/long-runs.
LONG_RUN = "ORX_LONG_RUN" in os.environ


class SystemCase(unittest.TestCase):
    """Each test has a system of its own, and fails when one of its nodes does not end cleanly."""

    randomise_ports = False

    def setUp(self):
        self.new_system()

    def new_system(self, variant=None):
        """Replaces the system, for a test that goes through a table of cases."""
        if hasattr(self, "system"):
            self.system.network.close()
        name = ".".join(filter(None, [type(self).__name__, self._testMethodName, variant]))
        self.system = self.enterContext(System(programs.BUILD / "system-logs" / name, self.randomise_ports))
        self.network = self.system.network
        self.cloud = self.system.cloud

    def download(self, size=None, **options):
        return traffic.download(self.network.device, self.network.target, size, **options)

    def upload(self, size=None, **options):
        return traffic.upload(self.network.device, self.network.target, size, **options)

    def assert_tunnel_carries_everything(self, size=4 * MB, lossy=False):
        """Streams both ways, datagrams and a DNS query, to hosts that only the home node can reach."""
        for transfer in [self.download(size), self.upload(size)]:
            transfer.finish()
        echo = traffic.Echo(self.network.target)
        patience = {"attempts": 45, "timeout_s": 2} if lossy else {}
        for datagram_size in (1, 1288, 1472):
            self.assertTrue(traffic.datagram_is_echoed(self.network.device, echo.address, datagram_size, **patience),
                            f"no echo of {datagram_size} bytes")
        self.assertEqual(set(echo.peers), {self.network.home.address})
        services.Resolver(self.network.resolver, {TARGET_NAME: self.network.target.address})
        self.assertEqual(services.dig(self.network.device, TARGET_NAME), [self.network.target.address])
