"""The configuration texts that the cloud hands to nodes."""

from dataclasses import dataclass

UDT, TCP = 0, 1

# A device or home node has two addresses: the configured one, and the next, under which it serves others.
TRANSIT = "1.0.0.1"
HOME, HOME_SERVICE = "1.0.1.0", "1.0.1.1"
DEVICE, DEVICE_SERVICE = "1.0.2.0", "1.0.2.1"

TRANSIT_PORT = 7000
HOME_PORT = 52000

_I_AM_THE_HOME_NODE = "255.255.0.255"
_NONE = "0.0.0.0"
_BANDWIDTH_KB_PER_S = "{bandwidth,1000000,2000000}"


@dataclass(frozen=True)
class Link:
    """A connection that a node keeps to another. One without an IP address is punched."""

    peer: str
    transport: int
    ip: str = _NONE
    port: int = 0
    tls: bool = False


def transit_text():
    return _text(TRANSIT, _NONE, TRANSIT_PORT, [])


def home_text(links):
    return _text(HOME, _I_AM_THE_HOME_NODE, HOME_PORT, links)


def device_text(links, address=DEVICE):
    return _text(address, HOME_SERVICE, 0, links)


def _text(address, home, listen_port, links):
    unused_fields = ",0" * 14
    peers = dict.fromkeys(link.peer for link in links)
    return "".join([
        _BANDWIDTH_KB_PER_S,
        f"{{route,{address},{home},{listen_port},{listen_port}{unused_fields}}}",
        *(f"{{qvrp_route,{home},{peer},1}}" for peer in peers),
        *(f"{{connection,{link.peer},{link.ip},{link.transport},{link.port},1,{int(link.tls)}}}" for link in links),
    ])
