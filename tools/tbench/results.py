"""What tools/compare writes and prints: the CSV tables, the results file
(results.json) that sets one machine beside another, the two charts, the
report, and the figures of this session against an older results file."""

import csv
import json
import math
import os
import subprocess
import sys
from numbers import Real

from .analysis import LIBRARY_FIELDS, compare_figures, describe_libraries
from .registry import COLOURS, FIGURES, LIBRARIES, SOURCES, figure_label, figure_of_key, order_of

RESULTS_FORMAT = "tilebench-compare-results 2"
# Format 1 had no values round by round, no curves, and targets without
# intervals; it is still read.
READABLE_FORMATS = ("tilebench-compare-results 1", RESULTS_FORMAT)


def is_number(value):
    """A real, finite number, as a figure's values must be (JSON's true and
    false are no numbers here)."""
    return isinstance(value, Real) and not isinstance(value, bool) and math.isfinite(value)


def write_csv(path, fields, rows):
    with open(path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=fields, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)


def format_value(value):
    return f"{value:.0f}" if abs(value) >= 100 else f"{value:.2f}"


def write_tables(out, rows, frames, checks, figures, ratios, targets):
    write_csv(os.path.join(out, "intervals.csv"),
              ["round", "source", "library", "interval", "frames", "fps", *LIBRARY_FIELDS], rows)
    write_csv(os.path.join(out, "statusline.csv"), ["round", "frame", "seconds", "shown", "counted", "ok"],
              [dict(check, seconds=f"{check['seconds']:.3f}") for check in checks])
    write_csv(os.path.join(out, "frametimes.csv"), ["round", "source", "library", "seconds", "ms"],
              [{"round": round_number, "source": source, "library": library, "seconds": f"{seconds:.6f}",
                "ms": f"{ms:.4f}"}
               for (source, library), by_round in frames.items()
               for round_number, times in sorted(by_round.items()) for seconds, ms in times])
    # The rows and columns of earlier versions first, as they were.
    summary = [{"row": "fps", "name": f"{figure['source']} {figure['library']}", "median": f"{figure['median']:g}",
                "min": figure["min"], "max": figure["max"], "intervals": figure["count"], "met": "",
                "unit": "fps", "count": figure["count"], **figure["libraries"]}
               for figure in figures if figure["key"].startswith("fps/")]
    summary += [{"row": "figure", "name": figure["key"], "median": f"{figure['median']:g}", "min": f"{figure['min']:g}",
                 "max": f"{figure['max']:g}", "unit": figure["unit"], "count": figure["count"]}
                for figure in figures if not figure["key"].startswith("fps/")]
    summary += [{"row": "ratio", "name": name, "median": f"{value:.4f}"} for name, value in ratios.items()]
    summary += [{"row": "target", "name": target["name"], "median": target["value"],
                 "met": {"met": "yes", "missed": "no"}.get(target["verdict"], target["verdict"])}
                for target in targets]
    write_csv(os.path.join(out, "summary.csv"),
              ["row", "name", "median", "min", "max", "intervals", "met", *LIBRARY_FIELDS, "unit", "count"], summary)


def write_results(path, measured, figures, curves, ratios, targets):
    results = {"format": RESULTS_FORMAT, "measured": measured, "figures": figures, "curves": curves,
               "ratios": ratios, "targets": targets}
    with open(path, "w") as out:
        json.dump(results, out, indent=1)
        out.write("\n")


def read_results(path):
    """The results file at path; ValueError naming the file and what is
    wrong with it when it is not one tools/compare wrote."""
    try:
        with open(path, encoding="utf-8") as results:
            loaded = json.load(results)
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not a results file: not text") from None
    except json.JSONDecodeError as failure:
        raise ValueError(f"{path}: not a results file: not JSON ({failure})") from None
    if not isinstance(loaded, dict) or loaded.get("format") not in READABLE_FORMATS:
        raise ValueError(f"{path}: not a results file of tools/compare (no \"format\": \"{RESULTS_FORMAT}\")")
    if not isinstance(loaded.get("measured"), dict) or not isinstance(loaded.get("figures"), list):
        raise ValueError(f"{path}: a results file without its \"measured\" or \"figures\"")
    for figure in loaded["figures"]:
        if not isinstance(figure, dict) or not {"key", "median", "min", "max"} <= set(figure) \
                or figure_of_key(str(figure["key"])) is None:
            raise ValueError(f"{path}: a figure this version does not know: {json.dumps(figure)[:80]}")
        rounds = figure.get("rounds", [])
        values = [figure["median"], figure["min"], figure["max"], *(rounds if isinstance(rounds, list) else [None])]
        if not all(is_number(value) for value in values):
            raise ValueError(f"{path}: figure {figure['key']} has a value that is not a finite number")
    return loaded


# --- charts -----------------------------------------------------------------

def gnuplot_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def draw_svg(chart, width, title, plot):
    """chart drawn by gnuplot's plot commands; None if gnuplot failed."""
    script = (f"set terminal svg size {width},500 dynamic background rgb 'white'\n"
              f"set output '{chart}'\nset title {gnuplot_string(title)}\n{plot}")
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True, capture_output=True, timeout=120)
        return chart
    except (OSError, subprocess.SubprocessError) as failure:
        print(f"no chart: gnuplot failed ({failure})", file=sys.stderr)
        return None


