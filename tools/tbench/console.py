"""What tools/compare.py prints: a line a measured run as it goes, then the
figures, ratios and targets of the session, this session against an older
results file, and what it was measured on."""

import os
import statistics

from .analysis import INTERLEAVED, TWO_SESSIONS, compare_figures
from .probe_log import describe_libraries
from .registry import (FIGURES, INSTRUCTION_GROUPS, LIBRARIES, SOURCES, figure_label, figure_of_key, order_of,
                       shown_value)


def milliseconds_text(milliseconds):
    return "unknown" if milliseconds is None else f"{shown_value(milliseconds)} ms"


def print_start(where, rounds, seconds, sdl_folder, sdl12_compat, warmup=0, baseline=None, slowdown=0):
    print(f"comparing on {where}: {rounds} rounds of {seconds:g} s per run "
          f"(program SFML+SDL, bare loop SFML, bare loop SDL)"
          + (f" after {warmup} warm-up round{'s' if warmup > 1 else ''}, not counted" if warmup else ""), flush=True)
    if baseline:
        print(f"each round also measures the baseline, {baseline}, its runs interleaved with this build's",
              flush=True)
    if slowdown:
        print(f"this build's program slowed by the probe: each frame {1 + slowdown:g} times as long "
              f"(calibration; the bare loops are not slowed)", flush=True)
    if sdl_folder:
        print(f"SDL 1.2 from sdl12-compat: LD_LIBRARY_PATH={sdl_folder}", flush=True)
    elif sdl12_compat:
        print("SDL 1.2 from sdl12-compat: the system's own", flush=True)


def print_run(round_number, rounds, source, library, presents, counts, times, notes, libraries):
    """One measured run: its presents, its whole 1-second intervals
    (counts), its frame times, and notes on its start-up or switch."""
    if counts:
        fps = [frames for _, frames in counts]
        slowest = max(ms for _, ms in times)
        summary = (f"median {shown_value(statistics.median(fps))} fps, min {min(fps)}, max {max(fps)}, "
                   f"slowest frame {shown_value(slowest)} ms")
    else:
        summary = "no whole interval"
    shown_round = f"round {round_number}/{rounds}" if round_number > 0 else "warm-up"
    print(f"{shown_round}  {source:9}  {library:4}  {presents:6} presents, "
          f"{len(counts)} intervals, {summary}{notes}  [{describe_libraries(libraries)}]", flush=True)


def print_exact_start(counting):
    print(f"\ncounting instructions under callgrind: presents {counting.from_present} to "
          f"{counting.from_present + counting.frames} of each library run, {counting.runs} runs of the program "
          f"and of each bare loop", flush=True)


def instructions_text(instructions):
    return f"{instructions / 1e6:.3f} M"


def print_counted(run_number, runs, source, library, frames):
    """One counted run of one library: its instructions a frame."""
    print(f"counted {run_number}/{runs}  {source:9}  {library:4}  {instructions_text(frames.per_frame)} "
          f"instructions a frame", flush=True)


def report_exact(figures, exact):
    """Instructions a frame, their spread over the counted runs, and where
    they went."""
    counted = [figure for figure in figures if figure_of_key(figure["key"]).kind == "exact"]
    if not counted:
        return
    print()
    print(f"instructions a frame, {exact['frames']} frames a run from present {exact['from_present']} "
          f"({exact['tool']}), spread of {exact['runs']} runs; then by shared object")
    print(f"{'':20}{'median':>12}{'spread':>9}" + "".join(f"{group:>{max(len(group), 9) + 2}}"
                                                         for group in INSTRUCTION_GROUPS))
    for figure in counted:
        spread = (figure["max"] - figure["min"]) / figure["median"]
        print(f"{figure['library'] + ' ' + figure['source']:20}{instructions_text(figure['median']):>12}"
              f"{spread:>9.4%}" + "".join(f"{figure['by_object'][group] / figure['median']:>{max(len(group), 9) + 2}.1%}"
                                          for group in INSTRUCTION_GROUPS))


