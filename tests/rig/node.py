"""A running node: the example host with the library in it."""

import os
import signal
import subprocess
import time

from . import programs
from .waiting import PATIENCE_S, wait_until


class Node:
    """The library's log is in <name>.log; the status texts and any sanitizer report are in <name>.err."""

    def __init__(self, host, name, arguments, env, build=programs.BUILD, program="orx_host"):
        self.name = name
        self._files = host.log_folder / name
        self._ended = False
        self._process = programs.start(host, program, arguments, name, env, build)
        self.pid = self._process.pid
        host.at_end(self.stop)

    def log(self):
        return self._files.with_suffix(".log").read_text(errors="replace")

    def statuses(self):
        """The status texts so far, each without the word that all of them begin with."""
        return [line.removeprefix("NOTIFY`") for line in self._errors().splitlines() if line.startswith("NOTIFY`")]

    def wait_for_status(self, status, timeout_s=PATIENCE_S):
        self.wait_until(lambda: status in self.statuses(), f"the status {status}", timeout_s)

    def wait_for_log(self, text, count=1):
        self.wait_until(lambda: self.log().count(text) >= count, f"{count} x {text!r} in the log")

    def wait_until(self, condition, what, timeout_s=PATIENCE_S):
        """Gives up at once when the node dies."""
        wait_until(lambda: condition() or self._process.poll() is not None, f"{what} at {self.name}", timeout_s)
        if self._process.poll() is not None:
            self._judge_end(0)
            raise AssertionError(f"{self.name} ended before {what}")

    def descriptor_count(self):
        return len(os.listdir(f"/proc/{self._process.pid}/fd"))

    def thread_count(self):
        return len(os.listdir(f"/proc/{self._process.pid}/task"))

    def freeze(self):
        self._process.send_signal(signal.SIGSTOP)

    def resume(self):
        self._process.send_signal(signal.SIGCONT)

    def kill(self):
        self._process.kill()
        self._judge_end(-signal.SIGKILL)

    def stop(self):
        """Sends Ctrl-C, and fails unless the node ends cleanly. Returns the seconds from the signal to the end.

        A node that hangs leaves the stacks of its threads in <name>.threads.
        """
        if self._ended:
            return 0
        self.resume()
        start = time.monotonic()
        self._process.send_signal(signal.SIGINT)
        try:
            self._process.wait(PATIENCE_S)
        except subprocess.TimeoutExpired:
            self._save_stacks()
            self._process.kill()
        taken_s = time.monotonic() - start
        self._judge_end(0)
        return taken_s

    def _save_stacks(self):
        with open(self._files.with_suffix(".threads"), "wb") as output:
            subprocess.run(["gdb", "-batch", "-p", str(self.pid), "-ex", "thread apply all bt"],
                           stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, timeout=PATIENCE_S,
                           check=False)

    def _errors(self):
        return self._files.with_suffix(".err").read_text(errors="replace")

    def _judge_end(self, expected_code):
        self._ended = True
        programs.check_clean_end(self.name, self._process.wait(), self._errors(), expected_code)
