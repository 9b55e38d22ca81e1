"""Streams, datagrams and DNS from a real TUN adapter to the home network."""

import os
import re
import socket

from rig import faults, services, traffic
from rig.traffic import KB, MB

from .case import TARGET_NAME, SystemCase


class TunnelCase(SystemCase):
    def setUp(self):
        super().setUp()
        self.system.start()
        self.device, self.target = self.network.device, self.network.target


class BulkTest(TunnelCase):
    def test_curl_downloads_and_uploads_100_mb(self):
        web = services.WebServer(self.target)
        web.files["/original"] = os.urandom(100 * MB)
        expected = traffic.digest(web.files["/original"])

        services.curl(self.device, "--output", "file", f"http://{self.target.address}/original")
        self.assertEqual(traffic.digest((self.device.folder / "file").read_bytes()), expected)
        services.curl(self.device, "--upload-file", "file", f"http://{self.target.address}/copy")
        self.assertEqual(traffic.digest(web.files["/copy"]), expected)
        self.assertEqual(set(web.peers), {self.network.home.address})


class SlowReaderTest(TunnelCase):
    def test_a_pause_of_10_s_loses_nothing(self):
        # The large ones fill every buffer on the way. The sender of a small one closes long before anything is read,
        # with the stream's end held at one place or another.
        transfers = [start(size, reader_pause_s=10) for start in (self.download, self.upload)
                     for size in (100 * KB, 300 * KB, 1 * MB, 24 * MB)]
        for transfer in transfers:
            transfer.finish()


class StreamEndsTest(TunnelCase):
    def test_what_is_sent_and_closed_before_the_home_node_replies_arrives(self):
        listener = traffic.listen(self.target)
        with faults.delay(self.network, self.network.device_router, 200):
            for size in (0, 1, 1316, 40 * KB):
                message = os.urandom(size)
                with self.device.socket() as client:
                    client.connect(listener.getsockname())
                    client.sendall(message)
                self.assertEqual(traffic.read_to_end(traffic.accept(self.target, listener)), message)

    def test_a_closed_port_ends_the_connection(self):
        with self.device.socket() as client:
            # Well short of every rule that ends an idle connection.
            client.settimeout(20)
            with self.assertRaises(ConnectionError):
                client.connect((self.target.address, 9))
                client.recv(1)

    def test_connections_from_one_source_port_reach_their_own_targets(self):
        ends = []
        for host in (self.target, self.network.public_target, self.target):
            listener = traffic.listen(host)
            client = self.device.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            client.bind(("0.0.0.0", 40000))
            client.connect(listener.getsockname())
            ends.append((client, traffic.accept(host, listener)))
        for transfer in [traffic.Transfer(client, server, 100 * KB) for client, server in ends]:
            transfer.finish()


class RestartTest(TunnelCase):
    def test_a_stream_cut_by_a_restart_of_the_home_node_ends_in_a_reset(self):
        download = self.download()
        download.wait_for_more()
        _, silent_target = traffic.connect(self.device, self.target)
        self.system.home.kill()
        self.system.start_home()

        with self.assertRaises(ConnectionResetError):
            download.finish()
        with self.assertRaises(ConnectionResetError):
            traffic.read_to_end(silent_target)

        self.system.wait_for_tunnel()
        self.system.device.wait_for_log("old timestampe")
        self.download(1 * MB).finish()

    def test_a_stream_cut_by_a_restart_of_the_device_ends_in_a_reset(self):
        _, waiting_target = traffic.connect(self.device, self.target)
        self.system.device.kill()
        self.system.start_device(self.system.transit_link())

        with self.assertRaises(ConnectionResetError):
            traffic.read_to_end(waiting_target)


class ManyConnectionsTest(TunnelCase):
    def test_700_at_once_carry_their_data_and_leave_nothing_behind(self):
        home = self.system.home
        idle_descriptors = home.descriptor_count()
        # Three rounds are more than the tables hold, so the last one needs what the first gave back.
        for _ in range(3):
            self.exchange_over(700)
            home.wait_until(lambda: home.descriptor_count() <= idle_descriptors, "the connections to be closed")
        self.assert_holds_nothing(self.system.device, home)

    def assert_holds_nothing(self, *nodes):
        # In the statistics line: packet blocks, queue elements, channels, sessions, and the stack's pcbs and segments.
        idle = re.compile(r"T=0,D=0\]\[E=0,Q=0,S=\d+\]\[LW:0,0\]")
        for node, start in [(node, len(node.log())) for node in nodes]:
            node.wait_until(lambda: idle.search(node.log(), start), "a statistics line with nothing in use")

    def exchange_over(self, count):
        listener = traffic.listen(self.target)
        clients = [self.device.socket() for _ in range(count)]
        messages = [os.urandom(8 * KB) for _ in clients]
        for client, message in zip(clients, messages):
            client.connect(listener.getsockname())
            client.sendall(message)
        servers = [traffic.accept(self.target, listener) for _ in clients]
        for server in servers:
            server.sendall(traffic.read_exactly(server, 8 * KB))
            server.close()
        for client, message in zip(clients, messages):
            self.assertEqual(traffic.read_to_end(client), message)
            client.close()


class DatagramTest(TunnelCase):
    def test_every_size_comes_back(self):
        echo = traffic.Echo(self.target)
        client = self.device.socket(socket.SOCK_DGRAM)
        client.connect(echo.address)
        for size in range(1, 1473):
            message = os.urandom(size)
            client.send(message)
            self.assertEqual(client.recv(2000), message)


class DnsTest(SystemCase):
    def test_resolves_on_the_home_side_and_then_from_the_cache(self):
        resolver = services.Resolver(self.network.resolver, {TARGET_NAME: "192.168.1.77"})
        self.system.start()
        self.assertEqual(services.dig(self.network.device, TARGET_NAME), ["192.168.1.77"])

        resolver.stop()
        self.assertEqual(services.dig(self.network.device, TARGET_NAME), ["192.168.1.77"])

    def test_fails_over_from_dead_resolvers(self):
        # Two are asked at once, so it takes two dead ones to need the failover.
        self.network.home.set_resolvers("192.168.1.54", "192.168.1.55", self.network.resolver.address)
        services.Resolver(self.network.resolver, {TARGET_NAME: "192.168.1.77"})
        self.system.start()
        self.assertEqual(services.dig(self.network.device, TARGET_NAME), ["192.168.1.77"])


class Ipv6OnlyHomeTest(SystemCase):
    def test_datagrams_and_queries_reach_a_home_network_without_ipv4(self):
        target_ipv4 = self.system.make_home_network_ipv6_only()
        home = self.network.home
        echo = traffic.Echo(self.network.target)
        resolver = services.Resolver(self.network.resolver, {TARGET_NAME: target_ipv4})
        self.system.start()

        for size in (1, 1288, 1472):
            self.assertTrue(traffic.datagram_is_echoed(self.network.device, (target_ipv4, echo.address[1]), size),
                            f"no echo of {size} bytes")
        # The home node has no IPv4 address to send from, so the relay took its IPv6 path.
        self.assertEqual(set(echo.peers), {home.ipv6})
        self.assertEqual(services.dig(self.network.device, TARGET_NAME), [target_ipv4])
        self.assertEqual(resolver.askers(TARGET_NAME), {home.ipv6})
