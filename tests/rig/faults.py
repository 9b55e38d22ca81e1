"""Faults on the way between a router or public host and the rest of the network. Each lasts for a `with` block.

`match` narrows a fault by an nftables expression, such as "meta l4proto udp".
"""

import contextlib
import itertools
import json
import sys
from pathlib import Path

from .waiting import wait_until

_table_numbers = itertools.count()


@contextlib.contextmanager
def _filtered(network, host, match, verdict):
    """Yields a function that tells how many packets have been hit."""
    table = f"fault{next(_table_numbers)}"
    network.internet.nft(f"""table ip {table} {{
        counter hits {{ }}
        chain forward {{
            type filter hook forward priority filter;
            ip saddr {host.address} {match} counter name hits {verdict}
            ip daddr {host.address} {match} counter name hits {verdict}
        }}
    }}""")

    def hits():
        listing = json.loads(network.internet.run("nft", "--json", "list", "counter", "ip", table, "hits"))
        return listing["nftables"][-1]["counter"]["packets"]

    try:
        yield hits
    finally:
        network.internet.nft(f"delete table ip {table}")


def black_hole(network, host, match=""):
    return _filtered(network, host, match, "drop")


def loss(network, host, percent, match=""):
    return _filtered(network, host, f"{match} numgen random mod 100 < {percent}", "drop")


def first_lost(network, host, match):
    """Drops only the first matching packet in each direction."""
    return _filtered(network, host, f"{match} numgen inc mod 1000000000 == 0", "drop")


def reset(network, host, match=""):
    """Answers every TCP segment with a reset."""
    return _filtered(network, host, f"meta l4proto tcp {match}", "reject with tcp reset")


@contextlib.contextmanager
def delay(network, host, delay_ms, jitter_ms=0):
    """Holds each packet for `delay_ms` and a random part of `jitter_ms`, which reorders them. One at a time."""
    internet = network.internet
    # The packets come back from the relay on an interface that does not lead to their source.
    internet.set_kernel_option("net/ipv4/conf/all/rp_filter", 0)
    internet.set_kernel_option("net/ipv4/conf/default/rp_filter", 0)
    relay = internet.start(sys.executable, Path(__file__).with_name("delay_relay.py"), "relay", delay_ms, jitter_ms,
                           log="delay_relay.log")
    wait_until(lambda: "relay:" in internet.ip("link show"), "the relay's interface")
    rules = ["priority 1 iif relay lookup main", f"priority 2 from {host.address} lookup 100",
             f"priority 3 to {host.address} lookup 100"]
    internet.ip("link set relay txqueuelen 10000 up", "route add default dev relay table 100",
                *(f"rule add {rule}" for rule in rules))
    try:
        yield
    finally:
        internet.ip(*(f"rule delete {rule}" for rule in reversed(rules)))
        relay.kill()
        relay.wait()
