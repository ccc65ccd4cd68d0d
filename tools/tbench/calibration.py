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
tools/results_table.py."""

import collections
import os
import re
import shutil
import subprocess
import sys

from .analysis import compare_figures
from .registry import LIBRARIES
from .results import read_results

INTERLEAVED, TWO_SESSIONS = "interleaved", "two sessions"
KINDS = (INTERLEAVED, TWO_SESSIONS)
SLOWDOWNS = (0.0, 0.03, 0.10, 0.30)
DIFFERENCE_VERDICTS = ("better", "worse", "no difference", "cannot tell")
TARGET_VERDICTS = ("met", "missed", "cannot tell")
# The program is slowed; its bare loops never are, so theirs is an A/A comparison.
JUDGED_FIGURES = tuple(f"fps/{source}/{library}" for source in ("program", "bare loop") for library in LIBRARIES)
TARGETS = tuple(f"program/bare loop/{library}" for library in LIBRARIES)

MARKED_TABLE = re.compile(r"(<!-- calibration table:(?P<files>[^>]*?)-->\n)(?P<table>.*?)"
                          r"(<!-- end of calibration table -->)", re.DOTALL)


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
    """Every slowdown, repeats times, both ways: each session's folder in
    scratch, with sessions.log, their output; its results file copied to out
    as interleaved-S-R.json, before-S-R.json and after-S-R.json. Returns
    the marker's entries, in the order measured."""
    entries = []
    os.makedirs(scratch, exist_ok=True)
    with open(os.path.join(scratch, "sessions.log"), "a") as log:
        for repeat in range(1, repeats + 1):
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


# --- the verdicts of results files ----------------------------------------------

def judged(entry, folder):
    """(kind, slowdown, {figure key: verdict}, {target key: verdict}) of a
    marker's entry, its files in folder."""
    names = entry.split(",")
    files = [read_results(os.path.join(folder, name)) for name in names]
    if len(files) == 1:
        kind, this = INTERLEAVED, files[0]
        if "baseline" not in this:
            raise ValueError(f"{names[0]}: a session without a baseline is no interleaved calibration session")
        other = this["baseline"]["figures"]
    elif len(files) == 2:
        kind, this, other = TWO_SESSIONS, files[1], files[0]["figures"]
    else:
        raise ValueError(f"{entry}: one results file or two joined by a comma")
    verdicts = {figure["key"]: difference.verdict for figure, _, difference in compare_figures(this["figures"], other)
                if difference is not None and figure["key"] in JUDGED_FIGURES}
    targets = {target["key"]: target["verdict"] for target in this["targets"] if target.get("key") in TARGETS}
    return kind, float(this["measured"].get("slowdown", 0.0)), verdicts, targets


def rates(entries, folder):
    """{(slowdown, kind): (sessions, Counter of (key, verdict))}."""
    table = {}
    for entry in entries:
        kind, slowdown, verdicts, targets = judged(entry, folder)
        sessions, counts = table.setdefault((slowdown, kind), [0, collections.Counter()])
        table[slowdown, kind][0] = sessions + 1
        counts.update({**verdicts, **targets}.items())
    return table


def markdown_table(entries, folder):
    def cell(counts, sessions, key, verdicts):
        return " / ".join(str(counts[key, verdict]) for verdict in verdicts) if sessions else "–"
    heading = ["slowdown", "judged", "sessions",
               *(f"{library} {source} fps: better / worse / no difference / cannot tell"
                 for source in ("program", "bare loop (not slowed)") for library in LIBRARIES),
               *(f"{library} program/bare loop: met / missed / cannot tell" for library in LIBRARIES)]
    lines = ["| " + " | ".join(heading) + " |", "|" + "---|" * len(heading)]
    for (slowdown, kind), (sessions, counts) in sorted(rates(entries, folder).items(),
                                                        key=lambda item: (item[0][0], KINDS.index(item[0][1]))):
        lines.append("| " + " | ".join([f"{slowdown:.0%}", kind, str(sessions),
                                        *(cell(counts, sessions, key, DIFFERENCE_VERDICTS) for key in JUDGED_FIGURES),
                                        *(cell(counts, sessions, key, TARGET_VERDICTS) for key in TARGETS)]) + " |")
    return "\n".join(lines) + "\n"


def remade(document_path, text):
    """text with every marked calibration table made again from its files."""
    folder = os.path.dirname(os.path.abspath(document_path))

    def table(match):
        return match.group(1) + markdown_table(match["files"].split(), folder) + match.group(4)
    return MARKED_TABLE.sub(table, text)


def with_entries(text, entries, prefix):
    """text with its marked calibration table naming entries instead, each
    file as prefix + its name; ValueError when text has no marked table."""
    if not MARKED_TABLE.search(text):
        raise ValueError("no marked calibration table (<!-- calibration table: -->, then "
                         "<!-- end of calibration table -->)")
    named = " ".join(",".join(prefix + name for name in entry.split(",")) for entry in entries)
    return MARKED_TABLE.sub(lambda match: f"<!-- calibration table: {named} -->\n{match['table']}{match.group(4)}",
                            text, count=1)
