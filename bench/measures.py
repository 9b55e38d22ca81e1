"""What is measured on an open tunnel. Each measure returns its figures by name; report.py has their units."""

import json
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from rig.configuration import HOME_PORT, HOME_SERVICE
from rig.waiting import Background, wait_until

from .testbed import ROUND_TRIPS, Testbed, running
from .tunnels import Tunnel

DIRECTIONS = {"up": [], "down": ["--reverse"]}
MANY_STREAMS = 100
IPERFS_FOR_700_STREAMS = 7
IDLE_ADJACENTS = 900
# Long enough to hold a round of keepalives.
IDLE_S = 3
# Left out of transfers that take a while to settle: windows open, and many streams touch much fresh memory.
RAMP_S = 2
# A closed connection keeps its record until the record's next one-second tick. Short connections at a few thousand a
# second can hold most of the home node's 3000 connection records for that long.
RECORDS_END_S = 2


@dataclass
class Trial:
    bed: Testbed
    tunnel: Tunnel
    seconds: int

    def start_up(self):
        return {"start-up": self.tunnel.start_up_s}

    def idle(self):
        before = [_processor_seconds(node) for node in self.tunnel.nodes]
        time.sleep(IDLE_S)
        used = max(_processor_seconds(node) - earlier for node, earlier in zip(self.tunnel.nodes, before))
        return {"idle": 100 * used / IDLE_S}

    def ping(self):
        return {"ping": self._round_trips("ping")}

    def stream(self):
        return {direction: sum(self._transfer(*options)) for direction, options in DIRECTIONS.items()}

    def many_streams(self):
        figures = {}
        for direction, options in DIRECTIONS.items():
            rates = self._transfer(*options, "--parallel", MANY_STREAMS, "--omit", RAMP_S)
            figures[f"many {direction}"] = sum(rates)
            figures[f"slowest {direction}"] = min(rates) * len(rates) / sum(rates)
        return figures

    def adjacents(self):
        log = self.bed.network.log_folder / "adjacents.log"
        with running(self.bed.network.public_target, sys.executable, Path(__file__).with_name("idle_adjacents.py"),
                     self.bed.far.address, HOME_PORT, HOME_SERVICE, IDLE_ADJACENTS, log=log.name) as peers:
            wait_until(log.read_text, "the adjacents to join")
            figures = {f"adjacents {direction}": rate for direction, rate in self.stream().items()}
            assert peers.poll() is None, log.read_text()
        return figures

    def loaded_ping(self):
        with self.bed.iperf_servers(1) as [port]:
            download = Background(self._iperf, port, *DIRECTIONS["down"])
            time.sleep(self.seconds / 4)
            microseconds = self._round_trips("ping")
            download.result()
        return {"loaded ping": microseconds}

    def connections(self):
        return {"connections": self._round_trips("connect")}

    def datagrams(self):
        return {"datagrams": self._round_trips("datagrams")}

    def memory(self):
        """The peak since the nodes started, so it covers every measure before this one too."""
        time.sleep(RECORDS_END_S)
        for options in DIRECTIONS.values():
            with self.bed.iperf_servers(IPERFS_FOR_700_STREAMS) as ports:
                for transfer in [Background(self._iperf, port, *options, "--parallel", MANY_STREAMS) for port in ports]:
                    transfer.result()
        return {"memory": max(map(_peak_resident_mib, self.tunnel.nodes))}

    def long_download(self):
        return sum(self._transfer(*DIRECTIONS["down"], "--omit", RAMP_S))

    def _round_trips(self, kind):
        return float(self.bed.near.run(ROUND_TRIPS, kind, self.bed.server.address, self.seconds / 2))

    def _transfer(self, *options):
        with self.bed.iperf_servers(1) as [port]:
            return self._iperf(port, *options)

    def _iperf(self, port, *options):
        """The Mbit/s that arrived, for each stream."""
        result = json.loads(self.bed.near.run("iperf3", "--client", self.bed.server.address, "--port", port,
                                              "--time", self.seconds, "--json", *options))
        assert "error" not in result, result["error"]
        return [stream["receiver"]["bits_per_second"] / 1e6 for stream in result["end"]["streams"]]


def _processor_seconds(node):
    return sum(int(path.read_text().split()[0]) for path in Path(f"/proc/{node.pid}/task").glob("*/schedstat")) / 1e9


def _peak_resident_mib(node):
    status = dict(line.split(":", 1) for line in Path(f"/proc/{node.pid}/status").read_text().splitlines())
    return int(status["VmHWM"].split()[0]) / 1024
