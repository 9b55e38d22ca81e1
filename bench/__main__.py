"""Measures the Linux build beside wireguard-go, OpenVPN and the bare link, and prints medians and ratios."""

import argparse
import statistics
import sys
from collections import defaultdict
from pathlib import Path

from rig import programs

from . import chart, report
from .measures import Trial
from .testbed import Testbed
from .tunnels import TUNNELS

LINKS = ["tcp", "udt"]
PEERS = ["wireguard", "openvpn-udp", "openvpn-tcp", "bare"]

# In the order in which they are taken on a tunnel, each with the tunnels that it applies to.
MEASURES = {
    "start-up": (Trial.start_up, [*LINKS, "punched"]),
    "idle": (Trial.idle, LINKS),
    "ping": (Trial.ping, [*LINKS, "transit", *PEERS]),
    "stream": (Trial.stream, [*LINKS, "transit", *PEERS]),
    "adjacents": (Trial.adjacents, ["tcp"]),
    "many-streams": (Trial.many_streams, LINKS),
    "loaded-ping": (Trial.loaded_ping, [*LINKS, *PEERS]),
    "datagrams": (Trial.datagrams, [*LINKS, *PEERS]),
    "connections": (Trial.connections, [*LINKS, *PEERS]),
    "memory": (Trial.memory, LINKS),
}
LONG_LINK = "long-link"
LONG_ROUND_TRIP_MS = 50
LOSS_PERCENTS = [0, 2]


def parse_options():
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    for name, choices in {"measures": [*MEASURES, LONG_LINK], "tunnels": list(TUNNELS)}.items():
        parser.add_argument(f"--{name}", nargs="+", choices=choices, default=choices, metavar="NAME",
                            help=f"some of: {' '.join(choices)}")
    parser.add_argument("--rounds", type=int, default=3, help="turns that each tunnel gets (%(default)s)")
    parser.add_argument("--seconds", type=int, default=2, help="length of a transfer (%(default)s)")
    parser.add_argument("--chart", type=Path, metavar="FILE", help="also write an SVG chart")
    return parser.parse_args()


def take_turn(bed, name, options):
    """Yields the figures of one tunnel, each as its name and value."""
    _, open_tunnel = TUNNELS[name]
    measures = [take for key, (take, tunnels) in MEASURES.items() if key in options.measures and name in tunnels]
    if measures:
        with open_tunnel(bed) as tunnel:
            for take in measures:
                yield from take(Trial(bed, tunnel, options.seconds)).items()
    if LONG_LINK in options.measures and name in LINKS + PEERS:
        for loss in LOSS_PERCENTS:
            with bed.long_link(LONG_ROUND_TRIP_MS, loss), open_tunnel(bed) as tunnel:
                yield f"long {loss}", Trial(bed, tunnel, options.seconds).long_download()


def main():
    options = parse_options()
    samples = defaultdict(list)
    with Testbed(programs.BUILD / "bench-logs") as bed:
        for round_number in range(1, options.rounds + 1):
            for name in options.tunnels:
                for figure, value in take_turn(bed, name, options):
                    samples[figure, name].append(value)
                    print(f"round {round_number}, {name}, {figure}: {report.rounded(value)}", file=sys.stderr)

    medians = {key: statistics.median(values) for key, values in samples.items()}
    print(f"\nLinux figures: medians of {options.rounds} rounds.", report.figures(medians), report.bars(medians),
          sep="\n\n")
    if options.chart:
        options.chart.write_text(chart.draw(samples))


main()
