"""The tunnel over each kind of link to a known address."""

import os
from collections import Counter

from rig import faults, traffic
from rig.configuration import TCP, UDT
from rig.traffic import MB

from .case import SystemCase


class DirectLinkTest(SystemCase):
    def test_tcp(self):
        self.check(TCP, tls=False)

    def test_tcp_under_tls(self):
        self.check(TCP, tls=True)

    def test_udt(self):
        self.check(UDT, tls=False)

    def test_udt_under_tls(self):
        self.check(UDT, tls=True)

    def test_tcp_passes_on_the_answer_of_a_target_that_refuses_an_upload(self):
        self.check_refused_uploads(TCP)

    def test_udt_passes_on_the_answer_of_a_target_that_refuses_an_upload(self):
        self.check_refused_uploads(UDT)

    def check(self, transport, tls):
        self.system.start(self.system.direct_link(transport, tls))
        self.assert_tunnel_carries_everything()

    def check_refused_uploads(self, transport):
        """The target's reset fails the home node's send to it, at times before the answer is read, and the answer must
        not go with it: the device gets all of it before the connection ends."""
        self.system.start(self.system.direct_link(transport))
        refusal = traffic.Refusal(self.network.target, os.urandom(576))
        # Which of the two the home node hears of first is down to chance; on either link the send fails first in more
        # than one connection in ten.
        count = 100
        ends = [traffic.answer_to_upload(self.network.device, refusal.address) for _ in range(count)]
        cut_short = Counter(f"{len(answer)} bytes, then {'a clean end' if clean else 'a reset'}"
                            for answer, clean in ends if answer != refusal.answer)
        self.assertEqual(cut_short, {}, f"of {count} answers")


class MixedLinksTest(SystemCase):
    def test_the_transit_node_joins_udt_to_tcp_under_tls(self):
        self.system.start(self.system.transit_link(UDT, tls=True), home_link=self.system.transit_link(TCP, tls=True))
        self.assert_tunnel_carries_everything()


class LossyLinkTest(SystemCase):
    def test_udt_with_5_percent_loss(self):
        self.check(tls=False)

    def test_udt_under_tls_with_5_percent_loss(self):
        self.check(tls=True)

    def check(self, tls):
        with faults.loss(self.network, self.network.device_router, 5, faults.UDT_LINKS) as lost:
            self.system.start(self.system.direct_link(UDT, tls))
            self.assert_tunnel_carries_everything(size=2 * MB, lossy=True)
            self.assertGreater(lost(), 0)


class TwinLinksTest(SystemCase):
    def test_a_download_survives_the_cut_of_the_tcp_link(self):
        self.check_cut(faults.TCP_LINKS)

    def test_a_download_survives_the_cut_of_the_udt_link(self):
        self.check_cut(faults.UDT_LINKS)

    def check_cut(self, match):
        self.system.start(self.system.direct_link(TCP), self.system.direct_link(UDT))
        for transport in ("TCP", "UDT"):
            self.system.device.wait_for_log(f"ANCDE(client):[qvrp = 01000101][{transport}]")
        download = self.download()
        download.wait_for_more()

        with faults.black_hole(self.network, self.network.device_router, match) as dropped:
            self.system.device.wait_until(dropped, "a packet on the cut link")
            download.wait_for_more(4 * MB)
            download.finish()
