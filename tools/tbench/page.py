"""The report page of tools/compare.py: one self-contained HTML file (the
template page.html beside this module) that sets any number of results
files side by side. It leads, run by run, with the answer: which library
drew the scene faster and by how much, and whether the program reached its
bare loop by wall clock and by instructions counted; then the frames per
second of all runs as a chart, the machines, a column a run of every figure
of the registry with its spread, each run after the first judged against
the first, what more rounds would tell, and the other charts. No script, no
file or font from elsewhere: it reads the same from disk, on a phone or a
wide screen."""

import html
import os
import string
import sys
from dataclasses import dataclass, field

from . import charts
from .analysis import INTERLEAVED, TWO_SESSIONS, compare_figures
from .registry import (COLOURS, LIBRARIES, RATIO_TARGET, SOURCES, every_key, figure_label, figure_of_key,
                       ratio_names, shown_value)
from .results import is_number, read_results
from .stats import MOST_ROUNDS_WORTH_NAMING, fewest_rounds_for_any_verdict, ratio_of_medians, rounds_to_show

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
    ("instructions counted", lambda m: exact_count(m.get("exact"))),
)
# What the verdicts of a run against run 1 set side by side: rounds of
# separate sessions, whose speed may drift apart between them.


def text(value):
    return html.escape(str(value), quote=True)


def exact_count(exact):
    if not isinstance(exact, dict):
        return "not counted (run with --exact)"
    runs = f"{exact['runs']} runs" if "runs" in exact else "runs"
    frames = f" of {exact['frames']} frames" if "frames" in exact else ""
    start = f" from present {exact['from_present']}" if "from_present" in exact else ""
    took = f", {exact['seconds']:.0f} s" if is_number(exact.get("seconds")) else ""
    return f"{exact.get('tool', 'under valgrind')}: {runs}{frames}{start}{took}"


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
        # Instructions are counted only with --exact: no run lacks them that never counted them.
        counted = any(figure_of_key(key).kind == "exact" for key in present)
        for figure, source, library, key in every_key():
            if key not in present and (counted or figure.kind != "exact"):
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


# --- the lead: what a reader came for ----------------------------------------

def faster_library(index, run):
    """Which library drew the scene faster in the program, and by how much:
    a ratio of the medians of the rounds' frames per second, with its 95%
    bootstrap interval when there are rounds enough."""
    first, second = LIBRARIES
    figures = [run.figure(f"fps/program/{library}") for library in LIBRARIES]
    unknown = ('<p class="answer" data-faster="">Which library drew the scene faster: not known, the run lacks '
               "the program's frames per second on one of them.</p>")
    if None in figures:
        return unknown
    if all(figure["rounds"] for figure in figures):
        ratio = ratio_of_medians(figures[1]["rounds"], figures[0]["rounds"])
        value, low, high, why = ratio.value, ratio.low, ratio.high, ratio.reason
    else:
        value, low, high, why = (figures[1]["median"] / figures[0]["median"] if figures[0]["median"] else None,
                                 None, None, "no values of the rounds")
    if not value:
        return unknown
    faster, slower = (second, first) if value >= 1 else (first, second)
    if value < 1:
        value, low, high = 1 / value, (1 / high if high else None), (1 / low if low else None)
    attributes = (f'data-run="{index}" data-faster="{text(faster)}" data-slower="{text(slower)}" '
                  f'data-ratio="{value!r}"' + (f' data-low="{low!r}" data-high="{high!r}"' if low is not None else ""))
    if low is None:
        words = (f"{faster} drew the scene {value:.2f}\u00d7 as fast as {slower}, no 95% interval: {why}.")
    elif low <= 1:
        words = (f"Neither library drew the scene clearly faster: {faster} {value:.2f}\u00d7 as fast as {slower}, "
                 f"but the 95% interval {low:.2f}\u2013{high:.2f} holds 1.")
    else:
        words = (f"{faster} drew the scene {value:.2f}\u00d7 as fast as {slower} "
                 f"(95% interval {low:.2f}\u2013{high:.2f}).")
    return f'<p class="answer" {attributes}>{text(words)}</p>'


