"""One end of the tunnel is the DLL, the other a Linux node. Both fetch their configuration over HTTPS."""

from rig import configuration, programs
from rig.adapter_relay import AdapterRelay

from ..case import SystemCase

LINUX = {"build": programs.LINUX_BUILD}
# It unloads the DLL after Ctrl-C, so a clean end of the node proves that as well.
WINDOWS = {"program": "plug_in_host"}


class WindowsCase(SystemCase):
    stream_size = None

    def check_as_home_node(self, link):
        self.system.start_home(**WINDOWS)
        self.system.start_device(link, **LINUX)
        self.system.wait_for_tunnel()
        self.check_traffic_and_stop(self.system.home, "home@example")

    def check_as_device(self, link):
        """Wine has no adapter to offer, so the DLL runs on a machine next to the one that has the TUN device."""
        machine = self.network.add_lan_host("windows", self.network.device_router, "192.168.7.11")
        relay = AdapterRelay(self.network.device, machine)
        self.system.start_home(**LINUX)
        device = self.system.start_node(machine, configuration.device_text([link]), adapter=True,
                                        adapter_name=relay.name, **WINDOWS)
        device.wait_for_status("TUN-Start")
        self.system.home.wait_for_log("[na_local_access] set switch:")
        self.check_traffic_and_stop(device, "windows@example")

    def check_traffic_and_stop(self, node, account):
        self.assert_tunnel_carries_everything(self.stream_size)
        node.stop()
        self.cloud.wait_for("offline", account)
