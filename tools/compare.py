#!/usr/bin/python3
"""Runs tilebench's two libraries side by side and says how fast each really
is: the real program and a bare loop of the same library calls, in
interleaved rounds, every presented frame counted by a preloaded probe
(present_probe.so) rather than by the program's own meter.

On your display if one is reachable, otherwise on a virtual one it starts.
Every run is labelled with the SDL 1.2 implementation (SDL 1.2 classic or
sdl12-compat) and the SDL and SFML versions it really loaded; --sdl12-compat
measures against sdl12-compat instead of the classic library.
Besides frames per second, it measures frame times (median, 95th and 99th
percentile, 1% low), the start-up to the first frame, and how long a switch
takes from the Space release to the other library's first frame.
Writes results.json (every figure with its spread and count, and what was
measured on: commit, libraries, GL, X server, window manager, screen, CPU,
load), intervals.csv, frametimes.csv, summary.csv, statusline.csv,
compare.svg, frametimes.svg and report.html (a page of the run, with the
older run first under --against) to the output folder (out/compare/ by
default, out/compare-sdl12-compat/ with --sdl12-compat). --against OLD.json
sets this run's figures beside an older results file's.

--report A.json B.json ... measures nothing: it writes one page of the
given results files, a column a run, each judged against the first, to
report.html in --out (out/report/ by default), with its rate chart alone as
rates.svg, and prints the page's path. Exit status 0 when every file could
be used, 1 when some could not (the page says which and why), 2 when none
could.
"""

import argparse
import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Beside this script, so on the import path when it runs.
from tbench import page as compare_report
from tbench import results as compare_results
from tbench.analysis import (GL_FIELDS, HEADER, MILLISECOND, describe_libraries, first_present_at_or_after,
                              frame_times, intervals, libraries_of, read_libraries, read_presents,
                              server_time_to_monotonic, split_runs, status_line_checks, summarise)
from tbench.registry import LIBRARIES, PROGRAM_RUNS, STATUS_LINE_LIBRARY, TIMINGS

SDL12_COMPAT_PACKAGE = "libsdl1.2-compat"
SYSTEM_SDL_PACKAGE = "libsdl1.2debian"
SDL12_COMPAT_FIRST_VERSION = "1.2.50"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", "--rounds", type=int, default=5,
                        help="rounds of each library and loop (default 5; the differences and the targets are "
                             "judged from 4 on)")
    parser.add_argument("-T", "--seconds", type=float, default=4.0,
                        help="seconds per run; the first second of each is dropped (default 4)")
    parser.add_argument("--out", help="output folder (default out/compare/, "
                                      "out/compare-sdl12-compat/ with --sdl12-compat)")
    parser.add_argument("--sdl12-compat", action="store_true",
                        help="measure against sdl12-compat (SDL 1.2 on SDL 2, package libsdl1.2-compat) "
                             "instead of the classic SDL 1.2")
    parser.add_argument("--against", metavar="OLD.json",
                        help="print this run's figures as ratios to an older results.json, and which lie "
                             "outside the noise of both runs")
    parser.add_argument("--report", nargs="+", metavar="RESULTS.json",
                        help="measure nothing: write one page of these results files, each run against the "
                             "first, to report.html in --out (default out/report/)")
    parser.add_argument("--virtual", action="store_true", help="use a virtual display even if there is one")
    parser.add_argument("--no-build", action="store_true",
                        help="skip scripts/setup and scripts/build (TILEBENCH, BARE_LOOP, PRESENT_PROBE "
                             "name the binaries, default build/)")
    args = parser.parse_args()
    if args.rounds < 1 or args.seconds < 2:
        parser.error("need at least 1 round of at least 2 seconds")
    if args.out is None and args.report:
        args.out = os.path.join(ROOT, "out", "report")
    elif args.out is None:
        args.out = os.path.join(ROOT, "out", "compare-sdl12-compat" if args.sdl12_compat else "compare")
    return args