def target_words(target, interval):
    said = target["verdict"]
    # Counted runs agree to the fourth decimal; rounds of frames a second hardly to the second.
    digits = 4 if interval == "runs" else 3
    if is_number(target.get("ratio")):
        said += f": {target['ratio']:.{digits}f}"
        if is_number(target.get("low")) and is_number(target.get("high")):
            said += f" ({interval} {target['low']:.{digits}f}\u2013{target['high']:.{digits}f})"
    return text(said)


def bare_loop_line(index, run, how, key_of, interval, absent):
    """One way of telling whether the program reached its bare loop: each
    library's target verdict, or absent when the run has none of them."""
    targets = [(library, target_of(run, key_of(library))) for library in LIBRARIES]
    if all(target is None for _, target in targets):
        said = f'<span class="target-missing">{text(absent)}</span>'
    else:
        said = "".join(
            f'<span class="lead-target" data-run="{index}" data-key="{text(key_of(library))}" '
            f'data-verdict="{text(target["verdict"])}">{text(library)} {target_words(target, interval)}</span>'
            if target is not None else f'<span class="lead-target missing">{text(library)} not measured</span>'
            for library, target in targets)
    return f'<li data-how="{text(how)}"><b>{text(how)}</b>: {said}</li>'


def run_lead(index, run):
    system = run.measured.get("os") or "an unknown system"
    return (f'<section class="lead" data-run="{index}"><h2>Run {index + 1}: {text(system)} '
            f'<span class="note">({text(os.path.basename(run.path))})</span></h2>'
            + faster_library(index, run)
            + f'<p>Did the program draw as fast as a bare loop of its calls (at least {RATIO_TARGET} of it)?</p>'
            + '<ul class="bare-loop">'
            + bare_loop_line(index, run, "by wall clock", lambda library: f"program/bare loop/{library}",
                             "95% interval", "not measured")
            + bare_loop_line(index, run, "exactly, by instructions counted",
                             lambda library: f"program/bare loop instructions/{library}", "runs",
                             "not counted (run with --exact)")
            + "</ul></section>")


# --- the table --------------------------------------------------------------

def verdict_words(difference):
    if difference.p is None:
        return difference.verdict
    return difference.verdict + (", p < 0.001" if difference.p < 0.001 else f", p = {difference.p:.2g}")


def comparison_of(runs, index):
    """How run index's verdicts against the first came about: against the
    baseline it was measured beside, round by round, in its own session
    (compare --baseline writes that baseline's file as the first), or
    against another session."""
    baseline = runs[index].measured.get("baseline")
    if index > 0 and isinstance(baseline, dict) and isinstance(baseline.get("file"), str):
        own = os.path.join(os.path.dirname(runs[index].path), baseline["file"])
        if os.path.realpath(own) == os.path.realpath(runs[0].path):
            return INTERLEAVED
    return TWO_SESSIONS


def figure_cell(index, key, run, judged, comparison=TWO_SESSIONS):
    figure, unit = run.figure(key), figure_of_key(key).unit
    attributes = f'data-run="{index}" data-key="{text(key)}"'
    if figure is None:
        return f'<td {attributes} class="missing" title="not in this results file">&ndash;</td>'
    if figure_of_key(key).kind == "exact" and figure["median"]:
        # Counted runs agree to far less than shown_value's digits show.
        spread = f'counted runs {(figure["max"] - figure["min"]) / figure["median"]:.3%} apart'
    else:
        spread = f'{shown_value(figure["min"])}&ndash;{shown_value(figure["max"])}'
    cell = (f'<span class="value">{shown_value(figure["median"])}</span> <span class="unit">{text(unit)}</span>'
            f'<span class="spread">{spread}</span>')
    if index > 0 and judged is not None:
        difference = judged.get(key)
        if difference is None:
            cell += '<span class="verdict note">not in run 1</span>'
        else:
            ratio = f"&times;{difference.ratio:.3f} " if difference.ratio is not None else ""
            cell += (f'<span class="verdict" data-verdict="{text(difference.verdict)}" '
                     f'data-comparison="{comparison}" title="{text(difference.reason)}">{ratio}'
                     f'{text(verdict_words(difference))}</span>')
    return f"<td {attributes}>{cell}</td>"


def target_of(run, key):
    return next((target for target in run.results["targets"] if target.get("key") == key), None)


