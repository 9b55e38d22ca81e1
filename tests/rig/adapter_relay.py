"""A TUN device on one machine as the adapter of a node on another: each packet travels as a datagram.

The node's end is system/windows/relayed_adapter.c.
"""

import fcntl
import os
import select
import socket
import struct
import threading

from .network import TUNNEL_GATEWAY
from .traffic import KB, MB
from .waiting import Background

_TUNSETIFF, _IFF_TUN, _IFF_NO_PI = 0x400454CA, 0x0001, 0x1000
_SO_RCVBUFFORCE = 33
_NODE_PORT = 4000


class AdapterRelay:
    """Sends all that `host` does not address to its own network into the node on `node_host`, a neighbour there.

    `name` is what the node must be given as its adapter.
    """

    def __init__(self, host, node_host):
        self.name = str(_NODE_PORT)
        self._node = (node_host.address, _NODE_PORT)
        self._tun = _open_tun(host)
        self._socket = host.socket(socket.SOCK_DGRAM)
        self._socket.setsockopt(socket.SOL_SOCKET, _SO_RCVBUFFORCE, 8 * MB)
        self._stopping = threading.Event()
        host.at_end(Background(self._relay).result)
        host.at_end(self._stopping.set)

    def _relay(self):
        while not self._stopping.is_set():
            ready, _, _ = select.select([self._tun, self._socket], [], [], 0.1)
            if self._tun in ready:
                self._socket.sendto(os.read(self._tun, 2 * KB), self._node)
            if self._socket in ready:
                os.write(self._tun, self._socket.recv(2 * KB))


def _open_tun(host):
    """With the address and the routes that the library gives to an adapter."""
    with host.entered():
        tun = os.open("/dev/net/tun", os.O_RDWR)
    host.at_end(os.close, tun)
    fcntl.ioctl(tun, _TUNSETIFF, struct.pack("16sH22x", b"orx0", _IFF_TUN | _IFF_NO_PI))
    host.ip("address add 172.29.143.147/24 dev orx0", "link set orx0 up",
            *(f"route add {half} via {TUNNEL_GATEWAY}" for half in ("0.0.0.0/1", "128.0.0.0/1")))
    return tun
