"""The ways from the near machine to the server. Each lasts for a `with` block, and only one exists at a time."""

import contextlib
import os
import time
from dataclasses import dataclass, field
from functools import partial

from rig import configuration
from rig.configuration import HOME_PORT, HOME_SERVICE, TCP, UDT, Link
from rig.waiting import wait_until

from .testbed import SERVER_NETWORK, running

_NEAR_END, _FAR_END = "10.9.0.1", "10.9.0.2"
_PEER_PORT = 51820


@dataclass
class Tunnel:
    """What only the library's tunnels have: their nodes, and the time the device took to start."""

    nodes: list = field(default_factory=list)
    start_up_s: float = None


@contextlib.contextmanager
def _bare(bed):
    route = f"{SERVER_NETWORK} via {bed.far.address}"
    bed.network.internet.ip(f"route add {route}")
    yield Tunnel()
    bed.network.internet.ip(f"route delete {route}")


@contextlib.contextmanager
def _wireguard(bed):
    ends = {bed.near: _NEAR_END, bed.far: _FAR_END}
    public_keys = {}
    with contextlib.ExitStack() as stack:
        for host, address in ends.items():
            # The control sockets of all namespaces share a folder.
            interface = f"wg{os.getpid()}{host.name}"
            stack.enter_context(running(host, "wireguard-go", "--foreground", interface, log=f"wg-{host.name}.log"))
            wait_until(lambda: interface in host.run("wg", "show", "interfaces"), "wireguard-go")
            public_keys[host] = host.run("sh", "-c", "wg genkey | tee wg.key | wg pubkey").strip()
            host.run("wg", "set", interface, "private-key", "wg.key", "listen-port", _PEER_PORT)
            host.ip(f"address add {address}/24 dev {interface}", f"link set {interface} up")
        for host, peer in [(bed.near, bed.far), (bed.far, bed.near)]:
            host.run("wg", "set", f"wg{os.getpid()}{host.name}", "peer", public_keys[peer],
                     "endpoint", f"{peer.address}:{_PEER_PORT}", "allowed-ips", "0.0.0.0/0")
        bed.near.ip(f"route add {SERVER_NETWORK} via {_FAR_END}")
        yield Tunnel()


@contextlib.contextmanager
def _openvpn(bed, protocol):
    keys = bed.credentials
    common = ["openvpn", "--dev", "tun", "--disable-dco", "--verb", 2, "--socket-flags", "TCP_NODELAY",
              "--data-ciphers", "AES-256-GCM", "--port", _PEER_PORT,
              "--ca", keys.node, "--cert", keys.node, "--key", keys.node_key]
    server, client = ("udp", "udp") if protocol == "udp" else ("tcp-server", "tcp-client")

    def await_line(name, text):
        wait_until(lambda: text in (bed.network.log_folder / name).read_text(), f"{text!r} in {name}")

    with running(bed.far, *common, "--proto", server, "--tls-server", "--dh", "none", "--ifconfig", _FAR_END, _NEAR_END,
                 log="openvpn-far.log"):
        await_line("openvpn-far.log", "link local" if protocol == "udp" else "Listening for incoming")
        with running(bed.near, *common, "--proto", client, "--tls-client", "--remote", bed.far.address,
                     "--ifconfig", _NEAR_END, _FAR_END, log="openvpn-near.log"):
            for name in ("openvpn-near.log", "openvpn-far.log"):
                await_line(name, "Initialization Sequence Completed")
            bed.near.ip(f"route add {SERVER_NETWORK} via {_FAR_END}")
            yield Tunnel()


@contextlib.contextmanager
def _nodes(bed, device_host, home_host, link):
    bed.start_transit()
    bed.home = bed.start_node(home_host, configuration.home_text([bed.transit_link(tls=True)]))
    bed.home.wait_for_log("ANCDE(client)")
    launched = time.monotonic()
    bed.device = bed.start_node(device_host, configuration.device_text([link]), adapter=True)
    bed.device.wait_for_status("TUN-Start")
    tunnel = Tunnel([bed.device, bed.home, bed.transit], start_up_s=time.monotonic() - launched)
    bed.wait_for_tunnel()
    yield tunnel
    for node in tunnel.nodes:
        node.stop()


def _direct(bed, transport):
    return _nodes(bed, bed.near, bed.far, Link(HOME_SERVICE, transport, bed.far.address, HOME_PORT, tls=True))


def _through_transit(bed):
    return _nodes(bed, bed.near, bed.far, bed.transit_link(tls=True))


def _punched(bed):
    """Between the tests' own machines, which are behind NAT routers. It does not lead to the server."""
    return _nodes(bed, bed.network.device, bed.network.home, bed.punched_link())


# By the name for the command line: the name for the reader, and the function that takes the testbed.
TUNNELS = {
    "tcp": ("LIBORX, TCP link", partial(_direct, transport=TCP)),
    "udt": ("LIBORX, UDT link", partial(_direct, transport=UDT)),
    "transit": ("LIBORX, transit node", _through_transit),
    "punched": ("LIBORX, two NAT routers", _punched),
    "wireguard": ("wireguard-go", _wireguard),
    "openvpn-udp": ("OpenVPN, UDP", partial(_openvpn, protocol="udp")),
    "openvpn-tcp": ("OpenVPN, TCP", partial(_openvpn, protocol="tcp")),
    "bare": ("bare link", _bare),
}
