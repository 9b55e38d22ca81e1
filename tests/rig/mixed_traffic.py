"""What a busy device sends: short connections, datagrams, DNS queries, bursts and two endless streams, all checked."""

import os
import random
import socket
import struct
import threading
import time
from collections import Counter

from . import servers, services, traffic
from .network import TUNNEL_GATEWAY
from .traffic import KB, MB
from .waiting import PATIENCE_S, Background

_EXCHANGE_PORT, _CLOSED_PORT = 8000, 9
# How much the client sends and the server gives back, and whether the server is the one to close.
_REQUEST = struct.Struct("<I?")
_CONNECTION_THREADS = 32
_ANSWER_WAIT_S = 2


class MixedTraffic:
    """Flows from the device to the home network until `finish`. `counts` tells how much of each kind has been done.

    Only datagrams and queries may be lost. Nothing may arrive changed, and no connection may fail.
    """

    def __init__(self, network, connections_per_s, name_count):
        self.counts = Counter()
        self._device, self._target = network.device, network.target
        self._counting = threading.Lock()
        self._finishing = threading.Event()
        self._echo = traffic.Echo(self._target)
        self._exchange_address = servers.serve_connections(self._target, _EXCHANGE_PORT, _serve_exchange)
        self._addresses = {f"n{n}.home.test": f"10.0.{n // 256}.{n % 256}" for n in range(name_count)}
        services.Resolver(network.resolver, self._addresses)
        self._streams = [start(self._device, self._target, bytes_per_s=128 * KB)
                         for start in (traffic.download, traffic.upload)]
        jobs = [(self._connect, connections_per_s / _CONNECTION_THREADS)] * _CONNECTION_THREADS
        jobs += [(self._send_datagram, 5), (self._ask_for_name, 10), (self._burst, 0.1)]
        self._workers = [Background(self._repeat, *job) for job in jobs]

    def check(self):
        """Fails if something has gone wrong by now."""
        for worker in self._workers:
            if not worker.is_alive():
                worker.result()

    def finish(self):
        self._finishing.set()
        for worker in self._workers:
            worker.result()
        for stream in self._streams:
            stream.finish()
            self.counts["stream bytes"] += stream.received

    def _repeat(self, job, per_s):
        """Keeps the average rate: what an outage has held up is made up for."""
        due = time.monotonic() + random.random() / per_s
        with self._device.entered():
            while not self._finishing.wait(due - time.monotonic()):
                outcome = job()
                with self._counting:
                    self.counts[outcome] += 1
                due += 1 / per_s

    def _connect(self):
        kinds = {self._exchange: 90, self._abort: 7, self._knock: 3}
        with socket.socket() as client:
            client.settimeout(PATIENCE_S)
            random.choices(list(kinds), kinds.values())[0](client)
        return "connections"

    def _exchange(self, client):
        message = os.urandom(random.choice([1, 100, 1316, 3000, 20 * KB]))
        server_closes = random.random() < 0.5
        client.connect(self._exchange_address)
        client.sendall(_REQUEST.pack(len(message), server_closes) + message)
        answer = traffic.read_to_end(client) if server_closes else traffic.read_exactly(client, len(message))
        if answer != message:
            raise AssertionError(f"{len(message)} bytes came back as {len(answer)} other bytes")

    def _abort(self, client):
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.connect(self._exchange_address)
        client.sendall(_REQUEST.pack(KB, False) + os.urandom(KB))
        time.sleep(random.choice([0, 0.001, 0.02]))

    def _knock(self, client):
        try:
            client.connect((self._target.address, _CLOSED_PORT))
            client.recv(1)
        except ConnectionError:
            return
        raise AssertionError("a connection to a closed port ended cleanly")

    def _send_datagram(self):
        size = random.choice([1, 500, 1472])
        echoed = traffic.datagram_is_echoed(self._device, self._echo.address, size, timeout_s=_ANSWER_WAIT_S)
        return "datagrams" if echoed else "datagrams lost"

    def _ask_for_name(self):
        name, address = random.choice(list(self._addresses.items()))
        with socket.socket(type=socket.SOCK_DGRAM) as client:
            client.settimeout(_ANSWER_WAIT_S)
            query = _address_query(name)
            client.sendto(query, (TUNNEL_GATEWAY, 53))
            try:
                answer = client.recv(2 * KB)
            except TimeoutError:
                return "queries lost"
        # A late answer to an earlier query from this port has another id.
        if answer[:2] == query[:2] and not answer.endswith(socket.inet_aton(address)):
            raise AssertionError(f"{name} was answered with {answer.hex()}")
        return "queries"

    def _burst(self):
        for transfer in [start(self._device, self._target, 2 * MB) for start in (traffic.download, traffic.upload)]:
            transfer.finish()
        return "bursts"


def _serve_exchange(connection, _):
    request = traffic.read_exactly(connection, _REQUEST.size)
    if len(request) == _REQUEST.size:
        size, server_closes = _REQUEST.unpack(request)
        connection.sendall(traffic.read_exactly(connection, size))
        if not server_closes:
            traffic.read_to_end(connection)


def _address_query(name):
    labels = b"".join(bytes([len(label)]) + label.encode() for label in name.split("."))
    return os.urandom(2) + struct.pack(">5H", 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack(">2H", 1, 1)
