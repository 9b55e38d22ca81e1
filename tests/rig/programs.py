"""Where the build's programs are, and how they are started and judged."""

import os
import re
import subprocess
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ORX_BUILD_DIR", REPOSITORY / "build/linux")).resolve()
# The Windows builds are tested against its nodes.
LINUX_BUILD = REPOSITORY / "build/linux"

_SANITIZER_REPORT = re.compile(r"Sanitizer|runtime error:")


def library(build=BUILD):
    return build / ("liborx.dll" if _is_windows(build) else "liborx.so")


def start(host, program, arguments, name, env, build=BUILD):
    """Starts a program of the build, under Wine if need be, with its output in <name>.log and <name>.err."""
    command = [build / program]
    if _is_x86(build):
        env = {**env, "TMPDIR": str(host.folder)}
        command = [REPOSITORY / "scripts/wine32", "--network", host.give_way_to_tap(), f"{host.address}/24",
                   host.gateway, build / f"{program}.exe"]
    elif _is_windows(build):
        # The Wine server makes the sockets, so each host needs its own, and with it a prefix.
        env = {**env, "WINEPREFIX": str(host.folder / "wine")}
        host.at_end(_end_wine_server, env["WINEPREFIX"])
        command = [REPOSITORY / "scripts/wine", build / f"{program}.exe"]
    return host.start(*command, *arguments, log=f"{name}.log", errors=f"{name}.err", env=env)


def check_clean_end(name, exit_code, errors, expected_code=0):
    """Fails on another exit code or a sanitizer's report."""
    if exit_code != expected_code or _SANITIZER_REPORT.search(errors):
        shown = "".join(line for line in errors.splitlines(True) if "TUN-Traffic" not in line)
        raise AssertionError(f"{name} ended with {exit_code}:\n{shown[:20000]}")


def _is_windows(build):
    return (build / "liborx.dll").exists()


def _is_x86(build):
    return _is_windows(build) and "pei-i386" in subprocess.check_output(["objdump", "-f", library(build)], text=True)


def _end_wine_server(prefix):
    subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env={**os.environ, "WINEPREFIX": prefix}, check=False)