def build(sdl12_compat):
    print("setting up and building (scripts/setup, scripts/build)", flush=True)
    profile = "compare-sdl12-compat" if sdl12_compat else "compare"
    for step in (["setup", profile], ["build"]):
        done = subprocess.run([os.path.join(ROOT, "scripts", step[0]), *step[1:]], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"scripts/{step[0]} failed:\n{done.stdout}{done.stderr}")


def sdl12_compat_folder():
    """The folder holding sdl12-compat's libSDL-1.2.so.0 where its package
    installs it beside the system's classic SDL 1.2 (Debian 12); the
    measured processes find it through LD_LIBRARY_PATH. None where the
    system's SDL 1.2 is sdl12-compat itself (it says 1.2.50 or later)."""
    listed = subprocess.run(["dpkg-query", "-L", SDL12_COMPAT_PACKAGE], capture_output=True, text=True)
    libraries = [path for path in listed.stdout.splitlines()
                 if os.path.basename(path) == "libSDL-1.2.so.0" and os.path.exists(path)]
    if listed.returncode == 0 and libraries:
        return os.path.dirname(libraries[0])
    system = subprocess.run(["dpkg-query", "-W", "-f=${Version}", SYSTEM_SDL_PACKAGE], capture_output=True, text=True)
    if system.returncode == 0 and subprocess.run(["dpkg", "--compare-versions", system.stdout, "ge",
                                                  SDL12_COMPAT_FIRST_VERSION]).returncode == 0:
        return None
    sys.exit(f"compare: --sdl12-compat needs the package {SDL12_COMPAT_PACKAGE}, which is not installed; "
             f"install it with scripts/setup compare-sdl12-compat or apt-get install {SDL12_COMPAT_PACKAGE}")


# --- driving the processes --------------------------------------------------

def presents_written(log):
    """How many frames the probe has noted in log so far."""
    try:
        with open(log, "rb") as notes:
            header = notes.read(HEADER.size)
    except FileNotFoundError:
        return 0
    return HEADER.unpack(header)[2] if len(header) == HEADER.size else 0


def measure_from_a_frame(log, seconds):
    """Lets the window just found run for seconds from a frame it presented:
    on a busy machine its first frame can come well after the window shows,
    and the run's figures start from its first frame."""
    from tbench.xdisplay import poll
    noted = presents_written(log)
    poll(lambda: presents_written(log) > noted, 30, 0.01, "a frame presented in the new window")
    time.sleep(seconds)  # the measured run


def probe_env(paths, log):
    preload = " ".join(p for p in (paths["probe"], os.environ.get("LD_PRELOAD", "")) if p)
    env = {"LD_PRELOAD": preload, "PRESENT_PROBE_LOG": log}
    if paths.get("sdl_folder"):
        env["LD_LIBRARY_PATH"] = ":".join(p for p in (paths["sdl_folder"], os.environ.get("LD_LIBRARY_PATH", ""))
                                          if p)
    return env


def press_timed(display, window, key):
    """The monotonic-clock nanoseconds at which the server took the key's
    release, or None when its clock is not this machine's monotonic clock."""
    from tbench.xdisplay import release_time
    return server_time_to_monotonic(*release_time(display, window, key))


def run_program(display, paths, seconds, log):
    """Each library of its run order for the measured time and Space after
    it, then the last run's first frame and Escape: SFML, SDL, SFML. Returns
    when it started and when each Space release reached the server, by the
    library it switched to (None where that is unknown)."""
    from tbench.xdisplay import ASSETS, Tilebench
    started = time.monotonic_ns()
    program = Tilebench(display.env, extra_env=probe_env(paths, log), workdir=ASSETS)
    releases = {}
    try:
        program.wait_line("started")
        for library, following in zip(PROGRAM_RUNS, PROGRAM_RUNS[1:]):
            window = display.wait_window(library)
            display.focus(window)
            measure_from_a_frame(log, seconds)
            releases[following] = press_timed(display, window, "space")
        display.focus(display.wait_window(PROGRAM_RUNS[-1]))
        display.key("Escape")
        status = program.wait_exit(30)
        if status != 0 or program.stdout != ["started", "stopped"]:
            raise RuntimeError(f"tilebench ended with {status}, said {program.stdout}: {program.stderr}")
    finally:
        program.close()
    return started, releases


