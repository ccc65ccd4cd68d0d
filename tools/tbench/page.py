"""The report page of tools/compare: one self-contained HTML file that sets
any number of results files side by side, a column a run, every figure of
the registry with its spread, each run after the first judged against the
first, the program/bare loop ratios and their targets, and two charts drawn
here as inline SVG. No script, no file or font from elsewhere: it reads the
same from disk, on a phone or a wide screen."""

import html
import math
import os
import sys
from dataclasses import dataclass, field

from .analysis import compare_figures
from .registry import (COLOURS, LIBRARIES, SOURCES, every_key, figure_label, figure_of_key,
                              ratio_names)
from .results import is_number, read_results

TITLE = "tilebench: SFML and SDL 1.2 compared"
# Each chart's own units; it is drawn at the width of the page, up to
# CHART_MAX_WIDTH px, so its text stays legible down to a phone's width.
CHART_WIDTH = 440
CHART_MAX_WIDTH = 640
FONT = 14
# Longer than this is no frame time but a broken file.
LONGEST_FRAME_MS = 3_600_000
# The runs' curves apart by their line, the sources' by their colour.
DASHES = ("", "7 4", "2 3", "9 3 2 3", "4 4 1 4")

# (what a column says, how it is read from "measured").
FACTS = (
    ("Debian release", lambda m: m.get("os")),
    ("SFML", lambda m: m.get("sfml_version")),
    ("SDL 1.2", lambda m: " ".join(str(m[k]) for k in ("sdl_implementation", "sdl_version") if k in m) or None),
    ("GL renderer", lambda m: m.get("gl_renderer")),
    ("X server", lambda m: m.get("x_server")),
    ("window manager", lambda m: m.get("window_manager")),
    ("CPU", lambda m: f"{m.get('cpu_model', 'unknown')}, {m['cores']} cores" if "cores" in m
     else m.get("cpu_model")),
    ("rounds", lambda m: f"{m['rounds']} of {m.get('seconds_per_run', '?')} s a run" if "rounds" in m else None),
    ("date", lambda m: m.get("date")),
    ("tilebench commit", lambda m: short_commit(m.get("commit"))),
)

STYLE = """
html { -webkit-text-size-adjust: 100%; }
body { font-family: system-ui, "DejaVu Sans", sans-serif; color: #222; background: #fff; line-height: 1.4;
       margin: 0 auto; padding: 0.75rem; max-width: 75rem; }
h1 { font-size: 1.4rem; margin: 0.5rem 0; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 0.5rem; }
p, li { overflow-wrap: anywhere; }
.problems { border-left: 4px solid #b00020; background: #fff4f4; padding: 0.5rem 0.5rem 0.5rem 1.75rem; }
.table-box { overflow-x: auto; max-width: 100%; border: 1px solid #ccc; }
table { border-collapse: collapse; font-size: 0.9rem; }
th, td { border: 1px solid #ddd; padding: 0.3rem 0.5rem; text-align: left; vertical-align: top; }
td { min-width: 8rem; max-width: 18rem; }
th[scope=row] { position: sticky; left: 0; background: #f7f7f7; min-width: 6rem; max-width: 12rem;
                font-weight: normal; }
thead th[scope=col] { background: #eef; }
tbody.section th[colspan] { background: #eee; font-weight: bold; }
.value { font-weight: bold; font-variant-numeric: tabular-nums; }
.spread, .unit, .note { color: #555; }
.spread, .verdict, .interval, .target { display: block; }
.verdict, .target { font-size: 0.85rem; }
[data-verdict=better], [data-verdict=met] { color: #1b6e20; }
[data-verdict=worse], [data-verdict=missed] { color: #b00020; }
[data-verdict="cannot tell"] { color: #8a5a00; }
.missing { color: #777; }
figure.chart { margin: 1rem 0; max-width: """ + str(CHART_MAX_WIDTH) + """px; }
figure.chart svg { display: block; width: 100%; height: auto; }
figcaption { font-size: 0.9rem; color: #444; }
"""


def text(value):
    return html.escape(str(value), quote=True)


def short_commit(commit):
    if not commit:
        return None
    head, _, rest = str(commit).partition(" ")
    return f"{head[:12]} {rest}".strip()


