"""Faults on the way between a router or public host and the rest of the network. Each lasts for a `with` block.

`match` narrows a fault by an nftables expression, such as "meta l4proto udp".
"""

import contextlib
import itertools
import json
import sys
from pathlib import Path

from .waiting import wait_until

RELAY_INTERFACE = "relay"

# Matches for the overlay's links. The first spares the connections to the cloud.
TCP_LINKS = "tcp dport != 443 tcp sport != 443"
UDT_LINKS = "meta l4proto udp"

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


def delay(network, host, delay_ms, jitter_ms=0):
    """Holds each packet for `delay_ms` and a random part of `jitter_ms`, which reorders them. One at a time."""
    return detour(network, host, sys.executable, Path(__file__).with_name("delay_relay.py"), RELAY_INTERFACE, delay_ms,
                  jitter_ms)


@contextlib.contextmanager
def detour(network, host, *relay_command):
    """Leads the host's packets through a program that makes the TUN interface RELAY_INTERFACE and gives them back."""
    internet = network.internet
    # The packets come back from the relay on an interface that does not lead to their source.
    internet.set_kernel_option("net/ipv4/conf/all/rp_filter", 0)
    internet.set_kernel_option("net/ipv4/conf/default/rp_filter", 0)
    relay = internet.start(*relay_command, log="relay.log")
    wait_until(lambda: f"{RELAY_INTERFACE}:" in internet.ip("link show"), "the relay's interface")
    rules = [f"priority 1 iif {RELAY_INTERFACE} lookup main", f"priority 2 from {host.address} lookup 100",
             f"priority 3 to {host.address} lookup 100"]
    internet.ip(f"link set {RELAY_INTERFACE} txqueuelen 10000 up", f"route add default dev {RELAY_INTERFACE} table 100",
                *(f"rule add {rule}" for rule in rules))
    try:
        yield
    finally:
        internet.ip(*(f"rule delete {rule}" for rule in reversed(rules)))
        relay.kill()
        relay.wait()