def draw_rate_chart(out, figures, libraries):
    by_key = {figure["key"]: figure for figure in figures}
    data = os.path.join(out, "chart.dat")
    with open(data, "w") as table:
        for x, (source, library) in enumerate((source, library) for library in LIBRARIES for source in SOURCES):
            figure = by_key.get(f"fps/{source}/{library}")
            if figure:
                colour = int(COLOURS[source, library][1:], 16)
                table.write(f'{x} "{library} {source}" {figure["median"]} {figure["min"]} {figure["max"]} '
                            f'{colour}\n')
    title = ("tilebench frames per second: median, min-max over 1-second intervals\n"
             f"{describe_libraries(libraries)}")
    return draw_svg(os.path.join(out, "compare.svg"), 800, title, f"""
set ylabel 'frames per second'
set yrange [0:*]
set xrange [-0.6:{len(COLOURS) - 0.4}]
set style fill solid 0.7 border -1
set boxwidth 0.6
set key off
set grid ytics
plot '{data}' using 1:3:6:xtic(2) with boxes lc rgb variable, \\
     '' using 1:3:4:5 with yerrorbars lc rgb 'black' pt 0, \\
     '' using 1:5:(sprintf('%.0f', $3)) with labels offset 0,1
""")


def draw_frame_time_chart(out, frames, libraries, chosen_round=1):
    """Every frame's time over the measured part of one round, a line per
    library and source."""
    plots = []
    for (source, library), colour in COLOURS.items():
        times = frames.get((source, library), {}).get(chosen_round)
        if not times:
            continue
        data = os.path.join(out, f"frametimes-{library}-{source.replace(' ', '-')}.dat")
        with open(data, "w") as table:
            table.writelines(f"{seconds:.6f} {ms:.4f}\n" for seconds, ms in times)
        plots.append(f"'{data}' using 1:2 with lines lw 1 lc rgb '{colour}' title '{library} {source}'")
    if not plots:
        return None
    title = (f"tilebench frame times, round {chosen_round}, after each run's first second\n"
             f"{describe_libraries(libraries)}")
    return draw_svg(os.path.join(out, "frametimes.svg"), 900, title, f"""
set xlabel 'seconds into the run'
set ylabel 'frame time (ms), log scale'
set logscale y
set grid xtics ytics
set key outside right top
plot {', '.join(plots)}
""")


# --- the console ------------------------------------------------------------

def report(figures, ratios, targets):
    by_key = {figure["key"]: figure for figure in figures}
    columns = [figure for figure in FIGURES if figure.kind != "timing"]
    print()
    print("frames per second over 1-second intervals; frame times of every frame; the first second of each run "
          "dropped")
    widths = [max(len(figure.label) + 2, 8) for figure in columns[1:]]
    print(f"{'':20}{'fps median':>11}{'min':>6}{'max':>6}"
          + "".join(f"{figure.label:>{width}}" for figure, width in zip(columns[1:], widths))
          + f"{'frames':>8}   libraries")
    for source in SOURCES:
        for library in LIBRARIES:
            fps = by_key.get(f"fps/{source}/{library}")
            if fps is None:
                continue
            frame = [by_key.get(figure.key(source, library)) for figure in columns[1:]]
            line = f"{library + ' ' + source:20}{fps['median']:>11g}{fps['min']:>6}{fps['max']:>6}"
            if all(frame):
                line += "".join(f"{format_value(value['median']):>{width}}" for width, value in zip(widths, frame))
                line += f"{frame[0]['count']:>8}"
            print(f"{line}   {describe_libraries(fps['libraries'])}")
    timings = sorted((figure for figure in figures if figure_of_key(figure["key"]).kind == "timing"),
                     key=lambda figure: order_of(figure["key"]))
    if timings:
        print()
        print(f"{'start-up: start to first frame; switch: Space released to first frame':72}"
              f"{'median':>8}{'min':>8}{'max':>8}{'rounds':>8}")
        for figure in timings:
            print(f"{figure_label(figure['key']) + ' (ms)':72}{figure['median']:>8.0f}{figure['min']:>8.0f}"
                  f"{figure['max']:>8.0f}{figure['count']:>8}")
    # What the program adds to the library's own start, in a start-up or a switch.
    for figure in timings:
        bare = f"startup_ms/bare loop/{figure['library']}"
        if figure["source"] == "program" and bare in by_key:
            name = f"{figure_label(figure['key'])} minus bare loop {figure['library']} start-up"
            print(f"{name + ' (ms)':72}{figure['median'] - by_key[bare]['median']:>+8.0f}")
    print()
    for name, value in ratios.items():
        print(f"{name:28} {value:.3f}")
    print()
    for target in targets:
        shown = {"met": "met", "missed": "MISSED"}.get(target["verdict"], target["verdict"])
        print(f"[{shown:>11}] {target['name']}: {target['value']}"
              + (f"; {target['reason']}" if target.get("reason") and target["verdict"] != "met" else ""))


def report_against(figures, older, older_path):
    print()
    measured = older["measured"]
    print(f"against {older_path}: {measured.get('date', '?')}, commit {measured.get('commit', '?')[:12]}, "
          f"{measured.get('cpu_model', '?')}, {measured.get('x_server', '?')}")
    print(f"{'':52}{'this':>9}{'older':>9}{'ratio':>8}")
    for figure, old, difference in compare_figures(figures, older["figures"]):
        label = figure_label(figure["key"])
        if old is None:
            print(f"{label:52}{format_value(figure['median']):>9}{'-':>9}{'-':>8}  not in the older run")
            continue
        shown_ratio = f"{difference.ratio:.3f}" if difference.ratio is not None else "-"
        print(f"{label:52}{format_value(figure['median']):>9}{format_value(old['median']):>9}"
              f"{shown_ratio:>8}  {difference.reason}")
