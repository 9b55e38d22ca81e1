"""The private network in which everything runs. It has no link to the machine's own.

    device --- device_router --- internet --- home_router --+-- home
                                  |  |  |                   +-- target
                              cloud  |  public_target       +-- resolver
                                  transit
"""

import contextlib
import ipaddress
import resource
import shutil
import tempfile
from pathlib import Path

from .namespace import Host

# Where the library points the device's DNS queries.
TUNNEL_GATEWAY = "172.29.143.1"

_NAT_RULES = """
table ip router {{
    chain prerouting {{ type nat hook prerouting priority dstnat; }}
    chain postrouting {{ type nat hook postrouting priority srcnat; oifname eth0 masquerade {flags}; }}
    # As on a home router. An early probe that got in would leave a tracking entry that moves the punched port.
    chain input {{ type filter hook input priority filter; iifname eth0 ct state new drop; }}
}}
"""


class Network(contextlib.ExitStack):
    """Leaving it ends every program and server in it. Only `log_folder` stays."""

    def __init__(self, log_folder, randomise_ports=False):
        super().__init__()
        _allow_many_descriptors()
        shutil.rmtree(log_folder, ignore_errors=True)
        log_folder.mkdir(parents=True)
        self.log_folder = log_folder
        try:
            self.folder = Path(self.enter_context(tempfile.TemporaryDirectory(prefix="orx-rig-")))
            self._build(randomise_ports)
        except BaseException:
            self.close()
            raise

    def _build(self, randomise_ports):
        self.internet = self._add_host("internet")
        self.internet.set_kernel_option("net/ipv4/ip_forward", 1)
        self.cloud = self.add_public_host("cloud", "198.18.1")
        self.transit = self.add_public_host("transit", "198.18.2")
        self.public_target = self.add_public_host("public_target", "198.18.3")

        self.home_router = self._add_router("home_router", "198.18.4", "192.168.1.1", randomise_ports)
        self.home = self.add_lan_host("home", self.home_router, "192.168.1.10")
        self.target = self.add_lan_host("target", self.home_router, "192.168.1.20")
        self.resolver = self.add_lan_host("resolver", self.home_router, "192.168.1.53")
        self.home.set_resolvers(self.resolver.address)

        self.device_router = self._add_router("device_router", "198.18.5", "192.168.7.1", randomise_ports)
        self.device = self.add_lan_host("device", self.device_router, "192.168.7.10")
        self.device.set_resolvers(TUNNEL_GATEWAY)

    def make_home_network_ipv6_only(self):
        """Takes IPv4 from the home network, and numbers it, the cloud and the transit node with IPv6 as well.

        Each of them has its IPv6 address in `ipv6`; on the home network it is the `address` too.
        """
        for router in (self.internet, self.home_router):
            router.set_kernel_option("net/ipv6/conf/all/forwarding", 1)
        for host in (self.cloud, self.transit, self.home_router):
            self.internet.ip(f"address add {ipv6_of(host.gateway)}/64 dev {host.name} nodad")
            _plug_in_ipv6(host)
        lan = ipaddress.ip_interface(f"{ipv6_of(self.home_router.lan_address)}/64")
        self.home_router.ip(f"address add {lan} dev lan nodad")
        self.internet.ip(f"route add {lan.network} via {self.home_router.ipv6}")
        for host in (self.home, self.target, self.resolver):
            host.ip(f"address del {host.address}/24 dev eth0")
            _plug_in_ipv6(host)
            host.address = host.ipv6

    def add_lan_host(self, name, router, address):
        host = self._add_host(name)
        _plug_in(host, address, router, router.lan_address)
        router.ip(f"link set {name} master lan")
        return host

    def forward_home_port(self, port):
        """Lets TCP and UDP from outside reach one port of the home node."""
        self.home_router.nft(f"add rule ip router prerouting iifname eth0 meta l4proto {{ tcp, udp }} "
                             f"th dport {port} dnat to {self.home.address}")

    def _add_host(self, name):
        return Host(name, self, self.folder, self.log_folder)

    def add_public_host(self, name, subnet):
        host = self._add_host(name)
        _plug_in(host, f"{subnet}.2", self.internet, f"{subnet}.1")
        self.internet.ip(f"address add {subnet}.1/24 dev {name}")
        return host

    def _add_router(self, name, public_subnet, lan_address, randomise_ports):
        router = self.add_public_host(name, public_subnet)
        router.lan_address = lan_address
        router.ip("link add lan address 02:00:00:00:00:01 type bridge", f"address add {lan_address}/24 dev lan",
                  "link set lan up")
        router.set_kernel_option("net/ipv4/ip_forward", 1)
        router.nft(_NAT_RULES.format(flags="fully-random" if randomise_ports else ""))
        return router


def _plug_in(host, address, upstream, gateway):
    """Joins the host's eth0 to an interface of `upstream` that is named after the host."""
    upstream.ip(f"link add {host.name} type veth peer name eth0 netns {host.path}", f"link set {host.name} up")
    host.ip(f"address add {address}/24 dev eth0", "link set eth0 up", f"route add default via {gateway}")
    host.address, host.gateway = address, gateway


def ipv6_of(ipv4):
    """The IPv6 address of a host in place of an IPv4 one. It does not end in the IPv4 address, so only a map leads from
    one to the other, and no translation prefix does."""
    return "fd00:{}:{}:{}::{}".format(*ipv4.split("."))


def _plug_in_ipv6(host):
    """Numbers the eth0 of a host that `_plug_in` has joined to its gateway."""
    host.ipv6 = ipv6_of(host.address)
    host.ip(f"address add {host.ipv6}/64 dev eth0 nodad", f"route add default via {ipv6_of(host.gateway)}")


def _allow_many_descriptors():
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(most, 16384), most))
