"""The whole system: a private network with the cloud in it, and nodes started on demand."""

from collections import Counter

from . import cloud, configuration, rendezvous
from .configuration import HOME_PORT, HOME_SERVICE, TCP, TRANSIT, TRANSIT_PORT, UDT, Link
from .credentials import CLOUD_NAME, Credentials
from .network import Network
from .node import Node
from .waiting import PATIENCE_S

PASSWORD = "correct-horse-battery"


def account_of(host):
    """An account with an '@' in its name reports every 20 s, the most often."""
    return f"{host.name}@example"


class System:
    """`transit`, `home` and `device` are the nodes last started; their machines are those of `network`.

    Leaving it stops the nodes, and fails if one of them does not end cleanly.
    """

    def __init__(self, log_folder, randomise_ports=False):
        self.network = Network(log_folder, randomise_ports)
        self.transit = self.home = self.device = None
        self._starts = Counter()
        try:
            self.credentials = Credentials(self.network.folder / "credentials")
            # No Windows code page has all the letters of this name.
            self.settings = self.credentials.write_settings(self.network.folder / "settings-ü-設定",
                                                            fallback_resolver=self.network.public_target.address)
            self.cloud = cloud.Cloud(self.network.cloud, self.credentials)
            self.rendezvous = rendezvous.Rendezvous(self.network.cloud)
        except BaseException:
            self.network.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.network.close()

    def make_home_network_ipv6_only(self):
        """Takes IPv4 from the home network (see Network). The home node's settings give the IPv6 addresses of the
        cloud and the transit node, and of the target under its former IPv4 address, which is returned; the resolver is
        the fallback resolver for IPv6."""
        network = self.network
        target_ipv4 = network.target.address
        network.make_home_network_ipv6_only()
        self.cloud.serve_on(network.cloud.ipv6)
        mapped = {host.address: host.ipv6 for host in (network.cloud, network.transit)}
        Credentials.change_settings(self.settings, ipv6_servers={**mapped, target_ipv4: network.target.ipv6},
                                    fallback_dns_v6=network.resolver.ipv6)
        return target_ipv4

    def transit_link(self, transport=TCP, tls=False):
        return Link(TRANSIT, transport, self.network.transit.address, TRANSIT_PORT, tls)

    def direct_link(self, transport=TCP, tls=False):
        """A link to the home node through a port that its router forwards from now on."""
        self.network.forward_home_port(HOME_PORT)
        return Link(HOME_SERVICE, transport, self.network.home_router.address, HOME_PORT, tls)

    def punched_link(self):
        return Link(HOME_SERVICE, UDT)

    def start(self, *device_links, home_link=None, **options):
        """Starts the nodes that the device's links need, and returns when the tunnel is open."""
        device_links = device_links or [self.transit_link()]
        if any(link.peer == TRANSIT for link in device_links):
            self.start_transit(**options)
        self.start_home(home_link, **options)
        self.start_device(*device_links, **options)
        self.wait_for_tunnel()

    def start_transit(self, **options):
        self.transit = self.start_node(self.network.transit, configuration.transit_text(), **options)

    def start_home(self, link=None, **options):
        text = configuration.home_text([link or self.transit_link()])
        self.home = self.start_node(self.network.home, text, **options)

    def start_device(self, *links, **options):
        self.device = self.start_node(self.network.device, configuration.device_text(links), adapter=True, **options)

    def wait_for_tunnel(self):
        """Waits until the device's traffic enters the tunnel and the home node knows who may reach its network."""
        self.device.wait_for_status("TUN-Start")
        self.device.wait_for_log("+++TUN Route CONFIG.")
        self.home.wait_for_log("[na_local_access] set switch:")

    def start_node(self, host, text, control="https", cloud_addresses=None, adapter=False, adapter_name="orx0",
                   make_node=Node, configured=True, **program):
        """Returns once the node has its configuration, or at once unless `configured`.

        `control` is "https", "udp" or "tcp"; `program` is for Node.
        """
        account = account_of(host)
        self.cloud.configure(account, text)
        cloud_address = self.network.cloud.address
        udp_port = 0 if control == "tcp" else cloud.UDP_PORT
        arguments = ["--account", account, "--device-id", f"{host.name}-id",
                     "--cloud-name", CLOUD_NAME, "--cloud-addresses", cloud_addresses or cloud_address,
                     "--config-servers", f"{cloud_address},{udp_port},{cloud.TCP_PORT}",
                     "--rendezvous", f"{cloud_address},{rendezvous.PORT},{rendezvous.PORT}"]
        if control != "https":
            arguments += ["--direct"]
        if adapter:
            arguments += ["--adapter", adapter_name]
        env = {"ORX_SETTINGS_DIR": str(self.settings), "ORX_PASSWORD": PASSWORD}
        node = make_node(host, self._next_name(host), arguments, env, **program)
        # An emulated machine has to boot first.
        if configured:
            node.wait_for_status("CS-Connect", 4 * PATIENCE_S)
        return node

    def _next_name(self, host):
        """A restarted node gets log files of its own."""
        self._starts[host] += 1
        return host.name if self._starts[host] == 1 else f"{host.name}-{self._starts[host]}"