def number(value):
    """A figure's value as the console shows it."""
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}" if abs(value) >= 1 else f"{value:.3g}"


# --- the runs ---------------------------------------------------------------

@dataclass
class Run:
    path: str
    results: dict
    notes: list = field(default_factory=list)   # what this file lacks, in words
    curves: list = field(default_factory=list)

    @property
    def measured(self):
        return self.results["measured"]

    @property
    def figures(self):
        return self.results["figures"]

    def figure(self, key):
        return next((figure for figure in self.figures if figure["key"] == key), None)


def usable_curves(results):
    """The curves of a results file the chart can draw, and whether any
    was left out."""
    curves, left_out = [], False
    for curve in results.get("curves") or []:
        try:
            points = list(zip(curve["percentiles"], curve["ms"], strict=True))
            usable = ((curve["source"], curve["library"]) in COLOURS and points
                      and all(is_number(p) and 0 < p < 100 and is_number(ms) and 0 < ms < LONGEST_FRAME_MS
                              for p, ms in points))
        except (KeyError, TypeError, ValueError):
            usable = False
        if usable:
            curves.append(dict(curve, points=points))
        else:
            left_out = True
    return curves, left_out


def load_runs(paths):
    """(runs, problems): a Run for every file that is a results file, and a
    line for every file that is not, naming it and what is wrong."""
    runs, problems = [], []
    for path in paths:
        try:
            results = read_results(path)
        except OSError as failure:
            problems.append(f"{path}: cannot be read ({failure.strerror or failure})")
            continue
        except ValueError as failure:
            problems.append(str(failure))
            continue
        run = Run(path, results)
        for name, kind in (("ratios", dict), ("targets", list), ("curves", list)):
            if name in results and not isinstance(results[name], kind):
                run.notes.append(f"has {name} this version cannot read; they are left out")
                results[name] = kind()
        # Which way is better is the registry's to say, whatever the file says.
        results["figures"] = [dict(figure, better=figure_of_key(figure["key"]).better)
                              for figure in run.figures]
        present = {figure["key"] for figure in run.figures}
        lacking = {}
        for figure, source, library, key in every_key():
            if key not in present:
                lacking.setdefault(figure.what.split(":")[0], []).append(f"{library} {source}")
        if lacking:
            run.notes.append("lacks " + "; ".join(f"{what} ({', '.join(where)})" for what, where in lacking.items()))
        run.curves, left_out = usable_curves(results)
        if "curves" not in results:
            run.notes.append("has no frame-time curves (a results file of an earlier format)")
        elif left_out:
            run.notes.append("has frame-time curves that cannot be drawn; those are left out")
        elif not run.curves:
            run.notes.append("has no frame-time curves")
        runs.append(run)
    return runs, problems


# --- the table --------------------------------------------------------------

def figure_cell(index, key, run, judged):
    figure, unit = run.figure(key), figure_of_key(key).unit
    attributes = f'data-run="{index}" data-key="{text(key)}"'
    if figure is None:
        return f'<td {attributes} class="missing" title="not in this results file">&ndash;</td>'
    cell = (f'<span class="value">{number(figure["median"])}</span> <span class="unit">{text(unit)}</span>'
            f'<span class="spread">{number(figure["min"])}&ndash;{number(figure["max"])}</span>')
    if index > 0 and judged is not None:
        difference = judged.get(key)
        if difference is None:
            cell += '<span class="verdict note">not in run 1</span>'
        else:
            ratio = f"&times;{difference.ratio:.3f} " if difference.ratio is not None else ""
            cell += (f'<span class="verdict" data-verdict="{text(difference.verdict)}">{ratio}'
                     f'{text(difference.reason)}</span>')
    return f"<td {attributes}>{cell}</td>"


def target_of(run, library, top_source, bottom_source):
    """The target a ratio of one library's two sources was held to, by the
    name both formats give it."""
    prefix = f"{library} {top_source}/{bottom_source}"
    for target in run.results.get("targets") or []:
        if isinstance(target, dict) and str(target.get("name", "")).startswith(prefix):
            return target
    return None


