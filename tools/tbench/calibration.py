"""What tools/compare.py's verdicts are worth on real runs: sessions with a
known slowdown of the program (the probe's PRESENT_PROBE_SLOWDOWN, through
compare's --slowdown), judged the two ways compare judges a change, and how
often each verdict comes out.

- interleaved: one session, this build slowed against itself unslowed as
  its --baseline, the runs interleaved round by round;
- two sessions: a session of this build, then one slowed, judged against
  the first as --against judges it.

The rates table of such results files sits in a Markdown document between
a marker naming them and an end marker,

    <!-- calibration table: interleaved-0.1-1.json before-0.1-1.json,after-0.1-1.json -->
    | slowdown | ... |
    <!-- end of calibration table -->

where a name alone is an interleaved session and two names joined by a
comma are two sessions, the later judged against the earlier; it is made
again from the files (named relative to the document) by
tools/results_table.py. A marker that opens "calibration table, warm-up
counted:" makes the same table as if each session's warm-up round had
been counted in place of its last round."""

import collections
import math
import os
import re
import shutil
import statistics
import subprocess
import sys

from scipy import stats

from .analysis import compare_figures
from .registry import LIBRARIES
from .results import read_results
from .stats import judge_target, ratio_of_medians

INTERLEAVED, TWO_SESSIONS = "interleaved", "two sessions"
KINDS = (INTERLEAVED, TWO_SESSIONS)
SLOWDOWNS = (0.0, 0.03, 0.10, 0.30)
DIFFERENCE_VERDICTS = ("better", "worse", "no difference", "cannot tell")
TARGET_VERDICTS = ("met", "missed", "cannot tell")
# The program is slowed; its bare loops never are, so theirs is an A/A comparison.
JUDGED_FIGURES = tuple(f"fps/{source}/{library}" for source in ("program", "bare loop") for library in LIBRARIES)
TARGETS = tuple(f"program/bare loop/{library}" for library in LIBRARIES)

MARKED_TABLE = re.compile(r"(<!-- calibration table(?P<variant>, warm-up counted)?:(?P<files>[^>]*?)-->\n)"
                          r"(?P<table>.*?)(<!-- end of calibration table -->)", re.DOTALL)


# --- measuring ----------------------------------------------------------------

SIGNALLED_TRIES = 3


def compare(compare_command, out, rounds, seconds, warmup, extra, log):
    """One session of tools/compare.py into out; its results file. A
    session that fails stops the calibration, saying where its output is."""
    command = [sys.executable, compare_command, "--no-build", "--virtual", "-k", str(rounds), "-T", str(seconds),
               "--warmup", str(warmup), "--out", out, *extra]
    for _ in range(SIGNALLED_TRIES):
        print(" ".join(command), file=log, flush=True)
        done = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT)
        # Ended by a signal from outside (another job's clean-up on a shared machine): no measurement, run it again.
        if done.returncode >= 0:
            break
        print(f"ended by signal {-done.returncode}: run again", file=log, flush=True)
    # Status 3 is a status line that disagrees: a measurement like the others here.
    if done.returncode not in (0, 3):
        raise RuntimeError(f"tools/compare.py ended with {done.returncode}; its output is in {log.name}")
    return os.path.join(out, "results.json")


def measure(compare_command, build, out, scratch, slowdowns, repeats, rounds, seconds, warmup, say=print):
    """Every slowdown, once for each repeat number R in repeats, both ways:
    each session's folder in scratch, with sessions.log, their output; its
    results file copied to out as interleaved-S-R.json, before-S-R.json and
    after-S-R.json. Returns the marker's entries, in the order measured."""
    entries = []
    os.makedirs(scratch, exist_ok=True)
    with open(os.path.join(scratch, "sessions.log"), "a") as log:
        for repeat in repeats:
            for slowdown in slowdowns:
                name = f"{slowdown:g}-{repeat}"
                slowed = ["--slowdown", repr(slowdown)] if slowdown else []

                def interleaved():
                    say(f"slowdown {slowdown:g}, repeat {repeat}: one session, interleaved")
                    made = compare(compare_command, os.path.join(scratch, f"interleaved-{name}"), rounds, seconds,
                                   warmup, ["--baseline", build, *slowed], log)
                    shutil.copyfile(made, os.path.join(out, f"interleaved-{name}.json"))
                    return f"interleaved-{name}.json"

                def two_sessions():
                    say(f"slowdown {slowdown:g}, repeat {repeat}: two sessions")
                    before = compare(compare_command, os.path.join(scratch, f"before-{name}"), rounds, seconds,
                                     warmup, [], log)
                    shutil.copyfile(before, os.path.join(out, f"before-{name}.json"))
                    after = compare(compare_command, os.path.join(scratch, f"after-{name}"), rounds, seconds,
                                    warmup, ["--against", before, *slowed], log)
                    shutil.copyfile(after, os.path.join(out, f"after-{name}.json"))
                    return f"before-{name}.json,after-{name}.json"
                # Which kind goes first alternates, so a drift over the calibration hits both.
                ways = (interleaved, two_sessions) if (repeat + slowdowns.index(slowdown)) % 2 else (
                    two_sessions, interleaved)
                entries += [way() for way in ways]
    return entries


