"""A stand-in for the cloud: configuration by UDP, TCP and HTTPS, reports, and the permission service."""

import json
import re
import socket
import ssl
import struct
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler

from . import servers
from .waiting import wait_until

UDP_PORT, TCP_PORT = 6000, 6100
KEEPALIVE, REQUEST_CONFIG = 10, 11

# After a failure a node tries the next of this many consecutive ports.
_PORTS_WALKED = 8
# The transaction (three fields), the message type, flags, the body's length and the configuration's stamp.
_HEADER = struct.Struct("<HBBBBHI")
_ANSWER, _ACCEPTED = 1, 2


@dataclass
class Request:
    """One request as it arrived."""

    kind: str  # "config", "keepalive", "report", "offline" or "permission"
    account: str
    transport: str  # "udp", "tcp" or "https"
    body: object  # the text behind the header, or the JSON object
    headers: dict = None


class Cloud:
    """Tests read `requests`, and may set `permission` and `distort` at any time."""

    def __init__(self, host, credentials):
        self.requests = []
        self.permission = {"access_local_net": True}
        # Maps the bytes of each answer to those that are sent, or to None for silence. It may take its time.
        self.distort = lambda answer: answer
        self._configurations = {}
        self._commands = {}
        self._log = host.own(open(host.log_folder / "cloud.log", "w", buffering=1))
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(credentials.cloud, credentials.cloud_key)
        self._host = host
        self.serve_on(host.address)

    def serve_on(self, address):
        """Serves on another address of the cloud's host as well."""
        for offset in range(_PORTS_WALKED):
            servers.serve_datagrams(self._host, UDP_PORT + offset, self._on_datagram, address)
            servers.serve_connections(self._host, TCP_PORT + offset, self._on_connection, address)
        servers.serve_connections(self._host, 443, self._on_https_connection, address)

    def configure(self, account, text):
        """Sets a node's configuration. In direct mode its next keepalive is refused, which makes it ask again."""
        stamp, _ = self._configurations.get(account, (0, None))
        self._configurations[account] = (stamp + 1, text)

    def send_command(self, account, command):
        """Puts a command into the answer to the node's next report."""
        self._commands[account] = command

    def received(self, kind, account):
        return [request for request in self.requests if (request.kind, request.account) == (kind, account)]

    def wait_for(self, kind, account, count=1):
        """Returns the `count`th request of a kind from an account, once it has come."""
        return wait_until(lambda: self.received(kind, account)[count - 1:], f"{kind} {count} of {account}")[0]

    def _record(self, request):
        self.requests.append(request)
        if not self._log.closed:
            print(request, file=self._log)

    def _on_datagram(self, message, sender, server_socket):
        if answer := self._answer_message(message, "udp"):
            server_socket.sendto(answer, sender)

    def _on_connection(self, connection, _):
        while len(header := connection.recv(_HEADER.size, socket.MSG_WAITALL)) == _HEADER.size:
            body = connection.recv(_HEADER.unpack(header)[5], socket.MSG_WAITALL)
            connection.sendall(self._answer_message(header + body, "tcp") or b"")

    def _on_https_connection(self, connection, peer):
        with self._tls.wrap_socket(connection, server_side=True) as secured:
            _HttpsHandler(secured, peer, self)

    def _answer_message(self, message, transport):
        *transaction, message_type, _, length, stamp = _HEADER.unpack_from(message)
        text = message[_HEADER.size:][:length - 1].decode()
        account = _account_of(text)
        self._record(Request(_kind_of(message_type), account, transport, text))
        accepted, stamp, body = self._decide(message_type, account, stamp)
        flags = _ANSWER | (_ACCEPTED if accepted else 0)
        header = _HEADER.pack(*transaction, message_type, flags, len(body) + 1, stamp)
        return self.distort(header + body.encode() + b"\0")

    def _decide(self, message_type, account, known_stamp):
        """Returns whether the request is accepted, and the stamp and body of the answer."""
        if account not in self._configurations:
            return False, 0, ""
        stamp, text = self._configurations[account]
        if message_type == KEEPALIVE:
            return stamp == known_stamp, known_stamp, ""
        return True, stamp, text

    def answer_post(self, path, body, headers):
        """Returns the JSON answer, or None for an unknown path."""
        if path == "/network_manage/cloud-info/":
            return self._answer_relayed(body, headers)
        if path == "/network_manage/up_info/":
            self._record(Request("report", body["username"], "https", body, headers))
            return {"code": 0, "command": self._commands.pop(body["username"], "")}
        if path == "/network_manage/offline/":
            self._record(Request("offline", body["username"], "https", body, headers))
            return {"code": 0}
        if path == "/device_permission/":
            self._record(Request("permission", body["deviceid"], "https", body, headers))
            return {"code": 0, "data": self.permission}
        return None

    def _answer_relayed(self, request, headers):
        account = _account_of(request["MessageBody"])
        self._record(Request(_kind_of(request["MsgType"]), account, "https", request, headers))
        _, stamp, body = self._decide(request["MsgType"], account, request["RequestConfigTicks"])
        echoed = {name: request[name] for name in ("TransCBLow", "TransCBHigh", "SendTimes", "MsgType")}
        return {"code": 0, "data": {**echoed, "IsAck": True, "DataLen": len(body) + 1, "RequestConfigTicks": stamp,
                                    "MessageBody": body}}


class _HttpsHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        cloud = self.server
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        answer = cloud.answer_post(self.path, request, dict(self.headers))
        status, body = ("200 OK", json.dumps(answer)) if answer else ("404 Not Found", "")
        response = (f"HTTP/1.1 {status}\r\nContent-Type: application/json\r\nConnection: Keep-Alive\r\n"
                    f"Content-Length: {len(body)}\r\n\r\n{body}")
        self.wfile.write(cloud.distort(response.encode()) or b"")


def _account_of(text):
    return re.match("<(.*?)>", text)[1]


def _kind_of(message_type):
    return {KEEPALIVE: "keepalive", REQUEST_CONFIG: "config"}[message_type]
