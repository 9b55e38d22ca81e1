"""The x86-64 DLL under Wine, in each role and over each kind of link."""

from rig.configuration import TCP, UDT
from rig.traffic import MB

from .case import WindowsCase


class EveryLink:
    stream_size = 2 * MB

    def test_tcp(self):
        self.check(self.system.direct_link(TCP))

    def test_tcp_under_tls(self):
        self.check(self.system.direct_link(TCP, tls=True))

    def test_udt(self):
        self.check(self.system.direct_link(UDT))

    def test_udt_under_tls(self):
        self.check(self.system.direct_link(UDT, tls=True))

    def test_punched_path(self):
        self.check(self.system.punched_link())


class HomeNodeTest(EveryLink, WindowsCase):
    check = WindowsCase.check_as_home_node


class DeviceTest(EveryLink, WindowsCase):
    check = WindowsCase.check_as_device
