"""Direct paths between a device and a home node that are both behind NAT routers."""

import time

from rig import faults, rendezvous
from rig.traffic import MB

from .case import SystemCase

DIRECT_PATH_UP = "ANCDE(client):[qvrp = 01000101][UDT]"


class PunchedPathTest(SystemCase):
    def test_it_carries_the_tunnel_when_there_is_no_other_route(self):
        self.system.start(self.system.punched_link())
        self.assert_tunnel_carries_everything()

    def test_traffic_moves_to_it_from_the_transit_node(self):
        between_the_routers = f"meta l4proto udp ip saddr != {self.network.cloud.address} " \
                              f"ip daddr != {self.network.cloud.address}"
        with faults.black_hole(self.network, self.network.device_router, between_the_routers):
            self.system.start(self.system.transit_link(), self.system.punched_link())
            self.assertGreater(self.share_through_transit(), 1)
            ongoing = self.download()
        self.system.device.wait_for_log(DIRECT_PATH_UP)

        # A new link is trusted only after some keepalives.
        self.system.device.wait_until(lambda: self.share_through_transit() < 0.05, "the transit node to be left out")
        ongoing.finish()

    def share_through_transit(self):
        before = self.network.transit.bytes_received()
        for transfer in [self.download(2 * MB), self.upload(2 * MB)]:
            transfer.finish()
        return (self.network.transit.bytes_received() - before) / (4 * MB)


class LostMessageTest(SystemCase):
    def test_the_path_comes_up_after_losing_a_message_of_the_server(self):
        for kind in ("registration", "dig request", "dig answer", "succeed request", "succeed answer"):
            with self.subTest(kind):
                self.new_system(kind.replace(" ", "_"))
                self.system.rendezvous.to_lose.add(kind)
                self.punch_and_download()
                self.assertFalse(self.system.rendezvous.to_lose)
                self.assert_answers_come_from_the_sessions_sockets()

    def test_the_path_comes_up_after_losing_a_probe(self):
        udp_header_size, type_at_bit = 8, 96
        for kind in (rendezvous.DIG, rendezvous.DIG_REPLY, rendezvous.CHECK):
            with self.subTest(kind):
                self.new_system(str(kind))
                probe = f"udp length {udp_header_size + rendezvous.MESSAGE_SIZE} @th,{type_at_bit},8 {kind}"
                # With the delay the home router is open before the device's first Dig, so that there is a reply.
                with faults.delay(self.network, self.network.home_router, 100), \
                        faults.first_lost(self.network, self.network.device_router, probe) as lost:
                    self.punch_and_download()
                    self.assertGreater(lost(), 0)

    def assert_answers_come_from_the_sessions_sockets(self):
        # The server may take a node's endpoint for the session from the sender of each of its answers.
        senders = self.system.rendezvous.senders
        for (kind, session), succeed_senders in senders.items():
            if kind == "succeed answer":
                self.assertEqual(succeed_senders, senders.get(("dig answer", session)))

    def punch_and_download(self):
        self.system.start(self.system.punched_link())
        self.download(MB // 10).finish()


class RandomisedPortsTest(SystemCase):
    randomise_ports = True

    def setUp(self):
        super().setUp()
        self.system.start(self.system.transit_link(), self.system.punched_link())
        self.nodes = [self.system.device, self.system.home]

    def test_traffic_stays_with_the_transit_node_and_repeated_dials_leak_nothing(self):
        ongoing = self.download()
        ongoing.wait_for_more()
        self.wait_for_dials(1)
        before = [(node.descriptor_count(), node.thread_count()) for node in self.nodes]

        self.wait_for_dials(len(self.system.rendezvous.sessions) + 3)

        # The socket of a dial that was given up is closed a few seconds later.
        for node, (descriptors, threads) in zip(self.nodes, before):
            node.wait_until(lambda: node.descriptor_count() <= descriptors, "the old dials' sockets to be closed")
            self.assertLessEqual(node.thread_count(), threads)
        ongoing.finish()
        self.assertNotIn(DIRECT_PATH_UP, self.system.device.log())

    def test_nodes_stop_in_the_middle_of_a_punch(self):
        self.wait_for_dials(len(self.system.rendezvous.sessions) + 1)
        for node in self.nodes:
            started = time.monotonic()
            node.stop()
            # The library may take 5 s; the rest is for a sanitizer's last checks on a busy machine.
            self.assertLess(time.monotonic() - started, 15)

    def wait_for_dials(self, count):
        self.system.device.wait_until(lambda: len(self.system.rendezvous.sessions) >= count, f"{count} dials")
