"""One measuring session of tools/compare.py: the real program and a bare
loop of each library, in interleaved rounds on a display, every present
noted by the preloaded probe; the Space releases that switch the program
timed by the X server's clock. Collects what the analysis wants."""

import os
import subprocess
import time

from . import console, xdisplay
from .analysis import first_present_at_or_after, frame_times, intervals, server_time_to_monotonic, status_line_checks
from .probe_log import (MILLISECOND, describe_libraries, presents_written, read_libraries, read_presents,
                        split_runs)
from .registry import LIBRARIES, PROGRAM_RUNS, STATUS_LINE_LIBRARY, TIMINGS


def measure_from_a_frame(log, seconds):
    """Lets the window just found run for seconds from a frame it presented:
    on a busy machine its first frame can come well after the window shows,
    and the run's figures start from its first frame."""
    noted = presents_written(log)
    xdisplay.poll(lambda: presents_written(log) > noted, 30, 0.01, "a frame presented in the new window")
    time.sleep(seconds)  # the measured run


def probe_env(paths, log, env):
    """What a measured process needs beside env: the probe preloaded,
    writing to log, and sdl12-compat's folder when it is measured."""
    preload = " ".join(p for p in (paths["probe"], env.get("LD_PRELOAD", "")) if p)
    added = {"LD_PRELOAD": preload, "PRESENT_PROBE_LOG": log}
    if paths.get("sdl_folder"):
        added["LD_LIBRARY_PATH"] = ":".join(p for p in (paths["sdl_folder"], env.get("LD_LIBRARY_PATH", "")) if p)
    return added


def slowdown_env(paths):
    """The probe's slowdown for the program's runs, when paths asks for one
    (calibration only); the bare loops are never slowed, so the
    program/bare loop target sees it too."""
    slowdown = paths.get("program_slowdown")
    return {"PRESENT_PROBE_SLOWDOWN": repr(float(slowdown))} if slowdown else {}


def press_timed(display, window, key):
    """The monotonic-clock nanoseconds at which the server took the key's
    release, or None when its clock is not this machine's monotonic clock."""
    return server_time_to_monotonic(*xdisplay.release_time(display, window, key))


def run_program(display, paths, seconds, log):
    """Each library of its run order for the measured time and Space after
    it, then the last run's first frame and Escape: SFML, SDL, SFML. Returns
    when it started and when each Space release reached the server, by the
    library it switched to (None where that is unknown)."""
    started = time.monotonic_ns()
    extra_env = dict(probe_env(paths, log, display.env), **slowdown_env(paths))
    program = xdisplay.Tilebench(display.env, extra_env=extra_env, workdir=paths["assets"], program=paths["program"])
    releases = {}
    try:
        program.wait_line("started")
        for library, following in zip(PROGRAM_RUNS, PROGRAM_RUNS[1:]):
            def find(seconds_left, library=library):
                return display.wait_window(library, seconds_left)
            display.focus_found(find)
            measure_from_a_frame(log, seconds)
            # sdl12-compat may replace its first window even after it had the
            # focus: the key goes to the one that presented the frames.
            releases[following] = press_timed(display, display.focus_found(find), "space")
        display.focus_found(lambda seconds_left: display.wait_window(PROGRAM_RUNS[-1], seconds_left))
        # A key can be lost when it comes before the window's loop runs.
        measure_from_a_frame(log, 0)
        display.key("Escape")
        status = program.wait_exit(30)
        if status != 0 or program.stdout != ["started", "stopped"]:
            raise RuntimeError(f"tilebench ended with {status}, said {program.stdout}: {program.stderr}")
    finally:
        program.close()
    return started, releases