def target_cell(target):
    verdict, reason = target_verdict(target), str(target.get("reason", ""))
    if "low" not in target:
        interval = "95% interval unknown (a results file of an earlier format)"
    elif is_number(target["low"]) and is_number(target.get("high")):
        interval = f"95% interval {target['low']:.3f} to {target['high']:.3f}"
    else:
        interval = "no 95% interval"
    shown = f'{verdict}: {reason.split(": ", 1)[-1]}' if reason and reason != verdict else verdict
    return (f'<span class="interval">{text(interval)}</span>'
            f'<span class="target" data-verdict="{text(verdict)}">{text(target.get("name", ""))}: '
            f'{text(shown)}</span>')


def target_verdict(target):
    """Format 1 said only whether a target was met."""
    return str(target["verdict"]) if "verdict" in target else ("met" if target.get("met") else "missed")


def ratio_rows(runs):
    rows, shown = [], set()
    for name, top, bottom in ratio_names():
        _, top_source, library = top.split("/")
        _, bottom_source, bottom_library = bottom.split("/")
        cells = []
        for index, run in enumerate(runs):
            value = (run.results.get("ratios") or {}).get(name)
            target = target_of(run, library, top_source, bottom_source) if library == bottom_library else None
            cell = (f'<span class="value">{value:.3f}</span>' if is_number(value)
                    else '<span class="missing">&ndash;</span>')
            if target is not None:
                shown.add(id(target))
                cell += target_cell(target)
            cells.append(f'<td data-run="{index}" data-ratio="{text(name)}">{cell}</td>')
        rows.append(f'<tr><th scope="row">{text(name)}</th>{"".join(cells)}</tr>')
    # Targets that are no ratio's (the status line's), a row a name.
    others = {}
    for index, run in enumerate(runs):
        for target in run.results.get("targets") or []:
            if isinstance(target, dict) and id(target) not in shown:
                others.setdefault(str(target.get("name", "")), {})[index] = target
    for name, by_run in others.items():
        cells = []
        for index in range(len(runs)):
            target = by_run.get(index)
            cell = '<span class="missing">&ndash;</span>' if target is None else (
                f'<span class="value">{text(target.get("value", ""))}</span>'
                f'<span class="target" data-verdict="{text(target_verdict(target))}">'
                f'{text(target_verdict(target))}</span>')
            cells.append(f'<td data-run="{index}" data-target="{text(name)}">{cell}</td>')
        rows.append(f'<tr><th scope="row">{text(name)}</th>{"".join(cells)}</tr>')
    return rows


def against_the_first(runs):
    """Each run's differences from the first, by figure key; a run whose
    values the test cannot take gets None, and a note saying why."""
    differences = [{}]
    for run in runs[1:]:
        try:
            differences.append({figure["key"]: difference
                                for figure, _, difference in compare_figures(run.figures, runs[0].figures)})
        except (ArithmeticError, ValueError) as failure:
            run.notes.append(f"cannot be set against run 1: {failure}")
            differences.append(None)
    return differences


def table(runs, differences):
    header = "".join(f'<th scope="col" data-run="{index}">run {index + 1}</th>' for index in range(len(runs)))
    head = [f'<tr><th scope="row">measured on</th>{header}</tr>',
            '<tr><th scope="row">results file</th>'
            + "".join(f'<td data-run="{index}" data-fact="results file">{text(run.path)}</td>'
                      for index, run in enumerate(runs)) + "</tr>"]
    for label, read in FACTS:
        cells = []
        for index, run in enumerate(runs):
            value = read(run.measured)
            cells.append(f'<td data-run="{index}" data-fact="{text(label)}">'
                         + (text(value) if value not in (None, "") else '<span class="missing">unknown</span>')
                         + "</td>")
        head.append(f'<tr><th scope="row">{text(label)}</th>{"".join(cells)}</tr>')

    body = []
    for source in SOURCES:
        for library in LIBRARIES:
            rows = []
            for figure, figure_source, figure_library, key in every_key():
                if (figure_source, figure_library) != (source, library) or not any(run.figure(key) for run in runs):
                    continue
                cells = "".join(figure_cell(index, key, run, differences[index])
                                for index, run in enumerate(runs))
                label = figure_label(key).removesuffix(f", {library} {source}")
                rows.append(f'<tr><th scope="row">{text(label)}</th>{cells}</tr>')
            if rows:
                body.append(f'<tbody class="section"><tr><th colspan="{len(runs) + 1}">{text(library)} '
                            f'{text(source)}</th></tr>{"".join(rows)}</tbody>')
    body.append(f'<tbody class="section"><tr><th colspan="{len(runs) + 1}">ratios of medians and targets</th></tr>'
                + "".join(ratio_rows(runs)) + "</tbody>")
    return (f'<div class="table-box"><table id="figures"><thead>{"".join(head)}</thead>'
            f'{"".join(body)}</table></div>')