def entries_in(folder):
    """The marker's entries of every session measure wrote to folder, in
    the order of their repeats and slowdowns."""
    found = []
    for name in os.listdir(folder):
        match = re.fullmatch(r"(interleaved|after)-(?P<slowdown>[0-9.]+)-(?P<repeat>[0-9]+)\.json", name)
        if not match:
            continue
        entry = name if name.startswith("interleaved") else f"before-{name[len('after-'):]},{name}"
        found.append(((int(match["repeat"]), float(match["slowdown"]), entry.startswith("before")), entry))
    if not found:
        raise ValueError(f"{folder}: no calibration sessions (interleaved-F-R.json, after-F-R.json)")
    return [entry for _, entry in sorted(found)]


# --- the verdicts of results files ----------------------------------------------

def with_warm_up_counted(figures, warm_up, name):
    """figures as if the warm-up rounds had been counted in place of as many
    last rounds: what a session without a warm-up would have measured. A
    figure its warm-up measured nothing of (a run too short for a whole
    second on a busy machine) stays as counted."""
    if warm_up is None:
        raise ValueError(f"{name}: a session that kept no warm-up rounds")
    warm_rounds = {figure["key"]: figure["rounds"] for figure in warm_up["figures"]}
    counted = []
    for figure in figures:
        first = warm_rounds.get(figure["key"])
        if first and figure["key"] in JUDGED_FIGURES:
            rounds = (first + figure["rounds"])[:len(figure["rounds"])]
            figure = dict(figure, rounds=rounds, median=statistics.median(rounds))
        counted.append(figure)
    return counted


def target_verdicts(figures):
    """The program/bare loop targets' verdicts, judged as compare judges them."""
    by_key = {figure["key"]: figure["rounds"] for figure in figures}
    return {f"program/bare loop/{library}": judge_target(ratio_of_medians(
        by_key.get(f"fps/program/{library}", []), by_key.get(f"fps/bare loop/{library}", []))).verdict
        for library in LIBRARIES}


def sessions_of(entry, folder):
    """(kind, this results, the figures it is judged against, their warm-up
    or None) of a marker's entry, its files in folder."""
    names = entry.split(",")
    files = [read_results(os.path.join(folder, name)) for name in names]
    if len(files) == 1:
        this = files[0]
        if "baseline" not in this:
            raise ValueError(f"{names[0]}: a session without a baseline is no interleaved calibration session")
        return INTERLEAVED, this, this["baseline"]["figures"], this["baseline"].get("warm_up")
    if len(files) == 2:
        return TWO_SESSIONS, files[1], files[0]["figures"], files[0].get("warm_up")
    raise ValueError(f"{entry}: one results file or two joined by a comma")


def judged(entry, folder, warm_up_counted=False):
    """(kind, slowdown, {figure key: verdict}, {target key: verdict}) of a
    marker's entry, its files in folder; with warm_up_counted, as if each
    session had counted its warm-up round in place of its last."""
    kind, this, other, other_warm_up = sessions_of(entry, folder)
    figures = this["figures"]
    targets = {target["key"]: target["verdict"] for target in this["targets"] if target.get("key") in TARGETS}
    if warm_up_counted:
        figures = with_warm_up_counted(figures, this.get("warm_up"), entry)
        other = with_warm_up_counted(other, other_warm_up, entry)
        targets = target_verdicts(figures)
    verdicts = {figure["key"]: difference.verdict for figure, _, difference in compare_figures(figures, other)
                if difference is not None and figure["key"] in JUDGED_FIGURES}
    return kind, float(this["measured"].get("slowdown", 0.0)), verdicts, targets


def rates(entries, folder, warm_up_counted=False):
    """{(slowdown, kind): (sessions, Counter of (key, verdict))}."""
    table = {}
    for entry in entries:
        kind, slowdown, verdicts, targets = judged(entry, folder, warm_up_counted)
        sessions, counts = table.setdefault((slowdown, kind), [0, collections.Counter()])
        table[slowdown, kind][0] = sessions + 1
        counts.update({**verdicts, **targets}.items())
    return table


