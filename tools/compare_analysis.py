"""What tools/compare makes of the presents it recorded: reading the probe's
log, 1-second intervals, the SDL status-line check, frame-time figures,
start-up and switch times, and the summary of a whole session. No process
is started here; everything takes data and returns data."""

import bisect
import math
import re
import statistics
import struct

LIBRARIES = ("SFML", "SDL")
SOURCES = ("program", "bare loop")
RATIO_TARGET = 0.97
# The status line may be off from the independent count by this much.
STATUS_RELATIVE, STATUS_FRAMES = 0.02, 2

# present_log.h
LOG_MAGIC = 0x31474F4C544E5350
HEADER = struct.Struct("<QQQQ")
RECORD = struct.Struct("<QII")
LIBRARY_CODES = {1: "SFML", 2: "SDL"}
SECOND = 1_000_000_000
MILLISECOND = 1_000_000

# SDL_Linked_Version of sdl12-compat says 1.2.50 or later; SDL 1.2 itself
# ended at 1.2.15.
SDL12_COMPAT_FIRST_PATCH = 50
LIBRARY_FIELDS = ("sdl_implementation", "sdl_version", "sfml_version", "sdl_file")
GL_FIELDS = ("gl_vendor", "gl_renderer", "gl_version")


# --- the probe's log --------------------------------------------------------

def parse_presents(data, name="log"):
    """[(nanoseconds, library, value)] of every present still in the ring,
    oldest first."""
    if len(data) < HEADER.size:
        raise RuntimeError(f"{name}: too short to be a present log")
    magic, capacity, written, _ = HEADER.unpack_from(data, 0)
    if magic != LOG_MAGIC:
        raise RuntimeError(f"{name}: not a present log (was the probe loaded?)")
    presents = []
    for index in range(max(0, written - capacity), written):
        ns, value, library = RECORD.unpack_from(data, HEADER.size + (index % capacity) * RECORD.size)
        presents.append((ns, LIBRARY_CODES.get(library, "?"), value))
    return presents


def read_presents(path):
    try:
        with open(path, "rb") as log:
            return parse_presents(log.read(), path)
    except FileNotFoundError:
        raise RuntimeError(f"{path} was never written: the probe did not load") from None


def parse_libraries(facts):
    """The SDL 1.2 implementation and version, SFML's version (from its
    shared objects' names), the SDL library's file and, when noted, the GL
    strings, from the probe's key=value notes."""
    version = facts.get("sdl_version", "")
    parts = version.split(".")
    if len(parts) != 3 or not all(part.isdigit() for part in parts):
        implementation = "unknown"
    elif (int(parts[0]), int(parts[1])) == (1, 2):
        implementation = "sdl12-compat" if int(parts[2]) >= SDL12_COMPAT_FIRST_PATCH else "SDL 1.2 classic"
    else:
        implementation = f"SDL {version}"
    sfml = set()
    for key in ("sfml_window_file", "sfml_graphics_file"):
        match = re.search(r"\.so\.(\d+(?:\.\d+)*)$", facts.get(key, ""))
        sfml.add(match.group(1) if match else "unknown")
    libraries = {"sdl_implementation": implementation, "sdl_version": version or "unknown",
                 "sfml_version": " / ".join(sorted(sfml)), "sdl_file": facts.get("sdl_file") or "unknown"}
    libraries.update({field: facts[field] for field in GL_FIELDS if facts.get(field)})
    return libraries


def read_libraries(log):
    path = log + ".libs"
    try:
        with open(path) as noted:
            facts = dict(line.rstrip("\n").split("=", 1) for line in noted if "=" in line)
    except FileNotFoundError:
        raise RuntimeError(f"{path} was never written: the probe saw no present") from None
    return parse_libraries(facts)


def describe_libraries(libraries):
    return f"{libraries['sdl_implementation']} {libraries['sdl_version']}, SFML {libraries['sfml_version']}"


def split_runs(presents):
    """Consecutive presents of one library form one run (one window)."""
    runs = []
    for present in presents:
        if not runs or runs[-1][0] != present[1]:
            runs.append((present[1], []))
        runs[-1][1].append(present)
    return runs


# --- one run ----------------------------------------------------------------