# --- the charts -------------------------------------------------------------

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
            f'font-family="system-ui, DejaVu Sans, sans-serif" font-size="{FONT}">{body}</svg>')


def label_text(x, y, content, anchor="start", extra=""):
    return f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}"{extra}>{text(content)}</text>'


def rate_chart(runs):
    """Frames per second of every source and library, a bar a run at the
    median with a whisker from min to max."""
    series = [(source, library) for library in LIBRARIES for source in SOURCES]
    bars = [(source, library, index, run.figure(f"fps/{source}/{library}"))
            for source, library in series for index, run in enumerate(runs)]
    bars = [bar for bar in bars if bar[3] is not None]
    if not bars:
        return "<p>No run has frames per second to draw.</p>"
    ticks = nice_ticks(max(max(figure["max"], figure["median"]) for *_, figure in bars))
    left, right, row, heading = 58, CHART_WIDTH - 44, 20, 22
    scale = (right - left) / ticks[-1]
    parts, y = [], 8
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
            parts.append(label_text(high + 4, middle + FONT / 3, number(figure["median"])))
            y += row
    bottom = y + 4
    axis = [f'<path d="M{left} 8V{bottom}H{right}" stroke="#444" fill="none"/>']
    for tick in ticks:
        x = left + tick * scale
        axis.append(f'<path d="M{x:.1f} {bottom}v4" stroke="#444"/>')
        axis.append(f'<path d="M{x:.1f} 8V{bottom}" stroke="#ddd" stroke-width="0.6"/>')
        axis.append(label_text(x, bottom + 6 + FONT, f"{tick:g}", "middle"))
    axis.append(label_text((left + right) / 2, bottom + 10 + 2 * FONT, "frames per second", "middle"))
    height = bottom + 16 + 2 * FONT
    return svg(CHART_WIDTH, round(height), "frames per second by run, library and source",
               "".join(axis + parts))


