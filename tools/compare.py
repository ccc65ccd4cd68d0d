#!/usr/bin/python3
"""Measures how fast tilebench's two libraries really draw its scene: the
real program and a bare loop of the same library calls, in interleaved
rounds, every presented frame counted by a preloaded probe, and each run
named by the SDL 1.2 and SFML it loaded. On your display if one is
reachable, otherwise on a virtual one.

It sets up and builds first (scripts/setup compare, scripts/build), then
writes results.json, intervals.csv, frametimes.csv, summary.csv,
statusline.csv, compare.svg, frametimes.svg and report.html to out/compare/
(out/compare-sdl12-compat/ with --sdl12-compat). Exit status 0; 3 when the
SDL status line disagrees with the frames counted; 1 when it cannot run.

--baseline DIR|REV measures another build in the same session, its runs
interleaved with this build's round by round, and judges this build
against it; --against OLD.json judges it against an older session.

--exact adds what a frame costs in instructions, counted under valgrind's
callgrind from a present after a warm-up (every thread, the GL driver's
included), each library's program against its bare loop, and split by the
shared object that ran them: a few minutes more.

--report A.json B.json ... measures nothing: it writes one page of the
results files, each run judged against the first, to report.html in --out
(out/report/), with its rate chart as rates.svg, and prints the page's
path. Exit status 0 when every file was used, 1 when some were not (the
page says which and why), 2 when none was.

docs/compare.md says the rest.
"""

import argparse
import datetime
import importlib
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEBIAN_PYTHON = "/usr/bin/python3"

# What a module the command imports may miss, and the Debian package that
# brings it: (what it is called, the package).
PACKAGES = {"numpy": ("SciPy", "python3-scipy"), "scipy": ("SciPy", "python3-scipy"),
            "Xlib": ("python-xlib", "python3-xlib")}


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
                        help="set this run's figures beside an older results.json's, each difference judged on "
                             "the values of the rounds")
    parser.add_argument("--baseline", metavar="DIR|REV",
                        help="measure another build beside this one, its runs interleaved with this build's round by "
                             "round, and judge each figure against it: a folder with a build (tilebench, "
                             "tools/bare_loop), a source tree with one in build/, or a git revision, built under "
                             "out/baselines/")
    parser.add_argument("--slowdown", type=float, default=0.0, metavar="F",
                        help="for calibrating the verdicts: the probe slows this build's program (never the bare "
                             "loops, nor the baseline) so that each frame takes 1+F times as long")
    parser.add_argument("--warmup", type=int, default=1, metavar="N",
                        help="rounds run first and not counted (default 1)")
    parser.add_argument("--report", nargs="+", metavar="RESULTS.json",
                        help="measure nothing: write one page of these results files, each run against the "
                             "first, to report.html in --out (default out/report/)")
    parser.add_argument("--exact", action="store_true",
                        help="also count each frame's instructions under valgrind's callgrind (a few minutes)")
    parser.add_argument("--exact-frames", type=int, default=50, metavar="N",
                        help="with --exact: frames counted in each counted run (default 50)")
    parser.add_argument("--exact-from", type=int, default=20, metavar="N",
                        help="with --exact: the present the count starts at, after a warm-up (default 20)")
    parser.add_argument("--exact-runs", type=int, default=2, metavar="N",
                        help="with --exact: counted runs of the program and of each bare loop (default 2)")
    parser.add_argument("--virtual", action="store_true", help="use a virtual display even if there is one")
    parser.add_argument("--no-build", action="store_true",
                        help="skip scripts/setup and scripts/build (with --report, scripts/setup compare); "
                             "TILEBENCH, BARE_LOOP, PRESENT_PROBE name the binaries (default build/)")
    args = parser.parse_args()
    if args.rounds < 1 or args.seconds < 2:
        parser.error("need at least 1 round of at least 2 seconds")
    if args.warmup < 0 or not 0 <= args.slowdown <= 10:
        parser.error("--warmup takes 0 or more rounds, --slowdown a fraction from 0 to 10")
    if args.baseline and args.against:
        parser.error("--baseline or --against: one build or session to judge against at a time")
    if min(args.exact_frames, args.exact_from, args.exact_runs) < 1:
        parser.error("--exact needs at least 1 frame, from present 1 on, in at least 1 run")
    if args.out is None and args.report:
        args.out = os.path.join(ROOT, "out", "report")
    elif args.out is None:
        args.out = os.path.join(ROOT, "out", "compare-sdl12-compat" if args.sdl12_compat else "compare")
    return args


def setup_profile(args):
    return "compare-sdl12-compat" if args.sdl12_compat else "compare"


def set_up(args):
    """scripts/setup's packages for measuring and scripts/build, or for
    --report the packages alone."""
    if args.report:
        # Quiet unless it installs something: the page's path is all --report prints.
        done = subprocess.run([os.path.join(ROOT, "scripts", "setup"), "compare"], stdout=sys.stderr)
        if done.returncode != 0:
            sys.exit("compare: scripts/setup compare failed")
    else:
        print("setting up and building (scripts/setup, scripts/build)", flush=True)
        for step in (["setup", setup_profile(args)], ["build"]):
            done = subprocess.run([os.path.join(ROOT, "scripts", step[0]), *step[1:]], capture_output=True,
                                  text=True)
            if done.returncode != 0:
                sys.exit(f"scripts/{step[0]} failed:\n{done.stdout}{done.stderr}")
    # What the set-up installed was not there when the interpreter started.
    importlib.invalidate_caches()