def run_bare_loop(display, paths, library, seconds, log):
    """Returns when it started."""
    env = dict(display.env, **probe_env(paths, log, display.env))
    guard = str(seconds * 3 + 60)
    started = time.monotonic_ns()
    process = subprocess.Popen([paths["bare"], library.lower(), paths["assets"], guard], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        def find(seconds_left):
            return xdisplay.wait_window_of_class(display, "bare_loop", seconds_left)
        display.focus_found(find)
        measure_from_a_frame(log, seconds)
        display.focus_found(find)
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

    def __init__(self, rounds, sdl12_compat, name=""):
        self.rounds, self.sdl12_compat, self.name = rounds, sdl12_compat, name
        self.rows, self.checks, self.frames = [], [], {}
        self.timings = {timing: [] for timing in TIMINGS}
        self.program_libraries = None
        self.unknown_server_clock = False
        # The warm-up rounds' own Session, kept so that a calibration can see
        # what counting them would have done.
        self.warm_up = None

    def libraries(self, source, log):
        libraries = read_libraries(log)
        if self.sdl12_compat and libraries["sdl_implementation"] != "sdl12-compat":
            raise RuntimeError(f"asked for sdl12-compat, but {source} loaded {describe_libraries(libraries)} "
                               f"from {libraries['sdl_file']}")
        return libraries

    def measured_run(self, round_number, source, library, run, libraries, notes=""):
        counts = intervals(run)
        for window, frames in counts:
            # The windows are one second long: frames are frames a second.
            self.rows.append({"round": round_number, "source": source, "library": library,
                              "interval": window, "frames": frames, "fps": frames, **libraries})
        times = frame_times(run)
        self.frames.setdefault((source, library), {})[round_number] = times
        console.print_run(round_number, self.rounds, f"{self.name} {source}".strip(), library, len(run), counts, times,
                          notes, libraries)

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
        notes = [f", start-up {console.milliseconds_text(startup)}"]
        notes += [f", switched to in {console.milliseconds_text(ms)}" for ms in switches[:-1]]
        # The last run, back on the first library, is only timed.
        notes[-1] += f", back to {first} in {console.milliseconds_text(switches[-1])}"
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
                          f", start-up {console.milliseconds_text(startup)}")


def measure(display, paths, rounds, seconds, scratch, warmup=0):
    """A whole session: rounds of the program and the bare loops, logs in
    scratch, after warmup rounds that are run and not counted. paths: the
    program, the bare loop ("bare"), the probe, the assets folder, and
    sdl12-compat's folder when it is measured."""
    counted = Session(rounds, bool(paths.get("sdl_folder")))
    if warmup:
        counted.warm_up = Session(rounds, counted.sdl12_compat)
    # Warm-up rounds are numbered from 0 down, and checked like the others.
    for round_number in range(1 - warmup, rounds + 1):
        session = counted if round_number > 0 else counted.warm_up
        # Alternate which comes first, so drift over the session hits both.
        order = ["program", "bare loop"] if round_number % 2 else ["bare loop", "program"]
        for source in order:
            run_source(session, display, paths, round_number, source, seconds, scratch)
    return counted


def run_source(session, display, paths, round_number, source, seconds, scratch):
    """One source's runs of a round, the program or a bare loop of each
    library, into session; the logs in scratch, named by the session."""
    tag = f"{session.name or 'this'}-{round_number}".replace(" ", "-")
    if source == "program":
        log = os.path.join(scratch, f"program-{tag}.log")
        started, releases = run_program(display, paths, seconds, log)
        session.program(round_number, log, started, releases)
        return
    for library in LIBRARIES:
        log = os.path.join(scratch, f"bare-{library}-{tag}.log")
        started = run_bare_loop(display, paths, library, seconds, log)
        session.bare_loop(round_number, library, log, started)


def measure_interleaved(display, builds, rounds, seconds, scratch, warmup=0):
    """Two builds in one session, interleaved round by round: builds is
    {name: paths} of two, as measure takes them. Returns {name: Session}.
    Each round runs the program of both builds back to back, then the bare
    loops of both, and the next round the same in reverse, so that a drift
    over the session falls alike on both builds and both sources."""
    names = list(builds)
    counted = {name: Session(rounds, bool(paths.get("sdl_folder")), name) for name, paths in builds.items()}
    if warmup:
        for session in counted.values():
            session.warm_up = Session(rounds, session.sdl12_compat, session.name)
    for round_number in range(1 - warmup, rounds + 1):
        sessions = counted if round_number > 0 else {name: session.warm_up for name, session in counted.items()}
        order = [(source, name) for source in ("program", "bare loop") for name in names]
        for source, name in order if round_number % 2 else order[::-1]:
            run_source(sessions[name], display, builds[name], round_number, source, seconds, scratch)
    return counted