def report(figures, ratios, targets, exact=None):
    by_key = {figure["key"]: figure for figure in figures}
    columns = [figure for figure in FIGURES if figure.kind in ("rate", "frames")]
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
            line = f"{library + ' ' + source:20}{shown_value(fps['median']):>11}{fps['min']:>6}{fps['max']:>6}"
            if all(frame):
                line += "".join(f"{shown_value(value['median']):>{width}}" for width, value in zip(widths, frame))
                line += f"{frame[0]['count']:>8}"
            print(f"{line}   {describe_libraries(fps['libraries'])}")
    timings = sorted((figure for figure in figures if figure_of_key(figure["key"]).kind == "timing"),
                     key=lambda figure: order_of(figure["key"]))
    if timings:
        print()
        print(f"{'start-up: start to first frame; switch: Space released to first frame':72}"
              f"{'median':>8}{'min':>8}{'max':>8}{'rounds':>8}")
        for figure in timings:
            print(f"{figure_label(figure['key']) + ' (ms)':72}" + "".join(
                f"{shown_value(figure[part]):>8}" for part in ("median", "min", "max")) + f"{figure['count']:>8}")
    # What the program adds to the library's own start, in a start-up or a switch.
    for figure in timings:
        bare = f"startup_ms/bare loop/{figure['library']}"
        if figure["source"] == "program" and bare in by_key:
            name = f"{figure_label(figure['key'])} minus bare loop {figure['library']} start-up"
            print(f"{name + ' (ms)':72}{figure['median'] - by_key[bare]['median']:>+8.0f}")
    if exact:
        report_exact(figures, exact)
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
    print(f"against {older_path} ({TWO_SESSIONS}): {measured.get('date', '?')}, commit "
          f"{measured.get('commit', '?')[:12]}, {measured.get('cpu_model', '?')}, {measured.get('x_server', '?')}")
    print_differences(compare_figures(figures, older["figures"]), "older")


def report_baseline(figures, baseline_figures, what):
    print()
    print(f"against the baseline, {what} ({INTERLEAVED}):")
    print_differences(compare_figures(figures, baseline_figures), "baseline")


def print_differences(compared, other):
    """compare_figures' verdicts, a line a figure; other: the other run's
    column heading."""
    print(f"{'':52}{'this':>9}{other:>9}{'ratio':>8}")
    for figure, old, difference in compared:
        label = figure_label(figure["key"])
        if old is None:
            print(f"{label:52}{shown_value(figure['median']):>9}{'-':>9}{'-':>8}  not in the {other} run")
            continue
        shown_ratio = f"{difference.ratio:.3f}" if difference.ratio is not None else "-"
        print(f"{label:52}{shown_value(figure['median']):>9}{shown_value(old['median']):>9}"
              f"{shown_ratio:>8}  {difference.reason}")


def print_measured_on(measured, libraries, out, files):
    """The libraries, GL, X server, CPU and load the session ran with, and
    the files it wrote to out."""
    print()
    print(f"libraries: {describe_libraries(libraries)} (SDL from {libraries['sdl_file']})")
    print(f"GL: {measured['gl_vendor']}, {measured['gl_renderer']}, {measured['gl_version']}")
    print(f"X server: {measured['x_server']}, screen {measured['screen']}, "
          f"window manager {measured['window_manager']}; CPU: {measured['cpu_model']}, {measured['cores']} cores")
    # Other work on the machine moves every figure above; say how much there
    # was. The load after includes the measured runs' own.
    before, after, cores = measured["load_average_before"][0], measured["load_average_after"][0], measured["cores"]
    busy = before > 0.5 * cores
    print(f"load average (1 min) {before:.1f} before, {after:.1f} after, on {cores} cores"
          + ("  -- busy machine, figures are noisy" if busy else ""))
    print(f"files: {os.path.abspath(out)}/ " + " ".join(files))
