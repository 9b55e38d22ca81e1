"""What the built library shows to the loader."""

import re
import subprocess
import unittest

from rig import programs

EXPORTS = {
    "appX_Init", "APP_Run", "appX_Stop", "appX_Exit", "appX_Cleanup",
    "appX_SetDeviceInfo", "appX_SetAccountInfo", "appX_SetAppName", "appX_SetAppVersion", "appX_SetBandwidth",
    "appX_SetToGroup", "appX_SetCloudMaintainUpgradeNtsfServerInfo", "appX_SetDnsServerInfo", "appX_SetHostIp",
    "appX_SetHttpcCloudAgentEnable", "appX_SetTunWriteCallback", "DOWN_NTFY_RecvTunPacket", "UP_REQ_GetBroadcast",
}
SHIPPED_WITH_WINDOWS = {
    "advapi32", "bcrypt", "crypt32", "dnsapi", "fwpuclnt", "iphlpapi", "kernel32", "msvcrt", "mswsock", "ntdll",
    "rpcrt4", "user32", "winmm", "ws2_32",
}
EXPECTED_ON_LINUX = {
    "ld-linux-x86-64", "libasan", "libc", "libcrypto", "libgcc_s", "libm", "libssl", "libstdc++", "libtsan", "libubsan",
}

IS_DLL = programs.library().suffix == ".dll"


def inspect(*tool):
    return subprocess.run([*tool, programs.library()], check=True, capture_output=True, text=True).stdout


class ExportsTest(unittest.TestCase):
    def test_exports_the_host_interface_undecorated_and_nothing_else(self):
        if IS_DLL:
            table = inspect("objdump", "-p").split("[Ordinal/Name Pointer] Table")[1].split("\n\n")[0]
            names = re.findall(r"\] (\S+)", table)
        else:
            names = inspect("nm", "--dynamic", "--defined-only", "--just-symbols").split()
        self.assertEqual(set(names), EXPORTS)

    def test_imports_only_what_the_system_has(self):
        needed = {name.lower() for name in re.findall(r"(?:DLL Name:|NEEDED) +([^.\s]+)", inspect("objdump", "-p"))}
        self.assertTrue(needed)
        self.assertEqual(needed - (SHIPPED_WITH_WINDOWS if IS_DLL else EXPECTED_ON_LINUX), set())
