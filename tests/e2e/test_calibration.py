"""tools/compare.py's verdicts on real runs with a known difference: one
session on a virtual display, this build's program slowed by 30% through
the probe against the same build unslowed as its --baseline, the runs
interleaved round by round. A statistic that cannot see a 30% slowdown, or
that calls the same build different from itself, fails here.

The program is slowed and its bare loops are not, so the slowed program
must read "worse" than the baseline's, or its program/bare loop target
"missed", and never "better" or "no difference"; and the bare loops, the
same build against itself, must not read better or worse."""

import json
import os
import shutil
import subprocess
import unittest

from tbench.registry import LIBRARIES

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "..", "tools", "compare.py")
OUT = os.environ.get("CALIBRATION_OUT", os.path.join(HERE, "..", "..", "out", "calibration-test"))
# Enough rounds for a 30% slowdown to stand out of the noise of a busy 2-core
# machine, each run short: the session takes two to three minutes.
ROUNDS, SECONDS = 7, 2
SLOWDOWN = 0.3
# A Mann-Whitney test at 0.05 calls one build in twenty different from
# itself by design, and a busy machine's load, which comes and goes in
# spells as long as a round, does so more often: with a second test suite
# running beside it, one session read the same SDL bare loop "worse" at
# p = 0.0023 (x0.934). Only rounds that do not overlap at all reach below
# 0.001 in 7 against 7, as the same build's do by chance once in 1,700
# sessions; a statistic that takes frames, not rounds, for its samples, or
# miscounts its ranks, goes far below it.
SAME_BUILD_P = 0.001


class SlowedAgainstItself(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        build = os.path.dirname(os.path.abspath(os.environ["TILEBENCH"]))
        command = [COMPARE, "--no-build", "--virtual", "--baseline", build, "--slowdown", str(SLOWDOWN),
                   "-k", str(ROUNDS), "-T", str(SECONDS), "--warmup", "1", "--out", OUT]
        cls.done = subprocess.run(command, capture_output=True, text=True, timeout=560)
        cls.output = cls.done.stdout + cls.done.stderr
        if cls.done.returncode not in (0, 3):
            raise AssertionError(f"tools/compare.py ended with {cls.done.returncode}:\n{cls.output}")
        with open(os.path.join(OUT, "results.json")) as results:
            cls.results = json.load(results)
        cls.differences = {difference["key"]: difference for difference in cls.results["differences"]}
        cls.targets = {target["key"]: target for target in cls.results["targets"]}

    def test_the_slowed_program_reads_worse_or_misses_its_target(self):
        seen = []
        for library in LIBRARIES:
            fps = self.differences[f"fps/program/{library}"]
            target = self.targets[f"program/bare loop/{library}"]
            seen.append(f"{library}: fps {fps['reason']}; target {target['reason']}")
            with self.subTest(library):
                # Whatever the noise, 30% slower is never shown better, nor within 5%.
                self.assertNotIn(fps["verdict"], ("better", "no difference"), seen[-1])
        # SDL's rounds on a busy machine can spread too far for 7 of them to show even 30%: the slowdown
        # must be seen by one of the four verdicts, a fault in the statistics hides it from all.
        verdicts = {(self.differences[f"fps/program/{library}"]["verdict"],
                     self.targets[f"program/bare loop/{library}"]["verdict"]) for library in LIBRARIES}
        self.assertTrue(any(fps == "worse" or target == "missed" for fps, target in verdicts), "\n".join(seen))

    def test_the_same_build_does_not_differ_from_itself(self):
        for library in LIBRARIES:
            with self.subTest(library):
                fps = self.differences[f"fps/bare loop/{library}"]
                self.assertFalse(fps["verdict"] in ("better", "worse") and fps["p"] < SAME_BUILD_P, fps)

    def test_says_how_it_was_measured(self):
        measured = self.results["measured"]
        self.assertEqual(measured["slowdown"], SLOWDOWN)
        self.assertEqual(measured["warmup_rounds"], 1)
        self.assertEqual(measured["baseline"]["judged"], "one session, rounds interleaved")
        self.assertEqual({difference["judged"] for difference in self.results["differences"]},
                         {"one session, rounds interleaved"})
        self.assertIn("(one session, rounds interleaved)", self.done.stdout)
        # Every figure's values, round by round, for both builds; the warm-up round's runs shown, not counted,
        # and kept apart.
        for counted, rounds in ((self.results, ROUNDS), (self.results["warm_up"], 1),
                                (self.results["baseline"], ROUNDS), (self.results["baseline"]["warm_up"], 1)):
            fps = [figure for figure in counted["figures"] if figure["key"].startswith("fps/")]
            self.assertEqual(len(fps), 4)
            for figure in fps:
                self.assertEqual(len(figure["rounds"]), rounds, figure)
        lines = self.done.stdout.splitlines()
        # A round measures each build's program on SFML and SDL, and its two bare loops.
        self.assertEqual(sum(line.startswith("warm-up ") for line in lines), 2 * 4, self.done.stdout)
        self.assertEqual(sum(line.startswith("round ") for line in lines), ROUNDS * 2 * 4, self.done.stdout)
        with open(os.path.join(OUT, "baseline.json")) as baseline:
            self.assertEqual(json.load(baseline)["figures"], self.results["baseline"]["figures"])


if __name__ == "__main__":
    unittest.main()
