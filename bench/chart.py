"""The main figures as an SVG bar chart: a bar for the median, and a line from the least to the greatest sample."""

import statistics

from .report import FIGURES, rounded, title
from .tunnels import TUNNELS

PANELS = ["up", "down", "long 0", "long 2", "ping", "loaded ping"]
LESS_IS_BETTER = {"ping", "loaded ping"}
OURS = ["tcp", "udt", "transit"]
# The bare link would dwarf the rest.
SHOWN = [tunnel for tunnel in TUNNELS if tunnel != "bare"]

COLUMNS, MARGIN, ROW_HEIGHT, HEADING_HEIGHT = 2, 16, 22, 36
LABEL_WIDTH, BAR_WIDTH, VALUE_WIDTH = 145, 230, 65
PANEL_WIDTH = LABEL_WIDTH + BAR_WIDTH + VALUE_WIDTH
OUR_COLOUR, PEER_COLOUR, INK = "#2b6cb0", "#a8b1bd", "#1a202c"


def draw(samples):
    panels = [(figure, rows) for figure in PANELS
              if (rows := {tunnel: samples[figure, tunnel] for tunnel in SHOWN if (figure, tunnel) in samples})]
    shapes, top = [], MARGIN
    for first in range(0, len(panels), COLUMNS):
        side_by_side = panels[first:first + COLUMNS]
        for column, (figure, rows) in enumerate(side_by_side):
            left = MARGIN + column * PANEL_WIDTH
            shapes += [f'<g transform="translate({left} {top})">', *_panel(figure, rows), "</g>"]
        top += HEADING_HEIGHT + ROW_HEIGHT * max(len(rows) for _, rows in side_by_side) + MARGIN
    return "\n".join([
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{2 * MARGIN + COLUMNS * PANEL_WIDTH}" '
        f'height="{top + 2 * MARGIN}" font-family="sans-serif" font-size="12" fill="{INK}">',
        '<rect width="100%" height="100%" fill="white"/>',
        *shapes,
        f'<text x="{MARGIN}" y="{top + MARGIN}">Linux build. Bars are medians; lines span all rounds.</text>',
        "</svg>\n"])


def _panel(figure, rows):
    hint = " (less is better)" if figure in LESS_IS_BETTER else ""
    yield f'<text y="20" font-size="13" font-weight="bold">{FIGURES[figure]}{hint}</text>'
    scale = BAR_WIDTH / max(map(max, rows.values()))
    for row, (tunnel, values) in enumerate(rows.items()):
        middle = HEADING_HEIGHT + row * ROW_HEIGHT + ROW_HEIGHT // 2
        median = statistics.median(values)
        least, greatest = (LABEL_WIDTH + scale * value for value in (min(values), max(values)))
        yield f'<text x="{LABEL_WIDTH - 8}" y="{middle + 4}" text-anchor="end">{title(tunnel)}</text>'
        yield (f'<rect x="{LABEL_WIDTH}" y="{middle - 8}" width="{scale * median:.1f}" height="16" '
               f'fill="{OUR_COLOUR if tunnel in OURS else PEER_COLOUR}"/>')
        yield f'<path d="M{least:.1f} {middle}H{greatest:.1f}" stroke="{INK}"/>'
        yield f'<text x="{greatest + 6:.1f}" y="{middle + 4}">{rounded(median)}</text>'
