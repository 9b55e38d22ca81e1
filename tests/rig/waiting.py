"""Waiting for things that happen in other threads and processes."""

import threading
import time

# Far more than anything needs on a busy machine under a sanitizer; only a failure waits this long.
PATIENCE_S = 90


def wait_until(condition, what, timeout_s=PATIENCE_S):
    """Returns the first true value of `condition()`; fails with `what` when none comes in time."""
    deadline = time.monotonic() + timeout_s
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout_s} s in vain for {what}")
        time.sleep(0.05)
    return value


class Background(threading.Thread):
    """Runs a function on a thread of its own, and keeps its result or exception for the caller."""

    def __init__(self, function, *arguments):
        super().__init__(daemon=True)
        self._call = lambda: function(*arguments)
        self._value = self._error = None
        self.start()

    def run(self):
        try:
            self._value = self._call()
        except Exception as error:
            self._error = error

    def result(self):
        self.join()
        if self._error:
            raise self._error
        return self._value
