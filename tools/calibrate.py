#!/usr/bin/python3
"""What tools/compare.py's verdicts are worth here: for each slowdown of
the program (0, an A/A comparison; 3%; 10%; 30%, each frame 1+F times as
long through the probe), several repeats of one session of this build
slowed against itself interleaved (--baseline), and of two sessions, the
slowed one judged against the other (--against). Writes every session's
results file to --out (their other files and output to
out/calibration-sessions/) and prints the rates table: how often each frames
per second verdict and each program/bare loop target verdict came out, per
slowdown and per way of judging, the same as if each session's warm-up round
had been counted, and how the warm-up round and the run that comes first in
a round stand against the others. With --document, the marked calibration
tables in that document name these files and are made again from them.
--repeat-from numbers the repeats from another than 1, so a calibration can
be made over several sittings into one folder; --from-files measures
nothing and makes all of it from every session in --out.

docs/compare.md says the rest."""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def parse_arguments():
    from tbench.calibration import SLOWDOWNS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=3, help="repeats of each slowdown and way (default 3)")
    parser.add_argument("-k", "--rounds", type=int, default=5, help="rounds a session (default 5)")
    parser.add_argument("-T", "--seconds", type=float, default=2.0, help="seconds a run (default 2)")
    parser.add_argument("--warmup", type=int, default=1, help="warm-up rounds a session (default 1)")
    parser.add_argument("--slowdowns", type=float, nargs="+", default=list(SLOWDOWNS), metavar="F",
                        help="the slowdowns, each frame 1+F times as long (default 0 0.03 0.1 0.3)")
    parser.add_argument("--out", default=os.path.join(ROOT, "out", "calibration"),
                        help="where the results files go (default out/calibration/)")
    parser.add_argument("--repeat-from", type=int, default=1, metavar="R",
                        help="number the repeats from R (default 1), to add to the sessions already in --out")
    parser.add_argument("--from-files", action="store_true",
                        help="measure nothing: the tables of every session already in --out")
    parser.add_argument("--document", metavar="DOCUMENT.md",
                        help="name the files in this document's marked calibration table and make it again")
    parser.add_argument("--no-build", action="store_true",
                        help="skip scripts/build; TILEBENCH, BARE_LOOP, PRESENT_PROBE name the binaries "
                             "(default build/)")
    args = parser.parse_args()
    if args.repeats < 1 or args.repeat_from < 1 or args.rounds < 1 or args.seconds < 2 or args.warmup < 0 \
            or not all(0 <= slowdown <= 10 for slowdown in args.slowdowns):
        parser.error("needs a repeat, a round, runs of 2 s or more, and slowdowns from 0 to 10")
    return args


def measure(args, calibration):
    """The sessions, measured: the marker's entries of them."""
    if not args.no_build:
        done = subprocess.run([os.path.join(ROOT, "scripts", "build")], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"calibrate: scripts/build failed:\n{done.stdout}{done.stderr}")
    program = os.environ.get("TILEBENCH", os.path.join(ROOT, "build", "tilebench"))
    # The baseline of the interleaved sessions is this very build, unslowed.
    build = os.path.dirname(os.path.abspath(program))
    os.makedirs(args.out, exist_ok=True)
    try:
        return calibration.measure(os.path.join(HERE, "compare.py"), build, args.out,
                                   os.path.join(ROOT, "out", "calibration-sessions"), args.slowdowns,
                                   range(args.repeat_from, args.repeat_from + args.repeats), args.rounds,
                                   args.seconds, args.warmup, say=lambda line: print(line, flush=True))
    except RuntimeError as failure:
        sys.exit(f"calibrate: {failure}")


def main():
    sys.path.insert(0, HERE)
    args = parse_arguments()
    from tbench import calibration, results_table
    try:
        entries = calibration.entries_in(args.out) if args.from_files else measure(args, calibration)
        print()
        print(calibration.markdown_table(entries, args.out))
        print("As if each session had counted its warm-up round in place of its last:\n")
        print(calibration.markdown_table(entries, args.out, warm_up_counted=True))
        print(calibration.first_round_and_order_text(entries, args.out))
    except ValueError as failure:
        sys.exit(f"calibrate: {failure}")
    if args.document:
        with open(args.document, encoding="utf-8") as source:
            text = source.read()
        prefix = os.path.relpath(os.path.abspath(args.out), os.path.dirname(os.path.abspath(args.document)))
        try:
            text = calibration.with_entries(text, entries, prefix + "/")
        except ValueError as failure:
            sys.exit(f"calibrate: {args.document}: {failure}")
        with open(args.document, "w", encoding="utf-8") as out:
            out.write(results_table.remade(args.document, text))
        print(f"{args.document}: calibration tables made again")
    return 0


if __name__ == "__main__":
    sys.exit(main())