def import_or_explain(module, args):
    """module of tbench, imported; a missing package ends the command with
    one line saying how to install it."""
    try:
        return importlib.import_module(f"tbench.{module}")
    except ModuleNotFoundError as missing:
        top = (missing.name or "").split(".")[0]
        if top == "tbench":
            raise
        what, package = PACKAGES.get(top, (top, f"the package of the Python module {top}"))
        if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON):
            sys.exit(f"compare: needs {what} (Debian's {package}), which {sys.executable} does not see: "
                     f"run tools/compare.py with {DEBIAN_PYTHON} after scripts/setup {setup_profile(args)}")
        sys.exit(f"compare: needs {what} (Debian's {package}): run scripts/setup {setup_profile(args)}")


def write_report_of(args):
    """Writes report.html in args.out of the results files args.report, and
    its rate chart as rates.svg; its exit status."""
    page = import_or_explain("page", args)
    report = os.path.join(args.out, "report.html")
    os.makedirs(args.out, exist_ok=True)
    status = page.write_report(args.report, report, os.path.join(args.out, "rates.svg"))
    print(os.path.abspath(report))
    return status


def main():
    args = parse_arguments()
    if args.report:
        if not args.no_build:
            set_up(args)
        return write_report_of(args)
    # The results file needs nothing beyond the standard library: a bad
    # --against file stops the command before it sets up and builds.
    results = import_or_explain("results", args)
    older = None
    if args.against:
        try:
            older = results.read_results(args.against)
        except (OSError, ValueError) as failure:
            sys.exit(f"compare: --against: {failure}")
    if not args.no_build:
        set_up(args)
    analysis, baseline, charts, console, exact, machine, page, probe_log, session, tables, xdisplay = (
        import_or_explain(module, args) for module in ("analysis", "baseline", "charts", "console", "exact", "machine",
                                                       "page", "probe_log", "session", "tables", "xdisplay"))
    counting = exact.Counting(args.exact_from, args.exact_frames, args.exact_runs) if args.exact else None
    valgrind = exact.valgrind_version() if counting else None
    if counting and valgrind is None:
        sys.exit(f"compare: --exact needs valgrind: run scripts/setup {setup_profile(args)}")
    paths = {"program": os.environ.get("TILEBENCH", os.path.join(ROOT, "build", "tilebench")),
             "bare": os.environ.get("BARE_LOOP", os.path.join(ROOT, "build", "tools", "bare_loop")),
             "probe": os.environ.get("PRESENT_PROBE", os.path.join(ROOT, "build", "tools", "present_probe.so")),
             "assets": xdisplay.assets_folder()}
    try:
        paths["sdl_folder"] = machine.sdl12_compat_folder() if args.sdl12_compat else None
    except RuntimeError as failure:
        sys.exit(f"compare: {failure}")
    baseline_paths = baseline_facts = None
    if args.baseline:
        try:
            found, baseline_facts = baseline.find_baseline(args.baseline, ROOT, os.path.join(ROOT, "out", "baselines"))
        except (ValueError, RuntimeError) as failure:
            sys.exit(f"compare: --baseline: {failure}")
        # Both builds are measured with this build's probe: one instrument, writing the log this analysis reads.
        baseline_paths = dict(paths, **found)
    paths["program_slowdown"] = args.slowdown

    env = dict(os.environ)
    if not args.virtual and xdisplay.display_is_reachable(env):
        display = xdisplay.UserDisplay(env)
        where = f"display {display.name}"
    else:
        display = xdisplay.VirtualDisplay()
        where = f"virtual display {display.name}"
    console.print_start(where, args.rounds, args.seconds, paths["sdl_folder"], args.sdl12_compat, args.warmup,
                        baseline_facts and baseline_facts["what"], args.slowdown)
    load_before = os.getloadavg()
    try:
        x_server = xdisplay.x_server_facts(display.env)
        with tempfile.TemporaryDirectory(prefix="compare-") as scratch:
            if baseline_paths:
                builds = session.measure_interleaved(display, {"this": paths, "baseline": baseline_paths},
                                                     args.rounds, args.seconds, scratch, args.warmup)
                recorded, recorded_baseline = builds["this"], builds["baseline"]
            else:
                recorded = session.measure(display, paths, args.rounds, args.seconds, scratch, args.warmup)
            if counting:
                exact_started = time.monotonic()
                console.print_exact_start(counting)
                counted = exact.count(display, paths, counting, scratch, os.path.join(args.out, "callgrind"),
                                      session.probe_env, console.print_counted)
                exact_seconds = time.monotonic() - exact_started
    except (RuntimeError, TimeoutError, subprocess.SubprocessError) as failure:
        sys.exit(f"compare: {failure}")
    finally:
        display.close()
    load_after = os.getloadavg()

    figures, curves, ratios, targets = analysis.summarise(recorded.rows, recorded.frames, recorded.timings,
                                                          recorded.checks)
    if counting:
        exact_figures, exact_targets = analysis.exact_summary(
            counted, f"{counting.frames} frames a run from present {counting.from_present}, under callgrind")
        figures += exact_figures
        # The status line's target stays last.
        targets[-1:-1] = exact_targets
    libraries = analysis.libraries_of(recorded.rows)
    measured = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
                "commit": machine.commit(ROOT), "rounds": args.rounds, "seconds_per_run": args.seconds,
                "display": where, **libraries,
                **{field: recorded.program_libraries.get(field, "unknown") for field in probe_log.GL_FIELDS},
                **x_server, "os": machine.operating_system(), "cpu_model": machine.cpu_model(),
                "cores": os.cpu_count(), "load_average_before": list(load_before),
                "load_average_after": list(load_after), "warmup_rounds": args.warmup}
    if counting:
        measured["exact"] = {"tool": f"{valgrind} callgrind", "from_present": counting.from_present,
                             "frames": counting.frames, "runs": counting.runs, "seconds": round(exact_seconds, 1),
                             "llvmpipe_threads": exact.LLVMPIPE_THREADS}
    if args.slowdown:
        measured["slowdown"] = args.slowdown
    def warm_up_figures(recorded):
        """The warm-up rounds' figures, apart: what counting them would have given."""
        rounds = recorded.warm_up
        return {"figures": analysis.summarise(rounds.rows, rounds.frames, rounds.timings, rounds.checks)[0]}

    more = {}
    if recorded.warm_up is not None:
        more["warm_up"] = warm_up_figures(recorded)
    if older is not None:
        older_measured = older["measured"]
        measured["against"] = {"file": os.path.abspath(args.against), "date": older_measured.get("date", "unknown"),
                               "commit": older_measured.get("commit", "unknown")}
        more["differences"] = analysis.differences_of(analysis.compare_figures(figures, older["figures"]),
                                                      analysis.TWO_SESSIONS)
    os.makedirs(args.out, exist_ok=True)
    report_files = [args.against, None] if older is not None else [None]
    if baseline_paths:
        baseline_figures, baseline_curves, baseline_ratios, baseline_targets = analysis.summarise(
            recorded_baseline.rows, recorded_baseline.frames, recorded_baseline.timings, recorded_baseline.checks)
        baseline_libraries = analysis.libraries_of(recorded_baseline.rows)
        measured["baseline"] = dict(baseline_facts, file="baseline.json", judged=analysis.INTERLEAVED)
        more["baseline"] = {"figures": baseline_figures, "ratios": baseline_ratios, "targets": baseline_targets}
        if recorded_baseline.warm_up is not None:
            more["baseline"]["warm_up"] = warm_up_figures(recorded_baseline)
        more["differences"] = analysis.differences_of(analysis.compare_figures(figures, baseline_figures),
                                                      analysis.INTERLEAVED)
        # The baseline as a results file of its own, for the page and for --against.
        baseline_measured = {key: value for key, value in measured.items()
                             if key not in ("baseline", "slowdown", "exact")}
        baseline_measured.update(baseline_libraries, commit=baseline_facts["commit"], build=baseline_facts["what"])
        baseline_file = os.path.join(args.out, "baseline.json")
        results.write_results(baseline_file, baseline_measured, baseline_figures, baseline_curves, baseline_ratios,
                              baseline_targets)
        report_files = [baseline_file, None]
    tables.write_tables(args.out, recorded.rows, recorded.frames, recorded.checks, figures, ratios, targets)
    if counting:
        tables.write_instructions(args.out, counted)
    results_file = os.path.join(args.out, "results.json")
    results.write_results(results_file, measured, figures, curves, ratios, targets, **more)
    drawn = charts.write_session_charts(args.out, figures, recorded.frames, probe_log.describe_libraries(libraries))
    page.write_report([results_file if path is None else path for path in report_files],
                      os.path.join(args.out, "report.html"))

    console.report(figures, ratios, targets, measured.get("exact"))
    if recorded.unknown_server_clock:
        print("\nswitch times unknown: the X server's clock is not this machine's monotonic clock")
    if older is not None:
        console.report_against(figures, older, args.against)
    if baseline_paths:
        console.report_baseline(figures, baseline_figures, baseline_facts["what"])
    written = ["results.json", *(["baseline.json"] if baseline_paths else []), "intervals.csv", "frametimes.csv",
               "summary.csv", "statusline.csv", *(["instructions.csv", "callgrind/"] if counting else []), *drawn,
               "report.html"]
    console.print_measured_on(measured, libraries, args.out, written)
    # A status line that disagrees with the frames presented is a fault in
    # the program; a ratio below target is a measurement, reported above.
    status_line = next(target for target in targets if target["key"] == "status line")
    return 0 if status_line["met"] else 3


if __name__ == "__main__":
    sys.exit(main())
