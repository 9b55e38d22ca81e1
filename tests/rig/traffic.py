"""Streams and datagrams between hosts, with both ends in the test's hands."""

import contextlib
import hashlib
import os
import socket
import threading
import time

from . import servers
from .waiting import PATIENCE_S, Background, wait_until

KB, MB = 1 << 10, 1 << 20


def listen(host, address=None):
    listener = host.socket()
    listener.bind((address or host.address, 0))
    listener.listen(1024)
    return listener


def accept(host, listener):
    connection = host.own(listener.accept()[0])
    connection.settimeout(PATIENCE_S)
    return connection


def connect(client_host, server_host):
    """Returns the client's and the server's end of a new connection."""
    with listen(server_host) as listener:
        client = client_host.socket()
        client.connect(listener.getsockname())
        return client, accept(server_host, listener)


def read_to_end(connection):
    """Everything up to a clean close. A reset raises."""
    return b"".join(iter(lambda: connection.recv(MB), b""))


def read_exactly(connection, size):
    data = bytearray()
    while len(data) < size and (piece := connection.recv(size - len(data))):
        data += piece
    return bytes(data)


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Transfer:
    """Random bytes flowing in the background from one end of a connection to the other; the sender closes at the end.

    Without a size it goes on, at no more than `bytes_per_s` (1 MB unless given), until `finish`. With one it sends as
    fast as it can, unless `bytes_per_s` is given.
    """

    _PIECE = 32 * KB

    def __init__(self, sender, receiver, size=None, bytes_per_s=None, reader_pause_s=0):
        self.sent = self.received = 0
        self._size = size
        self._paced = size is None or bytes_per_s is not None
        self._piece_interval_s = self._PIECE / (bytes_per_s or MB)
        self._finishing = threading.Event()
        self._sending = Background(self._send, sender)
        self._receiving = Background(self._receive, receiver, reader_pause_s)

    def wait_for_more(self, size=MB):
        """Waits until `size` more bytes have arrived than had been sent by now."""
        goal = self.sent + size
        wait_until(lambda: self.received >= goal or not self._receiving.is_alive(), f"{size} more bytes")
        if self.received < goal:
            self.finish()
            raise AssertionError(f"the stream ended after {self.received} bytes")

    def finish(self):
        """Fails unless the receiver got exactly what was sent and then a clean close."""
        self._finishing.set()
        if self._receiving.result() != self._sending.result():
            raise AssertionError(f"the {self.received} bytes received differ from the {self.sent} sent")

    def assert_intact_or_reset(self):
        """Fails unless the receiver got all that was sent or saw its stream reset: one cut short never ends cleanly."""
        self._finishing.set()
        try:
            received = self._receiving.result()
        except ConnectionError:
            return
        with contextlib.suppress(ConnectionError):
            if received == self._sending.result():
                return
        raise AssertionError(f"the stream ended cleanly after {self.received} of {self.sent} bytes")

    def assert_sender_is_reset(self):
        self._assert_reset(self._sending)

    def assert_receiver_is_reset(self):
        self._assert_reset(self._receiving)

    def _assert_reset(self, end):
        with contextlib.suppress(ConnectionError):
            end.result()
            raise AssertionError(f"the stream ended cleanly after {self.received} of {self.sent} bytes")

    def _send(self, connection):
        sent = hashlib.sha256()
        while size := self._next_piece_size():
            piece = os.urandom(size)
            connection.sendall(piece)
            sent.update(piece)
            self.sent += size
        connection.close()
        return sent.digest()

    def _next_piece_size(self):
        finishing = self._paced and self._finishing.wait(self._piece_interval_s)
        if self._size is not None:
            return min(self._PIECE, self._size - self.sent)
        return 0 if finishing else self._PIECE

    def _receive(self, connection, pause_s):
        time.sleep(pause_s)
        received = hashlib.sha256()
        while piece := connection.recv(MB):
            received.update(piece)
            self.received += len(piece)
        connection.close()
        return received.digest()


def upload(client_host, server_host, size=None, **options):
    client, server = connect(client_host, server_host)
    return Transfer(client, server, size, **options)


def download(client_host, server_host, size=None, **options):
    client, server = connect(client_host, server_host)
    return Transfer(server, client, size, **options)


class Echo:
    """Gives back streams and datagrams on one port, and notes who sent them."""

    def __init__(self, host, port=7):
        self.peers = []
        self.address = servers.serve_connections(host, port, self._on_connection)
        servers.serve_datagrams(host, port, self._on_datagram)

    def _on_connection(self, connection, peer):
        self.peers.append(peer[0])
        while piece := connection.recv(64 * KB):
            connection.sendall(piece)

    def _on_datagram(self, data, sender, server_socket):
        self.peers.append(sender[0])
        server_socket.sendto(data, sender)


class Refusal:
    """Refuses every upload as a busy web server does: answers once the upload is under way, and closes with the rest
    unread, which resets the connection. The reset goes out right behind the answer."""

    def __init__(self, host, answer):
        self.answer = answer
        self.address = servers.serve_connections(host, 0, self._on_connection)

    def _on_connection(self, connection, _):
        read_exactly(connection, 256 * KB)
        # Returns once more of the upload has come, so that some is sure to be unread at the close.
        connection.recv(1, socket.MSG_PEEK)
        connection.sendall(self.answer)
        connection.close()


def answer_to_upload(host, address):
    """Uploads to `address` until the connection ends. Returns what came back, and whether it ended cleanly."""
    client = host.socket()
    client.connect(address)
    uploading = Background(_send_until_failure, client)
    try:
        answer, clean = bytearray(), True
        try:
            while piece := client.recv(MB):
                answer += piece
        except ConnectionResetError:
            clean = False
        return bytes(answer), clean
    finally:
        # Wakes the sender, which a clean end may leave waiting for room.
        with contextlib.suppress(OSError):
            client.shutdown(socket.SHUT_RDWR)
        uploading.join()
        client.close()


def _send_until_failure(connection):
    piece = os.urandom(64 * KB)
    while True:
        connection.sendall(piece)


def stream_is_echoed(host, address):
    """False when the connection is refused, closed or reset. Silence raises."""
    message = os.urandom(100)
    with host.socket() as client:
        try:
            client.connect(address)
            client.sendall(message)
            return read_exactly(client, len(message)) == message
        except ConnectionError:
            return False


def datagram_is_echoed(host, address, size=100, attempts=1, timeout_s=PATIENCE_S):
    """False when no attempt is answered. An answer with other bytes raises."""
    message = os.urandom(size)
    with host.socket(socket.SOCK_DGRAM) as client:
        client.settimeout(timeout_s)
        client.connect(address)
        for _ in range(attempts):
            client.send(message)
            try:
                answer = client.recv(64 * KB)
            except TimeoutError:
                continue
            if answer != message:
                raise AssertionError(f"a datagram of {size} bytes came back as {len(answer)} other bytes")
            return True
    return False