def run_bare_loop(display, paths, library, seconds, log):
    """Returns when it started."""
    from tbench.xdisplay import ASSETS
    env = dict(display.env, **probe_env(paths, log))
    guard = str(seconds * 3 + 60)
    started = time.monotonic_ns()
    process = subprocess.Popen([paths["bare"], library.lower(), ASSETS, guard], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        from tbench.xdisplay import wait_window_of_class
        display.focus(wait_window_of_class(display, "bare_loop"))
        measure_from_a_frame(log, seconds)
        display.key("Escape")
        _, errors = process.communicate(timeout=30)
        if process.returncode != 0:
            raise RuntimeError(f"bare_loop {library} ended with {process.returncode}: {errors}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(10)
    return started


class Session:
    """Everything measured so far, as the analysis wants it."""

    def __init__(self, rounds, sdl12_compat):
        self.rounds, self.sdl12_compat = rounds, sdl12_compat
        self.rows, self.checks, self.frames = [], [], {}
        self.timings = {timing: [] for timing in TIMINGS}
        self.program_libraries = None
        self.unknown_server_clock = False

    def libraries(self, source, log):
        libraries = read_libraries(log)
        if self.sdl12_compat and libraries["sdl_implementation"] != "sdl12-compat":
            raise RuntimeError(f"asked for sdl12-compat, but {source} loaded {describe_libraries(libraries)} "
                               f"from {libraries['sdl_file']}")
        return libraries

    def measured_run(self, round_number, source, library, run, libraries, timed=""):
        counts = intervals(run)
        for window, frames in counts:
            # The windows are one second long: frames are frames a second.
            self.rows.append({"round": round_number, "source": source, "library": library,
                              "interval": window, "frames": frames, "fps": frames, **libraries})
        times = frame_times(run)
        self.frames.setdefault((source, library), {})[round_number] = times
        if counts:
            fps = [frames for _, frames in counts]
            slowest = max(ms for _, ms in times)
            summary = (f"median {statistics.median(fps):.0f} fps, min {min(fps)}, max {max(fps)}, "
                       f"slowest frame {slowest:.1f} ms")
        else:
            summary = "no whole interval"
        print(f"round {round_number}/{self.rounds}  {source:9}  {library:4}  {len(run):6} presents, "
              f"{len(counts)} intervals, {summary}{timed}  [{describe_libraries(libraries)}]", flush=True)

    def timing(self, what, source, library, since_ns, run):
        if since_ns is None:
            self.unknown_server_clock = True
            return None
        first = first_present_at_or_after(run, since_ns)
        if first is None:
            raise RuntimeError(f"{source} presented no {library} frame after the moment measured from")
        milliseconds = (first - since_ns) / MILLISECOND
        self.timings[what, source, library].append(milliseconds)
        return milliseconds

    def program(self, round_number, log, started, releases):
        libraries = self.libraries("program", log)
        if self.program_libraries is None:
            self.program_libraries = libraries
        runs = split_runs(read_presents(log))
        if tuple(library for library, _ in runs) != PROGRAM_RUNS:
            raise RuntimeError(f"the program presented {[library for library, _ in runs]}, "
                               f"not {', '.join(PROGRAM_RUNS)}")
        (first, first_run), *switched = runs
        startup = self.timing("startup_ms", "program", first, started, first_run)
        switches = [self.timing("switch_ms", "program", library, releases[library], run) for library, run in switched]
        notes = [f", start-up {format_ms(startup)}"] + [f", switched to in {format_ms(ms)}" for ms in switches[:-1]]
        # The last run, back on the first library, is only timed.
        notes[-1] += f", back to {first} in {format_ms(switches[-1])}"
        for (library, run), note in zip(runs, notes):
            self.measured_run(round_number, "program", library, run, libraries, note)
            if library == STATUS_LINE_LIBRARY:
                self.checks += [dict(check, round=round_number) for check in status_line_checks(run)]

    def bare_loop(self, round_number, library, log, started):
        libraries = self.libraries("bare loop", log)
        runs = split_runs(read_presents(log))
        if [name for name, _ in runs] != [library]:
            raise RuntimeError(f"bare_loop {library} presented {[name for name, _ in runs]}")
        startup = self.timing("startup_ms", "bare loop", library, started, runs[0][1])
        self.measured_run(round_number, "bare loop", library, runs[0][1], libraries,
                          f", start-up {format_ms(startup)}")


def format_ms(milliseconds):
    return "unknown" if milliseconds is None else f"{milliseconds:.0f} ms"


def measure(display, paths, rounds, seconds, scratch):
    session = Session(rounds, bool(paths.get("sdl_folder")))
    for round_number in range(1, rounds + 1):
        # Alternate which comes first, so drift over the session hits both.
        order = ["program", "bare loop"] if round_number % 2 else ["bare loop", "program"]
        for source in order:
            if source == "program":
                log = os.path.join(scratch, f"program-{round_number}.log")
                started, releases = run_program(display, paths, seconds, log)
                session.program(round_number, log, started, releases)
            else:
                for library in LIBRARIES:
                    log = os.path.join(scratch, f"bare-{library}-{round_number}.log")
                    started = run_bare_loop(display, paths, library, seconds, log)
                    session.bare_loop(round_number, library, log, started)
    return session


# --- what was measured ------------------------------------------------------

def command_output(*command, env=None):
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.SubprocessError):
        return ""
    return done.stdout if done.returncode == 0 else ""


def operating_system():
    """The system's name and release, as /etc/os-release gives it."""
    try:
        with open("/etc/os-release") as release:
            fields = dict(line.rstrip("\n").split("=", 1) for line in release if "=" in line)
    except OSError:
        return "unknown"
    name = fields.get("PRETTY_NAME", "unknown").strip('"')
    try:
        with open("/etc/debian_version") as version:
            # Debian's point release (12.12), or the codename a testing or unstable system is on its way to.
            point_release = version.read().strip()
    except OSError:
        return name
    return name if point_release in name else f"{name}, {point_release}"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def commit():
    head = command_output("git", "-C", ROOT, "rev-parse", "HEAD").strip()
    if not head:
        return "unknown"
    changed = command_output("git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no").strip()
    return head + (" with local changes" if changed else "")


def write_report_of(paths, out):
    """Writes out/report.html of the results files at paths, and its rate
    chart as out/rates.svg; its exit status."""
    page = os.path.join(out, "report.html")
    os.makedirs(out, exist_ok=True)
    status = compare_report.write_report(paths, page, os.path.join(out, "rates.svg"))
    print(os.path.abspath(page))
    return status


def main():
    args = parse_arguments()
    if args.report:
        return write_report_of(args.report, args.out)
    older = None
    if args.against:
        try:
            older = compare_results.read_results(args.against)
        except (OSError, ValueError) as failure:
            sys.exit(f"compare: --against: {failure}")
    if not args.no_build:
        build(args.sdl12_compat)
    paths = {"program": os.environ.get("TILEBENCH", os.path.join(ROOT, "build", "tilebench")),
             "bare": os.environ.get("BARE_LOOP", os.path.join(ROOT, "build", "tools", "bare_loop")),
             "probe": os.environ.get("PRESENT_PROBE", os.path.join(ROOT, "build", "tools", "present_probe.so")),
             "sdl_folder": sdl12_compat_folder() if args.sdl12_compat else None}
    os.environ["TILEBENCH"] = paths["program"]  # read by tbench.xdisplay on import
    from tbench.xdisplay import VirtualDisplay, display_is_reachable

    if not args.virtual and display_is_reachable():
        display = VirtualDisplay.__new__(VirtualDisplay)  # the user's display, driven the same way
        display.env, display.name = dict(os.environ), os.environ["DISPLAY"]
        display.close = lambda: None
        where = f"display {display.name}"
    else:
        display = VirtualDisplay()
        where = f"virtual display {display.name}"
    print(f"comparing on {where}: {args.rounds} rounds of {args.seconds:g} s per run "
          f"(program SFML+SDL, bare loop SFML, bare loop SDL)", flush=True)
    if paths["sdl_folder"]:
        print(f"SDL 1.2 from sdl12-compat: LD_LIBRARY_PATH={paths['sdl_folder']}", flush=True)
    elif args.sdl12_compat:
        print("SDL 1.2 from sdl12-compat: the system's own", flush=True)
    load_before = os.getloadavg()
    try:
        from tbench.xdisplay import x_server_facts
        x_server = x_server_facts(display.env)
        with tempfile.TemporaryDirectory(prefix="compare-") as scratch:
            session = measure(display, paths, args.rounds, args.seconds, scratch)
    except (RuntimeError, TimeoutError, subprocess.SubprocessError) as failure:
        sys.exit(f"compare: {failure}")
    finally:
        display.close()
    load_after = os.getloadavg()

    figures, curves, ratios, targets = summarise(session.rows, session.frames, session.timings, session.checks)
    libraries = libraries_of(session.rows)
    measured = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
                "commit": commit(), "rounds": args.rounds, "seconds_per_run": args.seconds, "display": where,
                **libraries, **{field: session.program_libraries.get(field, "unknown") for field in GL_FIELDS},
                **x_server, "os": operating_system(), "cpu_model": cpu_model(), "cores": os.cpu_count(),
                "load_average_before": list(load_before), "load_average_after": list(load_after)}
    os.makedirs(args.out, exist_ok=True)
    compare_results.write_tables(args.out, session.rows, session.frames, session.checks, figures, ratios, targets)
    results = os.path.join(args.out, "results.json")
    compare_results.write_results(results, measured, figures, curves, ratios, targets)
    charts = [chart for chart in (compare_results.draw_rate_chart(args.out, figures, libraries),
                                  compare_results.draw_frame_time_chart(args.out, session.frames, libraries))
              if chart]
    compare_report.write_report([args.against, results] if older is not None else [results],
                                os.path.join(args.out, "report.html"))

    compare_results.report(figures, ratios, targets)
    if session.unknown_server_clock:
        print("\nswitch times unknown: the X server's clock is not this machine's monotonic clock")
    if older is not None:
        compare_results.report_against(figures, older, args.against)
    print()
    print(f"libraries: {describe_libraries(libraries)} (SDL from {libraries['sdl_file']})")
    print(f"GL: {measured['gl_vendor']}, {measured['gl_renderer']}, {measured['gl_version']}")
    print(f"X server: {measured['x_server']}, screen {measured['screen']}, "
          f"window manager {measured['window_manager']}; CPU: {measured['cpu_model']}, {measured['cores']} cores")
    # Other work on the machine moves every figure above; say how much there
    # was. The load after includes the measured runs' own.
    busy = load_before[0] > 0.5 * os.cpu_count()
    print(f"load average (1 min) {load_before[0]:.1f} before, {load_after[0]:.1f} after, on {os.cpu_count()} cores"
          + ("  -- busy machine, figures are noisy" if busy else ""))
    print(f"files: {os.path.abspath(args.out)}/ results.json intervals.csv frametimes.csv summary.csv "
          f"statusline.csv " + " ".join(os.path.basename(chart) for chart in charts) + " report.html")
    # A status line that disagrees with the frames presented is a fault in
    # the program; a ratio below target is a measurement, reported above.
    status_line = next(target for target in targets if target["key"] == "status line")
    return 0 if status_line["met"] else 3


if __name__ == "__main__":
    sys.exit(main())
