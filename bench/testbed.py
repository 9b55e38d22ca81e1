"""The machines between which everything is measured, added to the tests' private network.

    near --- internet --- far --- server
                |
             transit

There is no address translation on the way, which would cost the tunnels over UDP more than those over TCP.
"""

import contextlib

from rig import faults, programs
from rig.system import System
from rig.waiting import wait_until

SERVER_NETWORK = "192.168.2.0/24"
IPERF_PORTS = range(5201, 5208)
ROUND_TRIPS = programs.BUILD / "round_trips"


class Testbed(System):
    """`near` is the device's machine and `far` the home node's."""

    def __init__(self, log_folder):
        super().__init__(log_folder)
        self.near = self.network.add_public_host("near", "198.18.6")
        self.far = self.network.add_public_host("far", "198.18.7")
        self.far.set_kernel_option("net/ipv4/ip_forward", 1)
        self.far.ip("link add lan type bridge", "address add 192.168.2.1/24 dev lan", "link set lan up")
        self.far.lan_address = "192.168.2.1"
        self.server = self.network.add_lan_host("server", self.far, "192.168.2.20")
        for host in (self.near, self.far, self.server):
            # Or one run would start from what TCP has learned in the one before.
            host.set_kernel_option("net/ipv4/tcp_no_metrics_save", 1)
        self.server.start(ROUND_TRIPS, "serve", self.server.address, log="round_trips.log")

    @contextlib.contextmanager
    def iperf_servers(self, count):
        """Yields their ports. They are fresh each time, as one that missed the end of a test would stay busy."""
        ports = IPERF_PORTS[:count]
        with contextlib.ExitStack() as stack:
            for port in ports:
                stack.enter_context(running(self.server, "iperf3", "--server", "--port", port, log=f"iperf{port}.log"))
            wait_until(lambda: self.server.run("ss", "-Hltn").count(":520") == count, "the iperf3 servers")
            yield ports

    def long_link(self, round_trip_ms, loss_percent):
        """A block in which the device's machine is far away. The loss is that of each direction."""
        return faults.detour(self.network, self.near,
                             programs.BUILD / "long_link", faults.RELAY_INTERFACE, round_trip_ms / 2, loss_percent)


@contextlib.contextmanager
def running(host, *command, log, env=None):
    process = host.start(*command, log=log, env=env)
    try:
        yield process
    finally:
        process.terminate()
        process.wait()
