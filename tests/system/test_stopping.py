"""Nodes stopped with Ctrl-C at a random moment while streams run through them.

The example host answers Ctrl-C with appX_Stop, appX_Exit and appX_Cleanup and does not time them, so a run takes the
time from the signal to the end of the process: an upper bound of theirs, as it holds the rest of the host's exit too.
Each run stops one node, chosen at random, and starts it again in the same network; some runs stop it once more while
it starts up.

With ORX_LONG_RUN set there are 200 runs. The seed is printed; ORX_STOP_SEED=<seed> makes the same choices again.
"""

import os
import random
import statistics
import time

from rig import traffic
from rig.configuration import TCP, UDT
from rig.system import account_of
from rig.traffic import KB, MB
from rig.waiting import wait_until

from .case import LONG_RUN, SystemCase

RUNS = 200 if LONG_RUN else 6
LIMIT_S = 5
# A transfer lasts longer than the longest wait for the moment to stop.
BYTES_PER_S, TRANSFER_SIZE, LONGEST_WAIT_S = 2 * MB, 8 * MB, 3
# Some runs also stop the node within this time of its next start, while it starts up.
STARTING_SHARE, STARTING_S = 0.25, 1.5


class StoppingTest(SystemCase):
    def test_a_node_under_load_ends_within_5_s(self):
        seed = int(os.environ.get("ORX_STOP_SEED", random.randrange(1 << 32)))
        print(f"{type(self).__name__}: seed {seed}", flush=True)
        chance = random.Random(seed)

        # The device reaches the home node directly and through the transit node, so that every node carries streams.
        self.device_links = self.system.transit_link(UDT, tls=True), self.system.direct_link(TCP, tls=True)
        self.home_link = self.system.transit_link(TCP)
        self.system.start(*self.device_links, home_link=self.home_link)
        self.echo = traffic.Echo(self.network.target)

        times = []
        for run in range(1, RUNS + 1):
            name, wait_s = chance.choice(["device", "home", "transit"]), chance.uniform(0, LONGEST_WAIT_S)
            start_wait_s = chance.uniform(0, STARTING_S) if chance.random() < STARTING_SHARE else None
            where = f"run {run} of seed {seed}: {name} stopped {wait_s:.2f} s into the load"
            if start_wait_s is not None:
                where += f", and {start_wait_s:.2f} s into its next start"
            # The runs after a failure would only find the system in ruins.
            try:
                taken = self.stop_under_load(name, wait_s, start_wait_s)
            except Exception as error:
                raise AssertionError(f"{where}: {error}") from error
            ends = " and ".join(f"{taken_s:.2f} s" for taken_s in taken)
            print(f"{type(self).__name__} {where}, ended after {ends}", flush=True)
            self.assertLess(max(taken), LIMIT_S, where)
            times += [(taken_s, run, name) for taken_s in taken]
        longest = max(times)
        print(f"{type(self).__name__}: {RUNS} runs, {len(times)} stops, longest {longest[0]:.2f} s (run {longest[1]}, "
              f"{longest[2]}), median {statistics.median(taken for taken, *_ in times):.2f} s", flush=True)

    def stop_under_load(self, name, wait_s, start_wait_s=None):
        """Returns the seconds that the node took to end, and those of its next start too if that is stopped."""
        transfers = [self.download(TRANSFER_SIZE, bytes_per_s=BYTES_PER_S),
                     self.upload(TRANSFER_SIZE, bytes_per_s=BYTES_PER_S)]
        for transfer in transfers:
            transfer.wait_for_more(64 * KB)
        time.sleep(wait_s)
        account = account_of(getattr(self.network, name))
        reports = len(self.cloud.received("offline", account))
        taken = [getattr(self.system, name).stop()]
        # The host called appX_Stop, which says goodbye to the cloud before appX_Exit ends the run.
        self.assertEqual(len(self.cloud.received("offline", account)), reports + 1)
        if start_wait_s is not None:
            # Before the node has its links, or even before its dispatcher runs; but after the host has begun to
            # start the library, as an earlier Ctrl-C ends it at once.
            self.start(name, configured=False)
            node = getattr(self.system, name)
            node.wait_for_log("local timestamp=")
            time.sleep(start_wait_s)
            taken.append(node.stop())
        self.restart(name)
        # A stream through a node that went away is reset; one that found another path arrives whole.
        for transfer in transfers:
            transfer.assert_intact_or_reset()
        return taken

    def restart(self, name):
        self.start(name)
        self.system.wait_for_tunnel()
        self.wait_for_new_connection()

    def start(self, name, **options):
        if name == "device":
            self.system.start_device(*self.device_links, **options)
        elif name == "home":
            self.system.start_home(self.home_link, **options)
        else:
            self.system.start_transit(**options)

    def wait_for_new_connection(self):
        wait_until(lambda: traffic.stream_is_echoed(self.network.device, self.echo.address), "a new connection")
