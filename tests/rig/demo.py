"""What scripts/demo shows: a device fetches a file from its home network, with both ends behind NAT routers."""

import os
import sys

from . import programs, services, traffic
from .system import System
from .traffic import MB

NAME = "files.home.test"
FILE_SIZE = 100 * MB
LOG_FOLDER = programs.REPOSITORY / "build/logs/demo"


def say(topic, text):
    print(f"{topic:<9} {text}", flush=True)


def bring_up(system):
    network = system.network
    say("network", f"device {network.device.address} behind the NAT router {network.device_router.address}, "
                   f"home node {network.home.address} behind {network.home_router.address}")
    system.start(system.transit_link(tls=True), system.punched_link(), home_link=system.transit_link(tls=True))
    say("tunnel", f"up: the cloud at {network.cloud.address} has configured device, home node "
                  f"and the transit node at {network.transit.address}")
    system.device.wait_for_log("ANCDE(client):[qvrp = 01000101][UDT]")
    say("path", "a direct path is punched through both routers")


def wait_until_direct(system):
    """The nodes trust a new link only after some keepalives."""
    network = system.network

    def bypasses_transit():
        before = network.transit.bytes_received()
        traffic.download(network.device, network.target, MB).finish()
        return network.transit.bytes_received() - before < MB / 20

    system.device.wait_until(bypasses_transit, "traffic to take the direct path")
    say("path", "traffic has moved to it")


def fetch_file(network):
    """Returns whether the file arrived intact."""
    services.Resolver(network.resolver, {NAME: network.target.address})
    web = services.WebServer(network.target)
    web.files["/file"] = os.urandom(FILE_SIZE)

    say("dig", f"{NAME} is {', '.join(services.dig(network.device, NAME))}, says the home network's resolver")
    before = network.transit.bytes_received()
    bytes_per_s = services.curl(network.device, "--output", "file", "--write-out", "%{speed_download}",
                                f"http://{NAME}/file")
    relayed = network.transit.bytes_received() - before
    say("curl", f"{FILE_SIZE // MB} MB from http://{NAME}/file at {float(bytes_per_s) * 8 / 1e6:.0f} Mbit/s, "
                f"{relayed / MB:.1f} MB of it by way of the transit node")
    say("server", f"saw the request come from {web.peers[0]}, the home node")

    sent, received = traffic.digest(web.files["/file"]), traffic.digest((network.device.folder / "file").read_bytes())
    say("sha256", f"{received}, " + ("as on the server" if received == sent else f"BUT THE SERVER HAS {sent}"))
    return received == sent


def main():
    try:
        with System(LOG_FOLDER) as system:
            bring_up(system)
            wait_until_direct(system)
            intact = fetch_file(system.network)
        say("done", "the nodes have stopped and the network is gone")
        return 0 if intact else 1
    except (AssertionError, OSError) as error:
        say("FAILED", error)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        say("logs", LOG_FOLDER.relative_to(programs.REPOSITORY))


if __name__ == "__main__":
    sys.exit(main())
