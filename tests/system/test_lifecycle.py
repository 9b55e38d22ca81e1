"""The library is loaded, run, stopped and unloaded by a C program: lifecycle.c."""

import re

from rig import cloud, configuration, programs, rendezvous
from rig.credentials import CLOUD_NAME
from rig.waiting import PATIENCE_S

from .case import SystemCase


class LifecycleTest(SystemCase):
    def test_runs_stops_and_unloads_repeatedly(self):
        # A home node starts the most: listeners, the rendezvous sockets and the search for the router.
        self.cloud.configure("plug-in", configuration.home_text([self.system.transit_link()]))
        address = self.network.cloud.address
        library = programs.library()
        arguments = [library.name if library.suffix == ".dll" else library, "plug-in", CLOUD_NAME, address,
                     f"{address},{cloud.UDP_PORT},{cloud.TCP_PORT}", f"{address},{rendezvous.PORT},{rendezvous.PORT}"]

        program = programs.start(self.network.home, "lifecycle", arguments, "lifecycle",
                                 {"ORX_SETTINGS_DIR": str(self.system.settings)})

        exit_code = program.wait(4 * PATIENCE_S)
        programs.check_clean_end("lifecycle", exit_code, (self.network.log_folder / "lifecycle.err").read_text())
        log = (self.network.log_folder / "lifecycle.log").read_text()
        stops = int(re.search(r"offline reports: (\d+)\n", log)[1])
        # An exit that stopped waiting for the farewells says so; the reports of up to two stops may then still have
        # been on their way, or have arrived all the same.
        cut = log.count("Farewells unanswered after")
        self.assertIn(len(self.cloud.received("offline", "plug-in")), range(stops - 2 * cut, stops + 1))
        self.assertEqual(self.network.home.host_routes(), set())
