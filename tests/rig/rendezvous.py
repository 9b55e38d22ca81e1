"""The rendezvous server, for IPv4: it introduces a dialling node and a dialled one to each other.

Requests go on to the dialled node and answers back to the dialling one, each to the address from which that node
registered, and stamped with the public address of the socket that sent it.
"""

import struct
from collections import Counter, defaultdict
from ipaddress import IPv4Address

from . import servers

PORT = 6200
MESSAGE_SIZE = 64
REQUEST_DIG, DIG, DIG_REPLY, CHECK, SUCCEED = range(1, 6)

_REGISTRATION = struct.Struct("<8xI")
_TYPE_AT, _FLAGS_AT = 4, 7
_FROM_DIALLER, _HAS_IPV6 = 1, 4
# Where the address and the port of each side go.
_DIALLER_AT, _DIALLED_AT = (8, 16), (12, 18)
# The dialling node, the dialled node and the dialler's number for the attempt.
_SESSION, _SESSION_AT = struct.Struct("<III"), 20


class Rendezvous:
    """Message kinds are "registration", "dig request", "dig answer", "succeed request" and "succeed answer"."""

    def __init__(self, host):
        self.registered = {}
        self.seen = Counter()
        self.senders = defaultdict(set)  # by kind and session, the public addresses that it came from
        self.sessions = set()
        self.to_lose = set()  # the next message of each of these kinds is dropped
        servers.serve_datagrams(host, PORT, self._on_datagram)

    def _on_datagram(self, message, sender, server_socket):
        kind = _kind_of(message)
        self.seen[kind] += 1
        if kind and kind != "registration":
            self.senders[kind, _SESSION.unpack_from(message, _SESSION_AT)].add(sender)
        if kind in self.to_lose:
            self.to_lose.remove(kind)
        elif kind == "registration":
            self.registered[str(IPv4Address(*_REGISTRATION.unpack(message)))] = sender
        elif kind:
            self._pass_on(bytearray(message), sender, server_socket)

    def _pass_on(self, message, sender, server_socket):
        session = _SESSION.unpack_from(message, _SESSION_AT)
        self.sessions.add(session)
        dialler, dialled, _ = session
        node, (address_at, port_at) = \
            (dialled, _DIALLER_AT) if message[_FLAGS_AT] & _FROM_DIALLER else (dialler, _DIALLED_AT)
        message[_FLAGS_AT] &= ~_HAS_IPV6
        struct.pack_into("<I", message, address_at, int(IPv4Address(sender[0])))
        struct.pack_into("<H", message, port_at, sender[1])
        if receiver := self.registered.get(str(IPv4Address(node))):
            server_socket.sendto(message, receiver)


def _kind_of(message):
    if len(message) == _REGISTRATION.size:
        return "registration"
    if len(message) < MESSAGE_SIZE or message[_TYPE_AT] not in (REQUEST_DIG, SUCCEED):
        return None
    step = "dig" if message[_TYPE_AT] == REQUEST_DIG else "succeed"
    return f"{step} {'request' if message[_FLAGS_AT] & _FROM_DIALLER else 'answer'}"
