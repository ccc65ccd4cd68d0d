"""The report page of tools/compare.py: one self-contained HTML file (the
template page.html beside this module) that sets any number of results
files side by side, a column a run, every figure of the registry with its
spread, each run after the first judged against the first, the
program/bare loop ratios and their targets, and the charts inline. No
script, no file or font from elsewhere: it reads the same from disk, on a
phone or a wide screen."""

import html
import os
import string
import sys
from dataclasses import dataclass, field

from . import charts
from .analysis import compare_figures
from .registry import COLOURS, LIBRARIES, SOURCES, every_key, figure_label, figure_of_key, ratio_names, shown_value
from .results import is_number, read_results

TITLE = "tilebench: SFML and SDL 1.2 compared"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.html")
# Longer than this is no frame time but a broken file.
LONGEST_FRAME_MS = 3_600_000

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


def text(value):
    return html.escape(str(value), quote=True)


def short_commit(commit):
    if not commit:
        return None
    head, _, rest = str(commit).partition(" ")
    return f"{head[:12]} {rest}".strip()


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
        notes = []
        try:
            results = read_results(path, notes)
        except OSError as failure:
            problems.append(f"{path}: cannot be read ({failure.strerror or failure})")
            continue
        except ValueError as failure:
            problems.append(str(failure))
            continue
        run = Run(path, results, notes)
        present = {figure["key"] for figure in run.figures}
        lacking = {}
        for figure, source, library, key in every_key():
            if key not in present:
                lacking.setdefault(figure.what.split(":")[0], []).append(f"{library} {source}")
        if lacking:
            run.notes.append("lacks " + "; ".join(f"{what} ({', '.join(where)})" for what, where in lacking.items()))
        run.curves, left_out = usable_curves(results)
        if left_out:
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
    cell = (f'<span class="value">{shown_value(figure["median"])}</span> <span class="unit">{text(unit)}</span>'
            f'<span class="spread">{shown_value(figure["min"])}&ndash;{shown_value(figure["max"])}</span>')
    if index > 0 and judged is not None:
        difference = judged.get(key)
        if difference is None:
            cell += '<span class="verdict note">not in run 1</span>'
        else:
            ratio = f"&times;{difference.ratio:.3f} " if difference.ratio is not None else ""
            cell += (f'<span class="verdict" data-verdict="{text(difference.verdict)}">{ratio}'
                     f'{text(difference.reason)}</span>')
    return f"<td {attributes}>{cell}</td>"


def target_of(run, key):
    return next((target for target in run.results["targets"] if target.get("key") == key), None)


def target_cell(target):
    verdict, reason = target["verdict"], str(target.get("reason", ""))
    if is_number(target.get("low")) and is_number(target.get("high")):
        interval = f"95% interval {target['low']:.3f} to {target['high']:.3f}"
    else:
        interval = "no 95% interval"
    shown = f'{verdict}: {reason.split(": ", 1)[-1]}' if reason and reason != verdict else verdict
    return (f'<span class="interval">{text(interval)}</span>'
            f'<span class="target" data-verdict="{text(verdict)}">{text(target["name"])}: '
            f'{text(shown)}</span>')


def ratio_rows(runs):
    rows, shown = [], set()
    for name, top, bottom in ratio_names():
        _, top_source, library = top.split("/")
        _, bottom_source, bottom_library = bottom.split("/")
        cells = []
        for index, run in enumerate(runs):
            value = run.results["ratios"].get(name)
            target = target_of(run, f"{top_source}/{bottom_source}/{library}") if library == bottom_library else None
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
        for target in run.results["targets"]:
            if id(target) not in shown:
                others.setdefault(target["name"], {})[index] = target
    for name, by_run in others.items():
        cells = []
        for index in range(len(runs)):
            target = by_run.get(index)
            cell = '<span class="missing">&ndash;</span>' if target is None else (
                f'<span class="value">{text(target.get("value", ""))}</span>'
                f'<span class="target" data-verdict="{text(target["verdict"])}">{text(target["verdict"])}</span>')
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


# --- the charts and the page -------------------------------------------------

def rate_chart(runs):
    return charts.rate_chart([{figure["key"]: figure for figure in run.figures} for run in runs])


def charts_section(runs):
    rates = rate_chart(runs)
    parts = ['<h2>Charts</h2><figure class="chart" id="rate-chart">',
             rates or "<p>No run has frames per second to draw.</p>",
             "<figcaption>Frames per second over 1-second intervals: the bar at the median, the whisker from the "
             "lowest to the highest.</figcaption></figure>"]
    drawn = False
    for library in LIBRARIES:
        chart = charts.percentile_chart([run.curves for run in runs], library)
        if chart:
            drawn = True
            parts += [f'<figure class="chart" id="curves-{text(library)}">', chart,
                      f"<figcaption>{text(library)}: frame time at each percentile of all frames, a line a run "
                      "and source.</figcaption></figure>"]
    if not drawn:
        parts.append("<p>No run has frame-time curves to draw.</p>")
    return "".join(parts)


def page(runs, problems):
    differences = against_the_first(runs)
    notes = problems + [f"{run.path}: {note}" for run in runs for note in run.notes]
    parts = []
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
        parts.append(charts_section(runs))
    with open(TEMPLATE, encoding="utf-8") as template:
        return string.Template(template.read()).substitute(title=text(TITLE), chart_max_width=charts.MAX_WIDTH,
                                                           content="".join(parts))


def write_report(paths, out, rate_chart_file=None):
    """Writes the page of the results files at paths to out, each problem
    also to stderr, and its frames-per-second chart on its own to
    rate_chart_file if given (for pages that cannot hold the whole report,
    such as a README). 0 when every file was used, 1 when some were not, 2
    when none was."""
    runs, problems = load_runs(paths)
    if rate_chart_file:
        charts.write_chart(rate_chart_file, rate_chart(runs))
    content = page(runs, problems)
    for line in problems + [f"{run.path}: {note}" for run in runs for note in run.notes]:
        print(f"report: {line}", file=sys.stderr)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8") as page_file:
        page_file.write(content)
    return 2 if not runs else (1 if problems else 0)