def target_cell(target):
    if str(target.get("key", "")).startswith("program/bare loop instructions/") and is_number(target.get("low")) \
            and is_number(target.get("high")):
        interval = f"counted runs {target['low']:.4f} to {target['high']:.4f}"
    elif is_number(target.get("low")) and is_number(target.get("high")):
        interval = f"95% interval {target['low']:.3f} to {target['high']:.3f}"
    else:
        interval = "no 95% interval"
    return (f'<span class="interval">{text(interval)}</span>'
            f'<span class="target" data-verdict="{text(target["verdict"])}">{text(target["name"])}: '
            f'{text(target["verdict"])}</span>')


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
    # Targets that are no ratio's (the status line's, the instructions'), a row a name.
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


def run_columns(runs, against=False):
    return "".join(f'<th scope="col" data-run="{index}">run {index + 1}'
                   + (f'<span class="note">against run 1: {comparison_of(runs, index)}</span>'
                      if against and index > 0 else "")
                   + "</th>" for index in range(len(runs)))


def machines(runs):
    rows = [f'<tr><th scope="row">results file</th>'
            + "".join(f'<td data-run="{index}" data-fact="results file">{text(run.path)}</td>'
                      for index, run in enumerate(runs)) + "</tr>"]
    for label, read in FACTS:
        cells = []
        for index, run in enumerate(runs):
            value = read(run.measured)
            cells.append(f'<td data-run="{index}" data-fact="{text(label)}">'
                         + (text(value) if value not in (None, "") else '<span class="missing">unknown</span>')
                         + "</td>")
        rows.append(f'<tr><th scope="row">{text(label)}</th>{"".join(cells)}</tr>')
    return (f'<div class="table-box"><table id="machines"><thead><tr><th scope="row">measured on</th>'
            f'{run_columns(runs)}</tr></thead><tbody>{"".join(rows)}</tbody></table></div>')


def table(runs, differences):
    body = []
    for source in SOURCES:
        for library in LIBRARIES:
            rows = []
            for figure, figure_source, figure_library, key in every_key():
                if (figure_source, figure_library) != (source, library) or not any(run.figure(key) for run in runs):
                    continue
                cells = "".join(figure_cell(index, key, run, differences[index], comparison_of(runs, index))
                                for index, run in enumerate(runs))
                label = figure_label(key).removesuffix(f", {library} {source}")
                rows.append(f'<tr><th scope="row">{text(label)}</th>{cells}</tr>')
            if rows:
                body.append(f'<tbody class="section"><tr><th colspan="{len(runs) + 1}">{text(library)} '
                            f'{text(source)}</th></tr>{"".join(rows)}</tbody>')
    body.append(f'<tbody class="section"><tr><th colspan="{len(runs) + 1}">ratios of medians and targets</th></tr>'
                + "".join(ratio_rows(runs)) + "</tbody>")
    return (f'<div class="table-box"><table id="figures"><thead><tr><th scope="row">figure</th>'
            f'{run_columns(runs, against=True)}</tr></thead>{"".join(body)}</table></div>')


def more_rounds(runs, differences):
    """What more rounds would tell, in one list: for each verdict that
    cannot tell, about how many rounds each run would need to tell a
    difference the size seen, or that the runs have too few for the test
    at all; and the targets' own reasons when they cannot tell."""
    items = []
    for index, (run, judged) in enumerate(zip(runs, differences)):
        if index == 0 or not judged:
            continue
        too_few, too_small, estimates = set(), 0, []
        for key, difference in judged.items():
            if difference is None or difference.verdict != "cannot tell":
                continue
            this, other = run.figure(key)["rounds"], runs[0].figure(key)["rounds"]
            if difference.p is None:
                too_few.add((len(this), len(other)))
                continue
            needed = rounds_to_show(this, other)
            if needed is None or needed > MOST_ROUNDS_WORTH_NAMING:
                too_small += 1
            else:
                estimates.append((needed, key, difference))
        for this, other in sorted(too_few):
            said = ("no values of the rounds to test" if not this or not other else
                    f"{this} and {other} rounds are too few for the test, which needs at least "
                    f"{fewest_rounds_for_any_verdict()} in each")
            items.append(f'<li data-run="{index}">run {index + 1} against run 1: {text(said)}</li>')
        if estimates:
            estimates.sort(key=lambda estimate: estimate[0])
            each = "".join(f'<li data-run="{index}" data-key="{text(key)}" data-rounds="{needed}">'
                           f'{text(figure_label(key))} ({text(verdict_words(difference))}): about {needed}</li>'
                           for needed, key, difference in estimates)
            # The fewest first in a line; every estimate folded away below it.
            fewest, most = estimates[0][0], estimates[-1][0]
            items.append(f'<li>run {index + 1} against run 1: {len(estimates)} difference'
                         f'{"s" if len(estimates) != 1 else ""} would take about {fewest}'
                         f'{f" to {most}" if most != fewest else ""} rounds each to tell, the fewest for '
                         f'{text(figure_label(estimates[0][1]))}<details><summary>rounds each, figure by figure'
                         f'</summary><ul>{each}</ul></details></li>')
        if too_small:
            items.append(f'<li data-run="{index}">run {index + 1} against run 1: {too_small} more '
                         f'difference{"s" if too_small != 1 else ""} too small to tell in '
                         f'{MOST_ROUNDS_WORTH_NAMING} rounds</li>')
    for index, run in enumerate(runs):
        for target in run.results["targets"]:
            if target["verdict"] == "cannot tell" and target.get("reason"):
                items.append(f'<li data-run="{index}" data-target="{text(target["name"])}">run {index + 1}, '
                             f'{text(target["name"])}: {text(target["reason"])}</li>')
    if not items:
        return ""
    return '<h2>What more rounds would tell</h2><ul id="more-rounds">' + "".join(items) + "</ul>"


