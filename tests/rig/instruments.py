"""A node that can be looked into and tampered with: the host of system/instruments.cpp."""

import contextlib
import re
from pathlib import Path

from .node import Node

_STATISTICS = re.compile(
    r"RS::\[M=\d+,S=(?P<small_messages>\d+),T=(?P<packets>\d+),D=(?P<queue_elements>\d+)\]"
    r"\[E=(?P<channels>\d+),Q=(?P<sessions>\d+),S=(?P<records>\d+)\]"
    r"\[LW:(?P<stack_connections>\d+),(?P<stack_segments>\d+)\]")


class InstrumentedNode(Node):
    """Give it to the system as `make_node`. Its millisecond clock wraps `wrap_after_s` after its start, if given."""

    def __init__(self, host, name, arguments, env, wrap_after_s=None):
        if wrap_after_s is not None:
            env = {**env, "ORX_TEST_CLOCK_START": str((1 << 32) - round(1000 * wrap_after_s))}
        self._hoard_switch = host.folder / "hoard"
        super().__init__(host, name, arguments, env, program="instrumented_host")

    @contextlib.contextmanager
    def message_pool_exhausted(self):
        refusal = "ASSERT[6:"
        refusals = self.log().count(refusal)
        self._hoard_switch.touch()
        try:
            self.wait_for_log(refusal, refusals + 1)
            yield
        finally:
            self._hoard_switch.unlink()

    def statistics_times(self):
        """The node's clock, in seconds, at each statistics line."""
        return [int(seconds) for seconds in re.findall(r"\[(\d+)\]\(\.\(RS::", self.log())]

    def gauges(self):
        """What the node uses, by name. Its pools are as of the log's last statistics line, up to 10 s ago."""
        *_, statistics = _STATISTICS.finditer(self.log())
        own = re.findall(r"(\w+)=(\d+)", re.findall(r"GAUGES (.*)\n", self._errors())[-1])
        resident_kb = re.search(r"VmRSS:\s*(\d+)", Path(f"/proc/{self.pid}/status").read_text())[1]
        figures = {**statistics.groupdict(), **dict(own), "resident_kb": resident_kb,
                   "descriptors": self.descriptor_count(), "threads": self.thread_count()}
        return {name: int(value) for name, value in figures.items()}
