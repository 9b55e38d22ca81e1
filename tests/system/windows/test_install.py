"""What `cmake --install` gives to a host's author."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from rig import programs
from rig.traffic import MB


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="orx-install-")))
        run("cmake", "--install", programs.BUILD, "--prefix", self.root)

    def test_the_example_host_builds_against_it_alone(self):
        example = programs.REPOSITORY / "examples/host"
        run(os.environ["CC"], *example.glob("*.c"), *example.glob("windows/*.c"), "-I", example,
            "-I", self.root / "include", "-L", self.root / "lib", "-lorx", "-pthread", "-o", self.root / "host.exe")

    def test_it_has_the_licences_and_no_credentials(self):
        licences = {path.stem for path in self.root.glob("share/liborx/licences/*") if path.stat().st_size}
        self.assertEqual(licences, {"cjson", "gcc-runtime", "gpl-3", "lwip", "mingw-w64", "openssl", "uthash"})
        self.assertEqual([path.name for path in self.root.glob("share/liborx/orx-settings/*")], ["settings.json"])

    def test_the_dll_is_stripped_and_has_a_version(self):
        dll = (self.root / "bin/liborx.dll").read_bytes()
        self.assertLess(len(dll), 8 * MB)
        self.assertTrue("FileVersion".encode("utf-16-le") in dll)
