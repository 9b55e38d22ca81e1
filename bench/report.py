"""The results as Markdown tables. `medians` holds a value for each figure and tunnel that was measured."""

from .tunnels import TUNNELS

FIGURES = {
    "up": "One stream up, Mbit/s",
    "down": "One stream down, Mbit/s",
    "many up": "100 streams up, Mbit/s",
    "many down": "100 streams down, Mbit/s",
    "slowest up": "Slowest of 100 up, of an even share",
    "slowest down": "Slowest of 100 down, of an even share",
    "adjacents up": "Up beside 900 idle adjacents, Mbit/s",
    "adjacents down": "Down beside 900 idle adjacents, Mbit/s",
    "long 0": "Down at 50 ms, Mbit/s",
    "long 2": "Down at 50 ms and 2 % loss, Mbit/s",
    "ping": "Round trip when idle, µs",
    "loaded ping": "Round trip during a download, µs",
    "connections": "Short connections a second",
    "datagrams": "UDP packets echoed a second",
    "memory": "Peak memory with 700 connections, MiB",
    "idle": "Idle node, % of a core",
    "start-up": "Launch to TUN-Start, s",
}

AT_LEAST, AT_MOST = "≥", "≤"

# A figure of a tunnel, what it is divided by (if anything), and the bar for the result.
BARS = [
    *(((way, "tcp"), (way, "wireguard"), AT_LEAST, 1.25) for way in ("up", "down")),
    *(((way, "udt"), (way, "openvpn-udp"), AT_LEAST, 1.0) for way in ("up", "down")),
    *(((way, "transit"), (way, "tcp"), AT_LEAST, 0.8) for way in ("up", "down")),
    *(((f"adjacents {way}", "tcp"), (way, "tcp"), AT_LEAST, 0.9) for way in ("up", "down")),
    *(((f"many {way}", link), (way, link), AT_LEAST, 0.9) for link in ("tcp", "udt") for way in ("up", "down")),
    *(((f"slowest {way}", link), None, AT_LEAST, 0.25) for link in ("tcp", "udt") for way in ("up", "down")),
    *((("ping", link), ("ping", "wireguard"), AT_MOST, 1.0) for link in ("tcp", "udt")),
    *((("memory", link), None, AT_MOST, 128) for link in ("tcp", "udt")),
    *((("idle", link), None, AT_MOST, 2) for link in ("tcp", "udt")),
    *((("start-up", link), None, AT_MOST, 2.5) for link in ("tcp", "udt")),
    (("start-up", "punched"), None, AT_MOST, 5),
]


def rounded(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def title(tunnel):
    return TUNNELS[tunnel][0]


def figures(medians):
    tunnels = [tunnel for tunnel in TUNNELS if any((figure, tunnel) in medians for figure in FIGURES)]
    rows = [[label, *(rounded(medians[figure, tunnel]) if (figure, tunnel) in medians else "" for tunnel in tunnels)]
            for figure, label in FIGURES.items()]
    return _table(["", *map(title, tunnels)], [row for row in rows if any(row[1:])])


def bars(medians):
    rows = []
    for measured, reference, relation, limit in BARS:
        if measured not in medians or (reference and reference not in medians):
            continue
        value = medians[measured] / medians[reference] if reference else medians[measured]
        met = value >= limit if relation == AT_LEAST else value <= limit
        rows.append([FIGURES[measured[0]], title(measured[1]), rounded(value) + _times(measured, reference),
                     f"{relation} {limit}", "met" if met else "**missed**"])
    return _table(["Figure", "Tunnel", "Result", "Bar", ""], rows)


def _times(measured, reference):
    if not reference:
        return ""
    return " × one stream alone" if reference[1] == measured[1] else f" × {title(reference[1])}"


def _table(heading, rows):
    widths = [max(map(len, column)) for column in zip(heading, *rows)]
    lines = [heading, ["-" * width for width in widths], *rows]
    return "\n".join("| " + " | ".join(map(str.ljust, line, widths)) + " |" for line in lines)
