"""What tools/compare writes and prints: the CSV tables, the results file
(results.json) that sets one machine beside another, the two charts, the
report, and the figures of this session against an older results file."""

import csv
import json
import os
import subprocess
import sys

from compare_analysis import LIBRARY_FIELDS, compare_figures, describe_libraries

RESULTS_FORMAT = "tilebench-compare-results 1"
COLOURS = {("program", "SFML"): "#4477AA", ("bare loop", "SFML"): "#88BBEE",
           ("program", "SDL"): "#CC6677", ("bare loop", "SDL"): "#EEAABB"}


def write_csv(path, fields, rows):
    with open(path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=fields, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)


def figure_label(figure):
    if figure["key"].startswith("switch_ms/"):
        other = "SFML" if figure["library"] == "SDL" else "SDL"
        return f"switch {other} -> {figure['library']}"
    return f"{figure['what'].split(':')[0]}, {figure['library']} {figure['source']}"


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
    summary += [{"row": "target", "name": name, "median": value, "met": "yes" if met else "no"}
                for name, value, met in targets]
    write_csv(os.path.join(out, "summary.csv"),
              ["row", "name", "median", "min", "max", "intervals", "met", *LIBRARY_FIELDS, "unit", "count"], summary)


def write_results(path, measured, figures, ratios, targets):
    results = {"format": RESULTS_FORMAT, "measured": measured, "figures": figures,
               "ratios": ratios, "targets": [{"name": name, "value": value, "met": met}
                                             for name, value, met in targets]}
    with open(path, "w") as out:
        json.dump(results, out, indent=1)
        out.write("\n")


def read_results(path):
    with open(path) as results:
        loaded = json.load(results)
    if loaded.get("format") != RESULTS_FORMAT:
        raise ValueError(f"{path}: not a results file of tools/compare ({RESULTS_FORMAT})")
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
        for x, (source, library) in enumerate(COLOURS):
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
set xrange [-0.6:3.6]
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
    print()
    print("frames per second over 1-second intervals; frame times of every frame; the first second of each run "
          "dropped")
    print(f"{'':20}{'fps median':>11}{'min':>6}{'max':>6}{'frame ms median':>17}{'p95':>7}{'p99':>7}"
          f"{'1% low fps':>12}{'frames':>8}   libraries")
    for source in ("program", "bare loop"):
        for library in ("SFML", "SDL"):
            fps = by_key.get(f"fps/{source}/{library}")
            if fps is None:
                continue
            frame = {key: by_key.get(f"{key}/{source}/{library}")
                     for key in ("frame_ms_median", "frame_ms_p95", "frame_ms_p99", "low_1pct_fps")}
            line = f"{library + ' ' + source:20}{fps['median']:>11g}{fps['min']:>6}{fps['max']:>6}"
            if all(frame.values()):
                line += (f"{frame['frame_ms_median']['median']:>17.2f}{frame['frame_ms_p95']['median']:>7.2f}"
                         f"{frame['frame_ms_p99']['median']:>7.2f}{frame['low_1pct_fps']['median']:>12.0f}"
                         f"{frame['frame_ms_median']['count']:>8}")
            print(f"{line}   {describe_libraries(fps['libraries'])}")
    timings = [figure for figure in figures if figure["key"].startswith(("startup_ms/", "switch_ms/"))]
    if timings:
        print()
        print(f"{'start-up: start to first frame; switch: Space released to first frame':72}"
              f"{'median':>8}{'min':>8}{'max':>8}{'rounds':>8}")
        for figure in timings:
            print(f"{figure_label(figure) + ' (ms)':72}{figure['median']:>8.0f}{figure['min']:>8.0f}"
                  f"{figure['max']:>8.0f}{figure['count']:>8}")
    added = [("start-up: program minus bare loop SFML", "startup_ms/program/SFML", "startup_ms/bare loop/SFML"),
             ("switch to SDL minus bare loop SDL start-up", "switch_ms/program/SDL", "startup_ms/bare loop/SDL"),
             ("switch to SFML minus bare loop SFML start-up", "switch_ms/program/SFML", "startup_ms/bare loop/SFML")]
    for name, program, bare in added:
        if program in by_key and bare in by_key:
            print(f"{name + ' (ms)':72}{by_key[program]['median'] - by_key[bare]['median']:>+8.0f}")
    print()
    for name, value in ratios.items():
        print(f"{name:28} {value:.3f}")
    print()
    for name, value, met in targets:
        print(f"[{'met' if met else 'MISSED':>6}] {name}: {value}")


def report_against(figures, older, older_path):
    print()
    measured = older["measured"]
    print(f"against {older_path}: {measured.get('date', '?')}, commit {measured.get('commit', '?')[:12]}, "
          f"{measured.get('cpu_model', '?')}, {measured.get('x_server', '?')}")
    print(f"{'':52}{'this':>9}{'older':>9}{'ratio':>8}")
    for figure, old, ratio, apart in compare_figures(figures, older["figures"]):
        if old is None:
            print(f"{figure_label(figure):52}{format_value(figure['median']):>9}{'-':>9}{'-':>8}  not in the older run")
            continue
        if ratio is None:
            verdict = "  older median is 0"
        elif apart:
            improved = (ratio > 1) == (figure["better"] == "higher")
            verdict = f"  outside the noise of both runs: {'better' if improved else 'worse'}"
        else:
            verdict = "  within the noise (min-max ranges overlap)"
        shown_ratio = f"{ratio:.3f}" if ratio is not None else "-"
        print(f"{figure_label(figure):52}{format_value(figure['median']):>9}{format_value(old['median']):>9}"
              f"{shown_ratio:>8}{verdict}")