def markdown_table(entries, folder, warm_up_counted=False):
    def cell(counts, sessions, key, verdicts):
        return " / ".join(str(counts[key, verdict]) for verdict in verdicts) if sessions else "–"
    heading = ["slowdown", "judged", "sessions",
               *(f"{library} {source} fps: better / worse / no difference / cannot tell"
                 for source in ("program", "bare loop (not slowed)") for library in LIBRARIES),
               *(f"{library} program/bare loop: met / missed / cannot tell" for library in LIBRARIES)]
    lines = ["| " + " | ".join(heading) + " |", "|" + "---|" * len(heading)]
    for (slowdown, kind), (sessions, counts) in sorted(rates(entries, folder, warm_up_counted).items(),
                                                        key=lambda item: (item[0][0], KINDS.index(item[0][1]))):
        lines.append("| " + " | ".join([f"{slowdown:.0%}", kind, str(sessions),
                                        *(cell(counts, sessions, key, DIFFERENCE_VERDICTS) for key in JUDGED_FIGURES),
                                        *(cell(counts, sessions, key, TARGET_VERDICTS) for key in TARGETS)]) + " |")
    return "\n".join(lines) + "\n"


def remade(document_path, text):
    """text with every marked calibration table made again from its files."""
    folder = os.path.dirname(os.path.abspath(document_path))

    def table(match):
        return match.group(1) + markdown_table(match["files"].split(), folder, bool(match["variant"])) \
            + match.group(5)
    return MARKED_TABLE.sub(table, text)


def with_entries(text, entries, prefix):
    """text with every marked calibration table naming entries instead, each
    file as prefix + its name; ValueError when text has no marked table."""
    if not MARKED_TABLE.search(text):
        raise ValueError("no marked calibration table (<!-- calibration table: -->, then "
                         "<!-- end of calibration table -->)")
    named = " ".join(",".join(prefix + name for name in entry.split(",")) for entry in entries)
    return MARKED_TABLE.sub(lambda match: f"<!-- calibration table{match['variant'] or ''}: {named} -->\n"
                                          f"{match['table']}{match.group(5)}", text)


# --- the first round and the order within a round -------------------------------

def first_rounds(entries, folder):
    """{figure key: [(warm-up round / median of the counted rounds, whether it
    fell outside the counted rounds' range, the chance that a round like the
    counted ones would)]}, one per session of entries that kept its warm-up
    round, baselines and earlier sessions included."""
    seen = {}
    for entry in entries:
        kind, this, other, other_warm_up = sessions_of(entry, folder)
        names = entry.split(",")
        seen[names[-1]] = (this["figures"], this.get("warm_up"))
        seen[names[0] + (" baseline" if kind == INTERLEAVED else "")] = (other, other_warm_up)
    found = collections.defaultdict(list)
    for figures, warm_up in seen.values():
        warm_rounds = {figure["key"]: figure["rounds"] for figure in (warm_up or {}).get("figures", [])}
        for figure in figures:
            first, counted = warm_rounds.get(figure["key"]), figure["rounds"]
            if figure["key"] in JUDGED_FIGURES and first and counted:
                found[figure["key"]].append((first[0] / statistics.median(counted),
                                             not min(counted) <= first[0] <= max(counted),
                                             2 / (len(counted) + 1)))
    return dict(found)


def first_in_round(entries, folder):
    """{figure key: [the ratio by which a run that comes first in its round
    beats the same build's run that comes second]}, one per interleaved
    session of entries: the geometric mean of this/baseline over the odd
    rounds, where this build runs first, over that of the even ones, square
    rooted. A slowdown of this build falls alike on both and cancels."""
    found = collections.defaultdict(list)
    for entry in entries:
        kind, this, other, _ = sessions_of(entry, folder)
        if kind != INTERLEAVED:
            continue
        baseline = {figure["key"]: figure["rounds"] for figure in other}
        for figure in this["figures"]:
            theirs = baseline.get(figure["key"])
            if figure["key"] not in JUDGED_FIGURES or not theirs or len(theirs) < 2:
                continue
            logs = [math.log(mine / base) for mine, base in zip(figure["rounds"], theirs)]
            first, second = logs[0::2], logs[1::2]
            found[figure["key"]].append(math.exp((statistics.fmean(first) - statistics.fmean(second)) / 2))
    return dict(found)


def first_round_and_order_text(entries, folder):
    """first_rounds and first_in_round in words, a line a figure."""
    lines = []
    for key, found in first_rounds(entries, folder).items():
        ratios = [ratio for ratio, _, _ in found]
        outside, expected = sum(out for _, out, _ in found), sum(chance for _, _, chance in found)
        lines.append(f"warm-up round, {key}: ×{statistics.median(ratios):.3f} the median of the counted rounds "
                     f"(×{min(ratios):.2f} to ×{max(ratios):.2f}), outside their range in {outside} of "
                     f"{len(found)} sessions, where a round like the others would be in about {expected:.0f}")
    for key, found in first_in_round(entries, folder).items():
        if len(found) < 2:
            continue
        p = float(stats.wilcoxon([math.log(ratio) for ratio in found]).pvalue)
        lines.append(f"running first in a round, {key}: ×{statistics.median(found):.3f} "
                     f"(×{min(found):.2f} to ×{max(found):.2f}) over {len(found)} interleaved sessions, "
                     f"Wilcoxon signed-rank p = {p:.2g}")
    return "\n".join(lines) + "\n"
