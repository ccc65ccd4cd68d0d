"""What tools/compare.py makes of the presents the probe recorded: 1-second
intervals, the SDL status-line check, frame-time figures, start-up and
switch times, the summary of a whole session, and one session's figures set
against another's. No process is started here; everything takes data and
returns data."""

import bisect
import statistics

from .probe_log import LIBRARY_FIELDS, MILLISECOND, SECOND
from .registry import (CURVE_PERCENTILES, INSTRUCTION_GROUPS, LIBRARIES, RATIO_TARGET, SOURCES, every_key,
                       figure_of_key, percentile, ratio_names)
from .stats import judge_difference, judge_exact_difference, judge_exact_target, judge_target, ratio_of_medians

# The status line may be off from the independent count by this much.
STATUS_RELATIVE, STATUS_FRAMES = 0.02, 2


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


# --- a whole session --------------------------------------------------------

def spread(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "count": len(values)}


def libraries_of(rows):
    """The libraries the rows were measured with; runs that differed are
    joined with " + "."""
    return {field: " + ".join(sorted({row[field] for row in rows})) for field in LIBRARY_FIELDS}


def summarise(rows, frames, timings, checks):
    """The figures of a session, each with its spread and its values round
    by round, from
    rows: one per 1-second interval (round, source, library, fps, libraries);
    frames: {(source, library): {round: frame_times() of that run}};
    timings: {(what, source, library): [milliseconds, one per round]};
    checks: the status-line checks.
    Returns (figures, curves, ratios, targets): figures are dicts keyed by
    "key", in the registry's order; curves the frame-time percentiles of
    each source and library; ratios {name: ratio of medians}; targets dicts
    with "key", "name", "value", "verdict" and "met"."""
    figures = []
    for figure, source, library, key in every_key():
        entry = {"key": key, "what": figure.what, "source": source, "library": library, "unit": figure.unit,
                 "better": figure.better}
        if figure.kind == "rate":
            chosen = [row for row in rows if row["source"] == source and row["library"] == library]
            if not chosen:
                continue
            # A round's figure is the median of its intervals.
            per_round = [statistics.median(row["fps"] for row in chosen if row["round"] == number)
                         for number in sorted({row["round"] for row in chosen})]
            entry.update(over="1-second intervals", **spread([row["fps"] for row in chosen]), rounds=per_round,
                         libraries=libraries_of(chosen))
        elif figure.kind == "frames":
            by_round = frames.get((source, library), {})
            by_round = [[ms for _, ms in times] for _, times in sorted(by_round.items()) if times]
            pooled = [ms for times in by_round for ms in times]
            if not pooled:
                continue
            per_round = [figure.of_frames(times) for times in by_round]
            entry.update(over=f"{len(pooled)} frames; min-max over rounds", median=figure.of_frames(pooled),
                         min=min(per_round), max=max(per_round), count=len(pooled), rounds=per_round)
        elif figure.kind == "exact":
            continue  # exact_summary's
        else:
            milliseconds = timings.get((figure.name, source, library))
            if not milliseconds:
                continue
            entry.update(over="rounds", **spread(milliseconds), rounds=list(milliseconds))
        figures.append(entry)
    by_key = {figure["key"]: figure for figure in figures}

    curves = []
    for (source, library), by_round in frames.items():
        pooled = [ms for times in by_round.values() for _, ms in times]
        if pooled:
            curves.append({"source": source, "library": library, "percentiles": list(CURVE_PERCENTILES),
                           "ms": [percentile(pooled, share / 100) for share in CURVE_PERCENTILES]})

    ratios, targets = {}, []
    for name, top, bottom in ratio_names():
        if top in by_key and bottom in by_key:
            ratios[name] = by_key[top]["median"] / by_key[bottom]["median"]
    for library in LIBRARIES:
        top, bottom = by_key.get(f"fps/program/{library}"), by_key.get(f"fps/bare loop/{library}")
        judged = judge_target(ratio_of_medians(top["rounds"] if top else [], bottom["rounds"] if bottom else [],
                                               ratios.get(f"program/bare loop {library}")))
        targets.append({"key": f"program/bare loop/{library}",
                        "name": f"{library} program/bare loop >= {RATIO_TARGET}", "value": judged.ratio.shown(),
                        "ratio": judged.ratio.value, "low": judged.ratio.low, "high": judged.ratio.high,
                        "verdict": judged.verdict, "reason": judged.reason, "met": judged.verdict == "met"})
    agreeing = sum(check["ok"] for check in checks)
    met = bool(checks) and agreeing == len(checks)
    targets.append({"key": "status line",
                    "name": f"SDL status line within {STATUS_RELATIVE:.0%} + {STATUS_FRAMES} frames of the count",
                    "value": f"{agreeing}/{len(checks)} intervals", "verdict": "met" if met else "missed",
                    "met": met})
    return figures, curves, ratios, targets