def intervals(run):
    """Frames in each whole 1-second window from the run's first present,
    the first window (window set-up, focus) dropped."""
    times = [ns for ns, _, _ in run]
    start, end = times[0], times[-1]
    counts = []
    window = 1
    while start + (window + 1) * SECOND <= end:
        low = bisect.bisect_left(times, start + window * SECOND)
        high = bisect.bisect_left(times, start + (window + 1) * SECOND)
        counts.append((window, high - low))
        window += 1
    return counts


def frame_times(run):
    """(seconds into the run, milliseconds since the frame before) of every
    frame presented after the run's first second, the part measured."""
    start = run[0][0]
    return [((ns - start) / SECOND, (ns - previous) / MILLISECOND)
            for (previous, _, _), (ns, _, _) in zip(run, run[1:]) if ns - start >= SECOND]


def status_line_checks(run):
    """Compares the value the program drew on each frame that closed one of
    its meter's intervals with the presents counted in that interval.

    The meter's interval closed by a roll-over frame opened with the
    roll-over frame before it (the run's first frame for the first one),
    which counts as its first frame. Roll-overs show as changes of the drawn
    value; one that repeats the value before it is found by the meter's own
    rule on the probe's clock, which reads later than the program's (after
    the drawing) and so can misplace it by a frame or so; a candidate less
    than most of a second before the next visible change cannot be one."""
    values = [value for _, _, value in run]
    times = [ns // MILLISECOND for ns, _, _ in run]
    anchors = [0] + [i for i in range(1, len(values)) if values[i] != values[i - 1]]
    roll_overs = []
    for opened, next_change in zip(anchors, anchors[1:] + [len(values)]):
        roll_overs.append(opened)
        interval_start = times[opened]
        latest = times[next_change] - 900 if next_change < len(values) else times[-1]
        for frame in range(opened + 1, next_change):
            if times[frame] - interval_start > 1000 and times[frame] <= latest:
                roll_overs.append(frame)
                interval_start = times[frame]
    checks = []
    for opened, closed in zip(roll_overs, roll_overs[1:]):
        shown, counted = values[closed], closed - opened
        ok = abs(shown - counted) <= STATUS_RELATIVE * counted + STATUS_FRAMES
        checks.append({"frame": closed, "seconds": (run[closed][0] - run[0][0]) / SECOND,
                       "shown": shown, "counted": counted, "ok": ok})
    return checks


# --- frame-time figures -----------------------------------------------------

def percentile(values, fraction):
    """Nearest rank: the smallest value with at least fraction of all
    values at or below it."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def one_percent_low(milliseconds):
    """Frames per second over the slowest 1% of frames (at least one)."""
    slowest = sorted(milliseconds, reverse=True)[:max(1, math.ceil(len(milliseconds) / 100))]
    return 1000 / statistics.fmean(slowest)


FRAME_FIGURES = (
    # key, what, unit, which way is better, of a list of frame times in ms
    ("frame_ms_median", "frame time median", "ms", "lower", statistics.median),
    ("frame_ms_p95", "frame time 95th percentile", "ms", "lower", lambda ms: percentile(ms, 0.95)),
    ("frame_ms_p99", "frame time 99th percentile", "ms", "lower", lambda ms: percentile(ms, 0.99)),
    ("low_1pct_fps", "1% low", "fps", "higher", one_percent_low),
)


# --- start-up and switches --------------------------------------------------

def server_time_to_monotonic(server_ms, before_ns, after_ns):
    """The monotonic-clock nanoseconds of an X server timestamp seen
    between before_ns and after_ns, or None when the server's clock is not
    this machine's monotonic clock. X timestamps are milliseconds of that
    clock, cut to 32 bits."""
    after_ms = after_ns // MILLISECOND
    full_ms = after_ms - ((after_ms - server_ms) % (1 << 32))
    # The server may read a coarse clock, up to a tick behind.
    if not before_ns // MILLISECOND - 5 <= full_ms <= after_ms:
        return None
    return full_ms * MILLISECOND


def first_present_at_or_after(run, moment_ns):
    for ns, _, _ in run:
        if ns >= moment_ns:
            return ns
    return None


# What start-up and switch times measure, by the name the figures carry.
TIMING_NAMES = {
    "startup_ms": "start-up: start to first frame",
    "switch_ms": "switch: Space released to the other library's first frame",
}
# (what, source, library) of each timing; a switch is named by the library
# it switches to.
TIMINGS = (("startup_ms", "program", "SFML"), ("startup_ms", "bare loop", "SFML"),
           ("startup_ms", "bare loop", "SDL"), ("switch_ms", "program", "SDL"), ("switch_ms", "program", "SFML"))


# --- a whole session --------------------------------------------------------

def spread(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "count": len(values)}


def libraries_of(rows):
    """The libraries the rows were measured with; runs that differed are
    joined with " + "."""
    return {field: " + ".join(sorted({row[field] for row in rows})) for field in LIBRARY_FIELDS}


def summarise(rows, frames, timings, checks):
    """The figures of a session, each with its spread, from
    rows: one per 1-second interval (round, source, library, fps, libraries);
    frames: {(source, library): {round: frame_times() of that run}};
    timings: {(what, source, library): [milliseconds, one per round]};
    checks: the status-line checks.
    Returns (figures, ratios, targets); figures are dicts keyed by "key"."""
    figures = []
    for source in SOURCES:
        for library in LIBRARIES:
            chosen = [row for row in rows if row["source"] == source and row["library"] == library]
            if not chosen:
                continue
            figures.append({"key": f"fps/{source}/{library}", "what": "frames per second", "source": source,
                            "library": library, "unit": "fps", "better": "higher",
                            "over": "1-second intervals", **spread([row["fps"] for row in chosen]),
                            "libraries": libraries_of(chosen)})
            by_round = frames.get((source, library), {})
            by_round = {number: [ms for _, ms in times] for number, times in by_round.items()}
            pooled = [ms for times in by_round.values() for ms in times]
            if not pooled:
                continue
            for key, what, unit, better, figure in FRAME_FIGURES:
                per_round = [figure(times) for times in by_round.values() if times]
                figures.append({"key": f"{key}/{source}/{library}", "what": what, "source": source,
                                "library": library, "unit": unit, "better": better,
                                "over": f"{len(pooled)} frames; min-max over rounds",
                                "median": figure(pooled), "min": min(per_round), "max": max(per_round),
                                "count": len(pooled)})
    for (what, source, library), milliseconds in timings.items():
        if milliseconds:
            figures.append({"key": f"{what}/{source}/{library}", "what": TIMING_NAMES[what], "source": source,
                            "library": library, "unit": "ms", "better": "lower", "over": "rounds",
                            **spread(milliseconds)})
    by_key = {figure["key"]: figure for figure in figures}

    def median(key):
        return by_key[key]["median"] if key in by_key else None

    ratios = {}
    for source in SOURCES:
        sfml, sdl = median(f"fps/{source}/SFML"), median(f"fps/{source}/SDL")
        if sfml and sdl:
            ratios[f"SFML/SDL {source}"] = sfml / sdl
    targets = []
    for library in LIBRARIES:
        program, bare = median(f"fps/program/{library}"), median(f"fps/bare loop/{library}")
        name = f"{library} program/bare loop >= {RATIO_TARGET}"
        if program and bare:
            ratios[f"program/bare loop {library}"] = program / bare
            targets.append((name, f"{program / bare:.3f}", program / bare >= RATIO_TARGET))
        else:
            targets.append((name, "not measured", False))
    agreeing = sum(check["ok"] for check in checks)
    targets.append((f"SDL status line within {STATUS_RELATIVE:.0%} + {STATUS_FRAMES} frames of the count",
                    f"{agreeing}/{len(checks)} intervals", bool(checks) and agreeing == len(checks)))
    return figures, ratios, targets


def compare_figures(current, older):
    """This session's figures set against an older one's, figure by figure:
    (current figure, older figure or None, ratio of medians or None, whether
    the two min-max ranges miss each other)."""
    older_by_key = {figure["key"]: figure for figure in older}
    compared = []
    for figure in current:
        old = older_by_key.get(figure["key"])
        if old is None:
            compared.append((figure, None, None, False))
            continue
        ratio = figure["median"] / old["median"] if old["median"] else None
        apart = figure["min"] > old["max"] or old["min"] > figure["max"]
        compared.append((figure, old, ratio, apart))
    return compared
