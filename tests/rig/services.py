"""Ordinary servers for ordinary clients: a web server for curl, dnsmasq for dig, and a router's miniupnpd."""

import re
from http.server import BaseHTTPRequestHandler

from . import servers
from .waiting import wait_until

_DIG_GOT_NO_REPLY = 9


class WebServer:
    """Serves `files` by path, stores there what is PUT, and notes who asked."""

    def __init__(self, host):
        self.files = {}
        self.peers = []
        servers.serve_connections(host, 80, lambda connection, peer: _WebHandler(connection, peer, self))


class _WebHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self._answer(self.server.files[self.path])

    def do_PUT(self):
        self.server.files[self.path] = self.rfile.read(int(self.headers["Content-Length"]))
        self._answer(b"")

    def _answer(self, body):
        self.server.peers.append(self.client_address[0])
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
        self.wfile.write(body)


def curl(host, *arguments):
    return host.run("curl", "--silent", "--show-error", "--fail", *arguments)


class Resolver:
    """dnsmasq, knowing the given names and no others."""

    def __init__(self, host, addresses_by_name):
        records = (f"--host-record={name},{address}" for name, address in addresses_by_name.items())
        log = f"dnsmasq-{host.name}.log"
        self._log = host.log_folder / log
        self._process = host.start("dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                   "--local=/#/", "--local-ttl=600", "--log-queries", "--log-facility=-", *records,
                                   log=log)
        wait_until(lambda: "started" in self._log.read_text(), "dnsmasq")

    def askers(self, name):
        """The addresses from which queries for a name came."""
        return set(re.findall(rf"query\[\w+\] {re.escape(name)} from (\S+)", self._log.read_text()))

    def stop(self):
        self._process.kill()
        self._process.wait()


def dig(host, name):
    """The addresses that the host's resolver gives for a name; asks anew until there is an answer."""
    def ask():
        output = host.run("dig", "+short", "+nocookie", "+time=3", "+tries=1", name, exit_codes=(0, _DIG_GOT_NO_REPLY))
        return None if "no servers could be reached" in output else [output.split()]

    return wait_until(ask, f"an answer for {name}")[0]


class PortMapper:
    """miniupnpd on a router."""

    # It refuses to run with an address from a reserved range, as the router's real one is. Nothing is sent to this.
    EXTERNAL_ADDRESS = "11.0.0.2"
    _PORT = 5000
    _SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"

    def __init__(self, router):
        self._router = router
        router.nft("table inet filter { chain miniupnpd { }; chain prerouting_miniupnpd { }; "
                   "chain postrouting_miniupnpd { }; }")
        (router.folder / "miniupnpd.conf").write_text(
            f"ext_ifname=eth0\next_ip={self.EXTERNAL_ADDRESS}\nlistening_ip=lan\nhttp_port={self._PORT}\n"
            "enable_natpmp=no\nenable_upnp=yes\nforce_igd_desc_v1=yes\nuuid=00000000-0000-4000-8000-000000000001\n")
        router.start("miniupnpd", "-d", "-f", "miniupnpd.conf", "-P", "miniupnpd.pid", log="miniupnpd.log")
        wait_until(lambda: ":1900 " in router.run("ss", "-uan"), "miniupnpd")

    def mappings(self):
        """A set of (IP protocol number, external port, internal address, internal port)."""
        rules = self._router.run("nft", "--numeric", "list", "chain", "inet", "filter", "prerouting_miniupnpd")
        found = re.findall(r"@nh,72,8 (\w+) th dport (\d+) dnat ip to ([\d.]+):(\d+)", rules)
        return {(int(protocol, 0), int(external), address, int(port)) for protocol, external, address, port in found}

    def map_port(self, host, protocol, port):
        """Maps a port to `host` at its own request, as another program on the home network would."""
        fields = {"RemoteHost": "", "ExternalPort": port, "Protocol": protocol, "InternalPort": port,
                  "InternalClient": host.address, "Enabled": 1, "PortMappingDescription": "other", "LeaseDuration": 0}
        elements = "".join(f"<New{name}>{value}</New{name}>" for name, value in fields.items())
        curl(host, "--header", f'SOAPAction: "{self._SERVICE}#AddPortMapping"', "--data",
             f'<s:Envelope><s:Body><u:AddPortMapping xmlns:u="{self._SERVICE}">{elements}</u:AddPortMapping></s:Body>'
             "</s:Envelope>", f"http://{self._router.lan_address}:{self._PORT}/ctl/IPConn")
