"""The charts of tools/compare.py, drawn as SVG: frames per second of every
run, library and source as bars; a counted frame's instructions split by
shared object as stacked bars; frame times on a log scale as lines,
either at each percentile of all frames or frame after frame over one
round. The report page holds them inline; compare.svg and frametimes.svg
beside results.json are the same drawings on their own."""

import html
import math
import os
from dataclasses import dataclass

from .registry import COLOURS, INSTRUCTION_GROUPS, LIBRARIES, SOURCES, shown_value

# Each chart's own units; the page draws it at its width, up to
# MAX_WIDTH px, so its text stays legible down to a phone's width.
WIDTH = 440
MAX_WIDTH = 640
FONT = 14
# The runs' lines apart by their dashes, the sources' by their colour.
DASHES = ("", "7 4", "2 3", "9 3 2 3", "4 4 1 4")
LINE_HEIGHT = FONT + 8
# Paul Tol's muted scheme, told apart with colour blindness too.
GROUP_COLOURS = dict(zip(INSTRUCTION_GROUPS, ("#332288", "#88CCEE", "#CC6677", "#882255", "#DDCC77", "#117733",
                                              "#999933", "#BBBBBB")))


def text(value):
    return html.escape(str(value), quote=True)


def nice_ticks(top, most=6):
    """Round steps from 0 to at least top, no more than most of them."""
    if top <= 0:
        return [0, 1]
    magnitude = 10.0 ** math.floor(math.log10(top / most))
    step = next(m * magnitude for m in (1, 2, 5, 10) if top / (m * magnitude) <= most)
    return [step * i for i in range(math.ceil(top / step - 1e-9) + 1)]


def log_ticks(low, high):
    """1, 2, 5 times the powers of ten from below low to above high."""
    ticks = []
    for power in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1):
        ticks += [m * 10 ** power for m in (1, 2, 5)]
    below = max(t for t in ticks if t <= low)
    above = min(t for t in ticks if t >= high)
    return [t for t in ticks if below <= t <= above]


def svg(width, height, label, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height}" width="{width}" '
            f'height="{height}" style="aspect-ratio: {width} / {height}" role="img" aria-label="{text(label)}" '
            f'font-family="system-ui, DejaVu Sans, sans-serif" font-size="{FONT}">'
            f'<rect width="100%" height="100%" fill="#fff"/>{body}</svg>')


def label_text(x, y, content, anchor="start", extra=""):
    return f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}"{extra}>{text(content)}</text>'


def title_lines(lines, width):
    """A chart's title, a line of text each, drawn above it; the room it
    takes."""
    parts = [label_text(width / 2, LINE_HEIGHT * (number + 1) - 6, line, "middle",
                        ' font-weight="bold"' if number == 0 else "")
             for number, line in enumerate(lines)]
    return parts, LINE_HEIGHT * len(lines)


def rate_chart(runs, title=()):
    """Frames per second of every source and library, a bar a run at the
    median with a whisker from min to max. runs: each run's figures by key."""
    series = [(source, library) for library in LIBRARIES for source in SOURCES]
    bars = [(source, library, index, figures.get(f"fps/{source}/{library}"))
            for source, library in series for index, figures in enumerate(runs)]
    bars = [bar for bar in bars if bar[3] is not None]
    if not bars:
        return None
    ticks = nice_ticks(max(max(figure["max"], figure["median"]) for *_, figure in bars))
    left, right, row, heading = 58, WIDTH - 44, 20, 22
    scale = (right - left) / ticks[-1]
    parts, top = title_lines(title, WIDTH)
    y = top + 8
    for source, library in series:
        drawn = [bar for bar in bars if bar[:2] == (source, library)]
        if not drawn:
            continue
        y += heading
        parts.append(label_text(4, y - 6, f"{library} {source}", extra=' font-weight="bold"'))
        for _, _, index, figure in drawn:
            middle = y + row / 2
            low, high = left + figure["min"] * scale, left + figure["max"] * scale
            parts.append(label_text(left - 6, middle + FONT / 3, f"run {index + 1}", "end"))
            parts.append(f'<rect class="bar" data-run="{index}" data-key="fps/{text(source)}/{text(library)}" '
                         f'x="{left}" y="{y + 3}" width="{figure["median"] * scale:.2f}" height="{row - 6}" '
                         f'fill="{COLOURS[source, library]}" stroke="#333" stroke-width="0.5"/>')
            parts.append(f'<path class="whisker" d="M{low:.1f} {middle:.1f}H{high:.1f}M{low:.1f} {middle - 5:.1f}'
                         f'V{middle + 5:.1f}M{high:.1f} {middle - 5:.1f}V{middle + 5:.1f}" stroke="#222" '
                         f'stroke-width="1.2" fill="none"/>')
            parts.append(label_text(high + 4, middle + FONT / 3, shown_value(figure["median"])))
            y += row
    bottom = y + 4
    axis = [f'<path d="M{left} {top + 8}V{bottom}H{right}" stroke="#444" fill="none"/>']
    for tick in ticks:
        x = left + tick * scale
        axis.append(f'<path d="M{x:.1f} {bottom}v4" stroke="#444"/>')
        axis.append(f'<path d="M{x:.1f} {top + 8}V{bottom}" stroke="#ddd" stroke-width="0.6"/>')
        axis.append(label_text(x, bottom + 6 + FONT, f"{tick:g}", "middle"))
    axis.append(label_text((left + right) / 2, bottom + 10 + 2 * FONT, "frames per second", "middle"))
    height = bottom + 16 + 2 * FONT
    return svg(WIDTH, round(height), "frames per second by run, library and source", "".join(axis + parts))