def exact_summary(counted, over):
    """The figures and targets of the frames counted under callgrind:
    counted {(source, library): [exact.FrameCount, one a run]}; over: how
    they were counted, in words. Figures as summarise's, each with
    "by_object", the mean instructions a frame of each group over its runs;
    a target for each library's program/bare loop instructions, bare over
    program, so that higher is better as with frames a second."""
    figures = []
    for figure, source, library, key in every_key():
        runs = counted.get((source, library))
        if figure.kind != "exact" or not runs:
            continue
        values = [run.per_frame for run in runs]
        figures.append({"key": key, "what": figure.what, "source": source, "library": library, "unit": figure.unit,
                        "better": figure.better, "over": over, **spread(values), "rounds": values,
                        "by_object": {group: statistics.fmean(run.by_group[group] for run in runs)
                                      for group in INSTRUCTION_GROUPS}})
    by_key = {figure["key"]: figure for figure in figures}
    targets = []
    for library in LIBRARIES:
        program, bare = (by_key.get(f"instructions/{source}/{library}") for source in SOURCES)
        if program is None or bare is None:
            continue
        judged = judge_exact_target(program["rounds"], bare["rounds"])
        ratio = judged.ratio
        runs = f"runs {ratio.low:.4f} to {ratio.high:.4f}" if ratio.rounds > 1 else "one run"
        targets.append({"key": f"program/bare loop instructions/{library}",
                        "name": f"{library} program/bare loop instructions >= {RATIO_TARGET}",
                        "value": f"{ratio.value:.4f} ({runs})", "ratio": ratio.value, "low": ratio.low,
                        "high": ratio.high, "verdict": judged.verdict, "reason": judged.reason,
                        "met": judged.verdict == "met"})
    return figures, targets


def compare_figures(current, older):
    """This session's figures set against an older one's, figure by figure,
    by the values of their rounds: (current figure, older figure or None,
    stats.Difference or None)."""
    older_by_key = {figure["key"]: figure for figure in older}
    compared = []
    for figure in current:
        old = older_by_key.get(figure["key"])
        if old is None:
            compared.append((figure, None, None))
            continue
        judge = judge_exact_difference if figure_of_key(figure["key"]).kind == "exact" else judge_difference
        difference = judge(figure["rounds"], old["rounds"], figure["better"])
        # The ratio shown is of the figures' own medians, over all their values.
        difference.ratio = figure["median"] / old["median"] if old["median"] else None
        compared.append((figure, old, difference))
    return compared


# How the two sets of figures a verdict sets side by side were measured.
INTERLEAVED = "one session, rounds interleaved"
TWO_SESSIONS = "two sessions"


def differences_of(compared, judged):
    """compare_figures' verdicts as the results file keeps them, each
    saying how its two runs were measured (judged)."""
    return [{"key": figure["key"], "verdict": difference.verdict, "reason": difference.reason, "p": difference.p,
             "ratio": difference.ratio, "judged": judged}
            for figure, _, difference in compared if difference is not None]
