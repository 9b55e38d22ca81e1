"""Makes a TUN interface that gives every packet back after a while.

usage: delay_relay.py INTERFACE DELAY_MS JITTER_MS
"""

import fcntl
import heapq
import os
import random
import select
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN_NO_PI = 0x1001


def relay(interface, delay_s, jitter_s):
    tun = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH22x", interface.encode(), IFF_TUN_NO_PI))
    held = []
    while True:
        wait_s = max(0, held[0][0] - time.monotonic()) if held else None
        if select.select([tun], [], [], wait_s)[0]:
            heapq.heappush(held, (time.monotonic() + delay_s + random.uniform(0, jitter_s), os.read(tun, 65536)))
        while held and held[0][0] <= time.monotonic():
            os.write(tun, heapq.heappop(held)[1])


if __name__ == "__main__":
    relay(sys.argv[1], float(sys.argv[2]) / 1000, float(sys.argv[3]) / 1000)