def instructions_chart(figures, title=()):
    """Where a counted frame's instructions go: a bar a source and library,
    its segments the instructions per frame of each group of shared objects
    in INSTRUCTION_GROUPS' order, all bars on one scale, and a legend of the
    groups drawn. figures: one run's figures by key."""
    bars = [(source, library, figure["by_object"]) for library in LIBRARIES for source in SOURCES
            for figure in [figures.get(f"instructions/{source}/{library}")] if figure and figure.get("by_object")]
    if not bars or not any(sum(by_object.values()) for *_, by_object in bars):
        return None
    ticks = nice_ticks(max(sum(by_object.values()) for *_, by_object in bars) / 1e6)
    left, right, row, heading = 8, WIDTH - 56, 22, 22
    scale = (right - left) / (ticks[-1] * 1e6)
    parts, top = title_lines(title, WIDTH)
    y = top + 8
    for source, library, by_object in bars:
        y += heading
        parts.append(label_text(left, y - 6, f"{library} {source}", extra=' font-weight="bold"'))
        x = left
        for group in INSTRUCTION_GROUPS:
            value = by_object.get(group, 0)
            if value <= 0:
                continue
            parts.append(f'<rect class="segment" data-key="instructions/{text(source)}/{text(library)}" '
                         f'data-group="{text(group)}" x="{x:.3f}" y="{y + 2}" width="{value * scale:.3f}" '
                         f'height="{row - 4}" fill="{GROUP_COLOURS[group]}"><title>{text(group)}: '
                         f'{text(shown_value(value))}</title></rect>')
            x += value * scale
        parts.append(label_text(x + 4, y + row / 2 + FONT / 3, shown_value(sum(by_object.values()))))
        y += row
    bottom = y + 4
    axis = [f'<path d="M{left} {top + 8}V{bottom}H{right}" stroke="#444" fill="none"/>']
    for tick in ticks:
        x = left + tick * 1e6 * scale
        axis.append(f'<path d="M{x:.1f} {bottom}v4" stroke="#444"/>')
        axis.append(label_text(min(max(x, left + 6), right), bottom + 6 + FONT, f"{tick:g}", "middle"))
    axis.append(label_text((left + right) / 2, bottom + 10 + 2 * FONT, "million instructions per frame", "middle"))
    drawn = [group for group in INSTRUCTION_GROUPS if any(by_object.get(group, 0) > 0 for *_, by_object in bars)]
    legend_top = bottom + 32 + 2 * FONT
    for number, group in enumerate(drawn):
        x = 8 + (number % 2) * (WIDTH / 2)
        legend_y = legend_top + (number // 2) * LINE_HEIGHT
        parts.append(f'<rect class="swatch" data-group="{text(group)}" x="{x:.1f}" y="{legend_y - 10:.1f}" '
                     f'width="14" height="14" fill="{GROUP_COLOURS[group]}"/>')
        parts.append(label_text(x + 20, legend_y + 2, group))
    height = legend_top + math.ceil(len(drawn) / 2) * LINE_HEIGHT
    return svg(WIDTH, round(height), "instructions per frame by shared object, a bar a library and source",
               "".join(axis + parts))


@dataclass
class Line:
    """One line of a line chart: its points (x, frame time in ms), how it is
    drawn, its name in the legend, and the attributes that say what it is."""
    points: list
    colour: str
    legend: str
    dash: str = ""
    attributes: str = ""
    stroke_width: float = 2.2


def frame_time_chart(lines, x_ticks, x_share, x_label, label, width=WIDTH, title=()):
    """Lines of frame times on one log scale; x_share places an x value
    between the left (0) and right (1) ends of the axis, whose ticks are
    x_ticks. None when there is no point to draw."""
    times = [ms for line in lines for _, ms in line.points]
    if not times:
        return None
    ticks = log_ticks(min(times), max(times))
    parts, top = title_lines(title, width)
    left, right, top, bottom = 52, width - 22, top + 14, top + 214
    legend_rows = math.ceil(len(lines) / 2)
    height = bottom + 14 + 2 * FONT + 8 + legend_rows * LINE_HEIGHT

    def x_of(x):
        return left + (right - left) * x_share(x)

    def y_of(ms):
        span = math.log10(ticks[-1]) - math.log10(ticks[0])
        return bottom - (bottom - top) * (math.log10(ms) - math.log10(ticks[0])) / (span or 1)

    parts.append(f'<path d="M{left} {top}V{bottom}H{right}" stroke="#444" fill="none"/>')
    for tick in ticks:
        parts.append(f'<path d="M{left} {y_of(tick):.1f}H{right}" stroke="#ddd" stroke-width="0.6"/>')
        parts.append(label_text(left - 5, y_of(tick) + FONT / 3, f"{tick:g}", "end"))
    for tick in x_ticks:
        parts.append(f'<path d="M{x_of(tick):.1f} {bottom}v4" stroke="#444"/>')
        parts.append(label_text(x_of(tick), bottom + 6 + FONT, f"{tick:g}", "middle"))
    parts.append(label_text((left + right) / 2, bottom + 10 + 2 * FONT, x_label, "middle"))
    parts.append(label_text(12, (top + bottom) / 2, "frame time (ms)", "middle",
                            f' transform="rotate(-90 12 {(top + bottom) / 2:.1f})"'))
    legend_top = bottom + 18 + 2 * FONT
    for number, line in enumerate(lines):
        dashes = f' stroke-dasharray="{line.dash}"' if line.dash else ""
        points = " ".join(f"{x_of(x):.1f},{y_of(ms):.1f}" for x, ms in line.points)
        parts.append(f'<polyline {line.attributes} points="{points}" fill="none" stroke="{line.colour}" '
                     f'stroke-width="{line.stroke_width}"{dashes}/>')
        x = 8 + (number % 2) * (width / 2)
        y = legend_top + (number // 2) * LINE_HEIGHT
        parts.append(f'<path d="M{x:.1f} {y:.1f}h28" stroke="{line.colour}" stroke-width="2.2"{dashes}/>')
        parts.append(label_text(x + 34, y + FONT / 3, line.legend))
    return svg(width, round(height), label, "".join(parts))


def percentile_chart(runs_curves, library):
    """The frame-time percentiles of one library, a line a run and source;
    the percentiles evenly apart. runs_curves: each run's curves, each with
    its points (percentile, ms)."""
    lines = [(index, curve) for index, curves in enumerate(runs_curves) for source in SOURCES
             for curve in curves if (curve["source"], curve["library"]) == (source, library)]
    shares = sorted({p for _, curve in lines for p, _ in curve["points"]})
    return frame_time_chart(
        [Line(curve["points"], COLOURS[curve["source"], library], f"run {index + 1}, {curve['source']}",
              DASHES[index % len(DASHES)],
              f'class="curve" data-run="{index}" data-source="{text(curve["source"])}" data-library="{text(library)}"')
         for index, curve in lines],
        shares, lambda share: shares.index(share) / max(1, len(shares) - 1), "percentile of frames",
        f"frame-time percentiles of {library}")


def frames_chart(frames, title=()):
    """Every frame's time over the measured part of one round, a line per
    library and source, against the seconds into the run. frames:
    {(source, library): [(seconds, ms)]}."""
    # A frame time of 0 has no place on a log scale.
    lines = [Line([(seconds, ms) for seconds, ms in times if ms > 0], colour, f"{library} {source}",
                  attributes=f'class="frames" data-source="{text(source)}" data-library="{text(library)}"',
                  stroke_width=1)
             for (source, library), colour in COLOURS.items() for times in [frames.get((source, library))] if times]
    if not lines:
        return None
    ticks = nice_ticks(max(x for line in lines for x, _ in line.points))
    return frame_time_chart(lines, ticks, lambda seconds: seconds / ticks[-1], "seconds into the run",
                            "frame times, frame after frame", width=2 * WIDTH, title=title)


def write_chart(path, chart):
    """chart to path as a file of its own; path, or None with no chart."""
    if chart is None:
        return None
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n' + chart + "\n")
    return path


def write_session_charts(out, figures, frames, libraries, chosen_round=1):
    """compare.svg, the frames-per-second chart of a session's figures, and
    frametimes.svg, every frame of its chosen round (frames: {(source,
    library): {round: [(seconds, ms)]}}), to out, titled with the libraries
    described; the names of the files written."""
    drawn = [write_chart(os.path.join(out, "compare.svg"), rate_chart(
                 [{figure["key"]: figure for figure in figures}],
                 title=("tilebench frames per second", "median, min-max over 1-second intervals", libraries))),
             write_chart(os.path.join(out, "frametimes.svg"), frames_chart(
                 {series: by_round.get(chosen_round) for series, by_round in frames.items()},
                 title=(f"tilebench frame times, round {chosen_round}, after each run's first second", libraries)))]
    return [os.path.basename(chart) for chart in drawn if chart]
