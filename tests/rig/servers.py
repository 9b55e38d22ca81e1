"""Running the standard library's servers inside a host."""

import socket
import socketserver
import sys
import threading


class _Quiet:
    def handle_error(self, request, client_address):
        """Peers vanish on purpose here; only a fault of the server itself is worth a trace."""
        if not isinstance(sys.exception(), OSError):
            super().handle_error(request, client_address)


class TcpServer(_Quiet, socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 1024


class UdpServer(_Quiet, socketserver.UDPServer):
    pass


def serve(host, server_class, port, handler, address=None):
    """Serves on the host's address, or another of its addresses, until its network ends. `handler` is called as a
    request handler class is."""
    address = address or host.address
    if ":" in address:
        server_class = type(server_class.__name__, (server_class,), {"address_family": socket.AF_INET6})
    with host.entered():
        server = host.own(server_class((address, port), handler))
    threading.Thread(target=_serve_until_closed, args=(server,), daemon=True).start()
    return server


def _serve_until_closed(server):
    server.timeout = 0.5
    try:
        while server.fileno() >= 0:
            server.handle_request()
    except (OSError, ValueError):
        if server.fileno() >= 0:
            raise


def serve_datagrams(host, port, on_datagram, address=None):
    """Calls `on_datagram(data, sender, socket)` for each datagram; returns the server's address."""
    return serve(host, UdpServer, port, lambda request, sender, _: on_datagram(request[0], sender, request[1]),
                 address).server_address


def serve_connections(host, port, on_connection, address=None):
    """Calls `on_connection(socket, peer)` on a thread of its own for each connection; returns the server's address."""
    return serve(host, TcpServer, port, lambda connection, peer, _: on_connection(connection, peer),
                 address).server_address
