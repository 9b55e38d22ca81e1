"""The control plane: configuration, reports, local access and port mapping."""

import time

from rig import cloud, configuration, services, traffic
from rig.configuration import UDT
from rig.credentials import CLOUD_NAME
from rig.system import PASSWORD
from rig.traffic import MB

from .case import SystemCase

DEVICE, HOME = "device@example", "home@example"


class ControlModesTest(SystemCase):
    def test_direct_over_udp(self):
        self.check_direct_mode("udp")

    def test_direct_over_tcp(self):
        self.check_direct_mode("tcp")

    def test_relayed_over_https(self):
        self.start_and_carry_traffic("https")

        request = self.cloud.wait_for("config", DEVICE)
        session = self.cloud.wait_for("report", DEVICE).body["session_id"]
        text = f"<{DEVICE}><device-id|{session}><0><0><0><0><5>"
        transaction = {name: request.body[name] for name in ("TransCBLow", "TransCBHigh", "SendTimes")}
        self.assertEqual(list(request.body.items()), list({
            "Version": "3.6.9-1", "CloudIp": self.network.cloud.address, "CloudPort": cloud.TCP_PORT, **transaction,
            "MsgType": 11, "IsAck": 64, "DataLen": len(text) + 1, "RequestConfigTicks": 0, "MessageBody": text,
        }.items()))
        self.assertEqual(request.headers["Host"], CLOUD_NAME)
        self.assertEqual(request.headers["User-Agent"], f"Windows/orx_host-ORX/3.6.9-1/{DEVICE}")

        keepalive = self.cloud.wait_for("keepalive", DEVICE).body
        self.assertRegex(keepalive["MessageBody"], rf"^<{DEVICE}><device-id\|{session}/\d+:\d+><[01]><0>$")
        self.assertEqual((keepalive["RequestConfigTicks"], keepalive["UaQvrp"], keepalive["NaQvrp"]),
                         (1, configuration.DEVICE, configuration.HOME))

    def check_direct_mode(self, transport):
        self.start_and_carry_traffic(transport)

        request = self.cloud.wait_for("config", DEVICE)
        self.assertEqual((request.transport, request.body), (transport, f"<{DEVICE}><{PASSWORD}><0><0><0><0><5>"))
        keepalive = self.cloud.wait_for("keepalive", DEVICE)
        self.assertEqual(keepalive.transport, transport)
        self.assertRegex(keepalive.body, rf"^<{DEVICE}><{PASSWORD}/\d+:\d+><[01]><0>$")

    def start_and_carry_traffic(self, control):
        self.system.start(control=control)
        events = [status for status in self.system.device.statuses() if status in ("CS-Connect", "TUN-Start")]
        self.assertEqual(events, ["CS-Connect", "TUN-Start"])
        self.system.home.wait_for_status("NATT-Start")
        self.assert_tunnel_carries_everything()
        self.assertNotIn(PASSWORD, self.system.device.log())


class ReportsTest(SystemCase):
    def test_reports_commands_and_a_clean_departure(self):
        self.system.start()
        device = self.system.device
        self.download(2 * MB).finish()
        self.assertEqual(self.cloud.wait_for("permission", HOME).body, {"deviceid": HOME})

        self.cloud.send_command(DEVICE, "hello")
        device.wait_for_status("hello")
        report = self.cloud.wait_for("report", DEVICE, count=len(self.cloud.received("report", DEVICE)) + 1).body
        measured = {name: report[name] for name in
                    ("session_id", "total_from_pipe", "total_to_pipe", "from_pipe", "to_pipe", "remark")}
        self.assertEqual(list(report.items()), list({
            "type": 5, "username": DEVICE, "password": PASSWORD, "uuid": "", "version": "Windows-1.0-3.6.9-1/orx_host",
            "device_identifier": "device-id", "support_multidevice": True, "state": "1/1", **measured,
            "qvrp": configuration.DEVICE,
        }.items()))
        self.assertAlmostEqual(int(report["session_id"]), time.time(), delta=600)
        self.assertGreater(report["total_from_pipe"], 2 * MB)
        self.assertRegex(report["remark"], r"^orx_uptime:\d+ config:1000000,2000000;1\.0\.2\.0,1\.0\.1\.1;"
                                           r".*uana_lantency:\d+,1\.0\.0\.1/198\.18\.2\.2/7000/3/3/1/1/\d+/\d+/\d+$")
        received, _ = [each for each in device.statuses() if "TUN-Traffic" in each][-1].split("`")[1].split(",")
        self.assertGreater(int(received), 2 * MB)

        self.assertEqual(self.network.device.host_routes(), {self.network.cloud.address, self.network.transit.address})
        device.stop()
        offline = self.cloud.wait_for("offline", DEVICE).body
        self.assertEqual((offline["username"], int(offline["session_id"])), (DEVICE, int(report["session_id"])))
        self.assertEqual(self.network.device.host_routes(), set())