# --- the charts and the page -------------------------------------------------

def rate_chart(runs):
    return charts.rate_chart([{figure["key"]: figure for figure in run.figures} for run in runs])


def rate_figure(runs):
    rates = rate_chart(runs)
    return ('<figure class="chart" id="rate-chart">'
            + (rates or "<p>No run has frames per second to draw.</p>")
            + "<figcaption>Frames per second over 1-second intervals, every run: the bar at the median, the "
              "whisker from the lowest to the highest.</figcaption></figure>")


def chart_group(heading, drawn, nothing):
    """A heading over its charts, each (id, SVG or None, caption), or
    over nothing's sentence when no chart is drawn."""
    figures = "".join(f'<figure class="chart" id="{text(name)}">{chart}<figcaption>{text(caption)}</figcaption>'
                      "</figure>" for name, chart, caption in drawn if chart)
    return f"<h2>{text(heading)}</h2>" + (figures or f"<p>{text(nothing)}</p>")


def charts_section(runs):
    return (chart_group("Where a frame's instructions go",
                        [(f"instructions-{index}",
                          charts.instructions_chart({figure["key"]: figure for figure in run.figures}),
                          f"Run {index + 1}: instructions per frame counted under valgrind, split by the shared "
                          "objects that ran them.") for index, run in enumerate(runs)],
                        "No run counted instructions (tools/compare.py --exact).")
            + chart_group("Frame times",
                          [(f"curves-{library}", charts.percentile_chart([run.curves for run in runs], library),
                            f"{library}: frame time at each percentile of all frames, a line a run and source.")
                           for library in LIBRARIES],
                          "No run has frame-time curves to draw."))


def page(runs, problems):
    differences = against_the_first(runs)
    parts = [run_lead(index, run) for index, run in enumerate(runs)]
    if runs:
        parts.append(rate_figure(runs))
    notes = problems + [f"{run.path}: {note}" for run in runs for note in run.notes]
    if notes:
        parts.insert(0, '<ul class="problems" id="problems">'
                     + "".join(f"<li>{text(note)}</li>" for note in notes) + "</ul>")
    if not runs:
        parts.append("<p>None of the files given is a results file of tools/compare: nothing to show.</p>")
    else:
        parts.append("<h2>Machines</h2>" + machines(runs))
        parts.append("<h2>Every figure</h2><p>Each figure: the median, and below it the lowest and highest value."
                     + (" Each run after the first: its median over run 1's, and whether it differs by the "
                        "values of their rounds: better or worse by a Mann-Whitney test, no difference only where "
                        "two one-sided tests put it within 5%, otherwise cannot tell; counted instructions differ "
                        "beyond 0.5%. Each run's heading says whether it was measured in one session with run 1, "
                        "rounds interleaved, or in a session of its own, whose speed may drift apart from run 1's."
                        if len(runs) > 1 else "") + "</p>")
        parts.append(table(runs, differences))
        parts.append(more_rounds(runs, differences))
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
