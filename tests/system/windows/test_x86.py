"""The x86 DLL in the emulated machine, with a 64-bit node at the other end: no wire format depends on pointer size.

The machine is slow to start, so the two roles share the transports between them.
"""

from rig.configuration import TCP
from rig.traffic import KB

from .case import WindowsCase


class EmulatedCase(WindowsCase):
    stream_size = 256 * KB


class HomeNodeTest(EmulatedCase):
    def test_punched_path(self):
        self.check_as_home_node(self.system.punched_link())


class DeviceTest(EmulatedCase):
    def test_tcp_under_tls(self):
        self.check_as_device(self.system.direct_link(TCP, tls=True))