def curve_chart(runs, library):
    """The frame-time percentiles of one library, a line a run and source;
    the percentiles evenly apart, the times on a log scale."""
    lines = [(index, curve) for index, run in enumerate(runs) for source in SOURCES
             for curve in run.curves if (curve["source"], curve["library"]) == (source, library)]
    if not lines:
        return None
    shares = sorted({p for _, curve in lines for p, _ in curve["points"]})
    times = [ms for _, curve in lines for _, ms in curve["points"]]
    ticks = log_ticks(min(times), max(times))
    legend_rows = math.ceil(len(lines) / 2)
    left, right, top, bottom = 52, CHART_WIDTH - 22, 14, 214
    height = bottom + 14 + 2 * FONT + 8 + legend_rows * (FONT + 8)

    def x_of(share):
        return left + (right - left) * (shares.index(share) / max(1, len(shares) - 1))

    def y_of(ms):
        span = math.log10(ticks[-1]) - math.log10(ticks[0])
        return bottom - (bottom - top) * (math.log10(ms) - math.log10(ticks[0])) / (span or 1)

    parts = [f'<path d="M{left} {top}V{bottom}H{right}" stroke="#444" fill="none"/>']
    for tick in ticks:
        parts.append(f'<path d="M{left} {y_of(tick):.1f}H{right}" stroke="#ddd" stroke-width="0.6"/>')
        parts.append(label_text(left - 5, y_of(tick) + FONT / 3, f"{tick:g}", "end"))
    for share in shares:
        parts.append(f'<path d="M{x_of(share):.1f} {bottom}v4" stroke="#444"/>')
        parts.append(label_text(x_of(share), bottom + 6 + FONT, f"{share:g}", "middle"))
    parts.append(label_text((left + right) / 2, bottom + 10 + 2 * FONT, "percentile of frames", "middle"))
    parts.append(label_text(12, (top + bottom) / 2, "frame time (ms)", "middle",
                            f' transform="rotate(-90 12 {(top + bottom) / 2:.1f})"'))
    legend_top = bottom + 18 + 2 * FONT
    for number_of_line, (index, curve) in enumerate(lines):
        colour, dash = COLOURS[curve["source"], library], DASHES[index % len(DASHES)]
        dashes = f' stroke-dasharray="{dash}"' if dash else ""
        points = " ".join(f"{x_of(p):.1f},{y_of(ms):.1f}" for p, ms in curve["points"])
        parts.append(f'<polyline class="curve" data-run="{index}" data-source="{text(curve["source"])}" '
                     f'data-library="{text(library)}" points="{points}" fill="none" stroke="{colour}" '
                     f'stroke-width="2.2"{dashes}/>')
        x = 8 + (number_of_line % 2) * (CHART_WIDTH / 2)
        y = legend_top + (number_of_line // 2) * (FONT + 8)
        parts.append(f'<path d="M{x:.1f} {y:.1f}h28" stroke="{colour}" stroke-width="2.2"{dashes}/>')
        parts.append(label_text(x + 34, y + FONT / 3, f"run {index + 1}, {curve['source']}"))
    return svg(CHART_WIDTH, round(height), f"frame-time percentiles of {library}", "".join(parts))


def charts(runs):
    parts = ['<h2>Charts</h2><figure class="chart" id="rate-chart">', rate_chart(runs),
             "<figcaption>Frames per second over 1-second intervals: the bar at the median, the whisker from the "
             "lowest to the highest.</figcaption></figure>"]
    drawn = False
    for library in LIBRARIES:
        chart = curve_chart(runs, library)
        if chart:
            drawn = True
            parts += [f'<figure class="chart" id="curves-{text(library)}">', chart,
                      f"<figcaption>{text(library)}: frame time at each percentile of all frames, a line a run "
                      "and source.</figcaption></figure>"]
    if not drawn:
        parts.append("<p>No run has frame-time curves to draw.</p>")
    return "".join(parts)


# --- the page ---------------------------------------------------------------

def page(runs, problems):
    differences = against_the_first(runs)
    notes = problems + [f"{run.path}: {note}" for run in runs for note in run.notes]
    parts = [f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
             f'<meta name="viewport" content="width=device-width, initial-scale=1">'
             f"<title>{text(TITLE)}</title><style>{STYLE}</style></head><body><h1>{text(TITLE)}</h1>"]
    if notes:
        parts.append('<ul class="problems" id="problems">'
                     + "".join(f"<li>{text(note)}</li>" for note in notes) + "</ul>")
    if not runs:
        parts.append("<p>None of the files given is a results file of tools/compare: nothing to show.</p>")
    else:
        parts.append(f"<p>{len(runs)} run{'s' if len(runs) != 1 else ''}. Each figure: the median, and below it "
                     "the lowest and highest value."
                     + (" Each run after the first: its median over run 1's, and whether it differs by the "
                        "values of their rounds (Mann-Whitney test)." if len(runs) > 1 else "") + "</p>")
        parts.append(table(runs, differences))
        parts.append(charts(runs))
    parts.append("</body></html>\n")
    return "".join(parts)


def write_report(paths, out, rate_chart_file=None):
    """Writes the page of the results files at paths to out, each problem
    also to stderr, and its frames-per-second chart on its own to
    rate_chart_file if given (for pages that cannot hold the whole report,
    such as a README). 0 when every file was used, 1 when some were not, 2
    when none was."""
    runs, problems = load_runs(paths)
    if runs and rate_chart_file:
        with open(rate_chart_file, "w", encoding="utf-8") as chart:
            chart.write(rate_chart(runs) + "\n")
    content = page(runs, problems)
    for line in problems + [f"{run.path}: {note}" for run in runs for note in run.notes]:
        print(f"report: {line}", file=sys.stderr)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8") as page_file:
        page_file.write(content)
    return 2 if not runs else (1 if problems else 0)