class CloudFailoverTest(SystemCase):
    def test_the_second_address_is_used_when_the_first_is_dead(self):
        self.system.start(cloud_addresses=f"{self.network.public_target.address},{self.network.cloud.address}")
        self.download(1 * MB).finish()
        self.cloud.wait_for("report", DEVICE)


class ReconfigurationTest(SystemCase):
    def setUp(self):
        super().setUp()
        # Only in direct mode can the cloud make a node ask again at once.
        self.kept = self.system.transit_link()
        self.system.start(self.kept, control="udp")
        self.device = self.system.device
        self.ongoing = self.download()

    def test_a_reload_adds_and_removes_links_under_a_download(self):
        self.cloud.configure(DEVICE, configuration.device_text([self.kept, self.system.transit_link(UDT)]))
        self.device.wait_for_log("ANCDE(client):[qvrp = 01000001][UDT]")
        self.ongoing.wait_for_more()

        self.cloud.configure(DEVICE, configuration.device_text([self.kept]))
        self.device.wait_for_log("New config, reloading", count=2)
        self.assert_undisturbed()
        self.assertNotIn("restart", self.device.statuses())

    def test_another_address_asks_the_host_for_a_restart(self):
        self.cloud.configure(DEVICE, configuration.device_text([self.kept], address="1.0.3.0"))
        self.device.wait_for_status("restart")
        self.assertIn("CS-Config-Changed", self.device.statuses())
        self.assert_undisturbed()

    def test_a_malformed_text_changes_nothing(self):
        self.cloud.configure(DEVICE, "{route,1.0.3.0,1.0.1.1}{connection,1.0.0.1}")
        self.device.wait_for_log("[dwQvrpNum=0]")
        self.assert_undisturbed()
        self.assertNotIn("restart", self.device.statuses())

    def assert_undisturbed(self):
        self.ongoing.wait_for_more()
        self.ongoing.finish()
        self.assertEqual(self.device.log().count("ANCDE(client):[qvrp = 01000001][TCP]"), 1)


class LocalAccessTest(SystemCase):
    def test_the_switch_and_the_whitelist_guard_the_home_network(self):
        self.cloud.permission = {"access_local_net": False}
        self.system.start()
        local, public = traffic.Echo(self.network.target), traffic.Echo(self.network.public_target)

        self.assert_reachable(public, True)
        self.assertEqual(set(public.peers), {self.network.home_router.address})
        self.assert_reachable(local, False)
        self.assertEqual(local.peers, [])

        for permission, reachable in [
            ({"access_local_net": False, "whitelist": f"1.0.9.0,{configuration.DEVICE}"}, True),
            ({"access_local_net": False, "whitelist": "1.0.9.0"}, False),
            ({"access_local_net": True}, True),
        ]:
            with self.subTest(permission):
                self.change_permission(permission)
                self.assert_reachable(local, reachable)

    def change_permission(self, permission):
        applied = "[na_local_access] set switch:"
        count = self.system.home.log().count(applied)
        self.cloud.permission = permission
        self.cloud.send_command(HOME, "ConfigChanged")
        self.system.home.wait_for_log(applied, count + 1)

    def assert_reachable(self, echo, expected):
        device = self.network.device
        self.assertEqual(traffic.stream_is_echoed(device, echo.address), expected)
        patience = {} if expected else {"timeout_s": 2}
        self.assertEqual(traffic.datagram_is_echoed(device, echo.address, **patience), expected)


class PortMappingTest(SystemCase):
    def test_the_router_holds_both_mappings_until_the_node_stops(self):
        tcp, udp = 6, 17
        first_choice = 52000 + 0x100  # the low bits of the node's address
        router = services.PortMapper(self.network.home_router)
        router.map_port(self.network.target, "UDP", first_choice)
        others = router.mappings()
        self.assertEqual(len(others), 1)

        self.system.start_home()
        home, address = self.system.home, self.network.home.address
        home.wait_for_log("UPNP Protocol:", count=2)
        self.assertEqual(router.mappings() - others,
                         {(udp, first_choice + 1, address, 52000), (tcp, first_choice, address, 52000)})
        told = f",{router.EXTERNAL_ADDRESS},UDP:{first_choice + 1}:1,TCP:{first_choice}:1/"
        home.wait_until(lambda: told in str(self.cloud.received("keepalive", HOME)), "a keepalive with the mappings")

        home.stop()
        self.assertEqual(router.mappings(), others)
