"""A network namespace as a machine of a private network.

The namespaces have no names: this process holds each by a descriptor, and the programs started in one are killed when
their parent dies. So any number of networks can exist at once, and not even a killed test leaves anything behind.
"""

import contextlib
import ctypes
import os
import socket
import subprocess
from pathlib import Path

from .waiting import PATIENCE_S

_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _checked(result):
    if result != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))


def _open_current_namespace():
    return os.open("/proc/thread-self/ns/net", os.O_RDONLY)


@contextlib.contextmanager
def _moved_by(move):
    """Lets `move()` put the calling thread into another namespace for the length of the block."""
    original = _open_current_namespace()
    try:
        _checked(move())
        try:
            yield
        finally:
            _checked(_libc.setns(original, _CLONE_NEWNET))
    finally:
        os.close(original)


def _end(process):
    process.kill()
    process.wait()


class Host:
    """One machine. What it is given through `own` ends with its network."""

    def __init__(self, name, cleanup, folder, log_folder):
        self.name = name
        self.address = self.gateway = None
        self.folder = folder / name
        self.log_folder = log_folder
        self._cleanup = cleanup
        with _moved_by(lambda: _libc.unshare(_CLONE_NEWNET)):
            self._descriptor = _open_current_namespace()
        cleanup.callback(os.close, self._descriptor)
        self.folder.mkdir()
        self.set_resolvers("127.0.0.1")
        self.ip("link set lo up")

    @property
    def path(self):
        """The file by which other programs can name this namespace."""
        return f"/proc/{os.getpid()}/fd/{self._descriptor}"

    def entered(self):
        """A block in which the sockets and processes that the calling thread makes belong to this host."""
        return _moved_by(lambda: _libc.setns(self._descriptor, _CLONE_NEWNET))

    def own(self, resource):
        return self._cleanup.enter_context(resource)

    def at_end(self, function, *arguments):
        self._cleanup.callback(function, *arguments)

    def socket(self, kind=socket.SOCK_STREAM):
        with self.entered():
            made = self.own(socket.socket(socket.AF_INET, kind))
        made.settimeout(PATIENCE_S)
        return made

    def set_resolvers(self, *addresses):
        (self.folder / "resolv.conf").write_text("".join(f"nameserver {address}\n" for address in addresses))

    def set_kernel_option(self, name, value):
        with self.entered():
            Path("/proc/sys", name).write_text(str(value))

    def run(self, *command, exit_codes=(0,)):
        """Runs a program to its end and returns its output; fails when the program does."""
        return self._run_bare(_wrapped(command), exit_codes=exit_codes)

    def start(self, *command, log, errors=None, env=None):
        """Starts a program with its output in files of the log folder. It dies with the calling thread."""
        with self.entered(), open(self.log_folder / log, "wb") as output, \
                open(self.log_folder / (errors or log), "ab") as error_output:
            process = subprocess.Popen(_wrapped(command), stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=error_output if errors else output, cwd=self.folder,
                                       env=_environment(env or {}), start_new_session=True)
        self.at_end(_end, process)
        return process

    def ip(self, *commands):
        return self._run_bare(["ip", "-batch", "-"], stdin="\n".join(commands) + "\n")

    def nft(self, script):
        self._run_bare(["nft", "-f", "-"], stdin=script)

    def give_way_to_tap(self):
        """Gives up this host's address, for an emulated machine on the TAP device whose name is returned."""
        self.ip("address flush dev eth0", "tuntap add tap0 mode tap", "link add wire up type bridge",
                "link set eth0 master wire", "link set tap0 up master wire")
        return "tap0"

    def host_routes(self):
        """The single addresses that have a route of their own."""
        destinations = (line.split()[0] for line in self.ip("route show").splitlines())
        return {each for each in destinations if each != "default" and "/" not in each}

    def bytes_received(self, interface="eth0"):
        with self.entered():
            lines = Path("/proc/thread-self/net/dev").read_text().splitlines()
        counters = dict(line.strip().split(":") for line in lines[2:])
        return int(counters[interface].split()[0])

    def _run_bare(self, command, stdin=None, exit_codes=(0,)):
        with self.entered():
            done = subprocess.run(command, input=stdin, capture_output=True, text=True, cwd=self.folder,
                                  env=_environment({}), timeout=4 * PATIENCE_S)
        if done.returncode not in exit_codes:
            raise AssertionError(f"{self.name}: {command} ended with {done.returncode}: {done.stdout}{done.stderr}")
        return done.stdout


def _wrapped(command):
    """Makes a command die with its parent, and see the resolv.conf of its working folder as the system's."""
    own_resolvers = 'mount --bind resolv.conf /etc/resolv.conf && exec "$@"'
    return ["setpriv", "--pdeathsig", "KILL", "unshare", "--mount", "sh", "-c", own_resolvers, "sh", *map(str, command)]


def _environment(additions):
    """This process's environment, without proxies: they are not in the private network."""
    inherited = {name: value for name, value in os.environ.items() if not name.lower().endswith("_proxy")}
    return {**inherited, "PATH": os.environ["PATH"] + ":/usr/sbin:/sbin", **additions}
