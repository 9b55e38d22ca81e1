"""Plays many nodes that connect to one, announce themselves and then only keep their links alive.

usage: idle_adjacents.py IP PORT NODE_ADDRESS COUNT
Prints "joined" when all are acknowledged, and fails if one is dropped.
"""

import ipaddress
import itertools
import selectors
import socket
import struct
import sys
import time

HEADER = struct.Struct("<IBBHII")
SYNC, TRAILER = 0x9A6578FB, struct.pack("<I", 0x3721ABEC)
REQUEST, REPLY = 0x71, 0xF1
ANNOUNCEMENT, KEEPALIVE = 0x50, 0x58
KEEPALIVE_INTERVAL_S = 3
FIRST_ADDRESS, ADDRESS_STEP = 0x02000100, 0x10000


class Adjacent:
    def __init__(self, endpoint, node, address):
        self.socket = socket.create_connection(endpoint)
        self.acknowledged = False
        self._ends = address, node
        self._unparsed = b""
        self._sequence = itertools.count(1)
        self._send(REQUEST, ANNOUNCEMENT, struct.pack("<II3B141x", address, int(time.time()), 0x42, 0x35, 2))

    def keep_alive(self):
        self._send(REQUEST, KEEPALIVE, struct.pack("<IQ", next(self._sequence), time.monotonic_ns() // 1000))

    def receive(self):
        if not (received := self.socket.recv(4096)):
            sys.exit("the node has closed a connection")
        self._unparsed += received
        while len(self._unparsed) >= HEADER.size:
            _, flags, kind, length, _, _ = HEADER.unpack_from(self._unparsed)
            end = HEADER.size + length
            if len(self._unparsed) < end:
                return
            self.acknowledged |= kind == ANNOUNCEMENT
            if (flags, kind) == (REQUEST, KEEPALIVE):
                self._send(REPLY, KEEPALIVE, self._unparsed[HEADER.size:end - len(TRAILER)])
            self._unparsed = self._unparsed[end:]

    def _send(self, flags, kind, payload):
        body = payload + TRAILER
        self.socket.sendall(HEADER.pack(SYNC, flags, kind, len(body), *self._ends) + body)


def play(endpoint, node, count):
    selector = selectors.DefaultSelector()

    def receive_for(seconds):
        deadline = time.monotonic() + seconds
        while (left_s := deadline - time.monotonic()) > 0:
            for key, _ in selector.select(left_s):
                key.data.receive()

    adjacents = []
    for number in range(count):
        adjacents.append(adjacent := Adjacent(endpoint, node, FIRST_ADDRESS + number * ADDRESS_STEP))
        selector.register(adjacent.socket, selectors.EVENT_READ, adjacent)
        while not adjacent.acknowledged:
            adjacent.receive()
    print("joined", flush=True)
    for adjacent in itertools.cycle(adjacents):
        adjacent.keep_alive()
        receive_for(KEEPALIVE_INTERVAL_S / count)


if __name__ == "__main__":
    play((sys.argv[1], int(sys.argv[2])), int(ipaddress.IPv4Address(sys.argv[3])), int(sys.argv[4]))
