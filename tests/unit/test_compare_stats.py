"""How tools/compare judges differences and the program/bare loop target,
on synthetic rounds: identical runs, runs a little and far apart, noisy
runs that overlap, and too few rounds to say anything; and how often "no
difference" is claimed of runs that do differ."""

import random
import unittest

from tbench.stats import (EQUIVALENCE_MARGIN, equivalence_p, fewest_rounds_for_any_verdict, judge_difference,
                           judge_target, ratio_of_medians, rounds_to_show)


# Spread about 35 round a mean of 500.
NOISY = [460, 540, 480, 520, 505]


def rounds(centre, spread, count, seed):
    generator = random.Random(seed)
    return [centre + generator.gauss(0, spread) for _ in range(count)]


class Difference(unittest.TestCase):
    def test_verdicts(self):
        steady = rounds(500, 5, 5, 1)
        tight = rounds(500, 2.5, 5, 2)
        noisy, other_noisy = NOISY, [v + 15 for v in NOISY[::-1]]
        cases = (
            # what, this run's rounds, the other's, which way is better, verdict
            ("identical", steady, list(steady), "higher", "no difference"),
            ("tight, 2% fewer frames", [v * 0.98 for v in tight], tight, "higher", "no difference"),
            ("tight, 4% longer frame times", [v * 1.04 for v in tight], tight, "lower", "no difference"),
            ("tight, 7% fewer frames", [v * 0.93 for v in tight], tight, "higher", "worse"),
            ("10% more frames", [v * 1.1 for v in steady], steady, "higher", "better"),
            ("10% fewer frames", [v * 0.9 for v in steady], steady, "higher", "worse"),
            ("10% longer frame times", [v * 1.1 for v in steady], steady, "lower", "worse"),
            # The copy doing twice the SDL work, two sessions of 5 rounds on a busy machine.
            ("45% fewer frames, overlapping", [420, 600, 500, 380, 520], [900, 560, 1000, 480, 950], "higher",
             "cannot tell"),
            ("noisy and overlapping", noisy, other_noisy, "higher", "cannot tell"),
            ("wide, the same median", [400, 620, 500, 350, 680], [640, 370, 500, 590, 420], "higher",
             "cannot tell"),
            ("no frames at all in some rounds", [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], "higher", "cannot tell"),
            ("three rounds 10% apart", [v * 1.1 for v in steady[:3]], steady[:3], "higher", "cannot tell"),
            ("one round", steady[:1], steady[:1], "higher", "cannot tell"),
        )
        for what, this, other, better, verdict in cases:
            with self.subTest(what):
                difference = judge_difference(this, other, better)
                self.assertEqual(difference.verdict, verdict, difference)
                if verdict in ("better", "worse"):
                    self.assertLess(difference.p, 0.05)
                    self.assertIn("p = ", difference.reason)
                if verdict == "no difference":
                    self.assertIn(f"within \u00b1{EQUIVALENCE_MARGIN:.0%}", difference.reason)
                    self.assertIn(f"TOST p = {difference.p:.2g};", difference.reason)
                    self.assertLess(difference.p, 0.05)
                if verdict == "cannot tell" and len(this) >= 4 and difference.ratio:
                    self.assertIn(f"ratio {difference.ratio:.3f}", difference.reason)

    def test_no_difference_is_rarely_claimed_of_runs_a_margin_or_more_apart(self):
        # Runs exactly at the margin, and far beyond it, with 15% noise round to round: the TOST may claim
        # they are within it at most about one time in twenty (ALPHA), runs that are the same most times.
        generator = random.Random(11)

        def claimed(ratio, spread, count=5, trials=2000):
            def run(centre):
                return [centre * generator.lognormvariate(0, spread) for _ in range(count)]
            return sum(equivalence_p(run(500 * ratio), run(500)) < 0.05 for _ in range(trials)) / trials
        for ratio in (1 + EQUIVALENCE_MARGIN, 1 / (1 + EQUIVALENCE_MARGIN), 0.55):
            with self.subTest(ratio=ratio):
                self.assertLessEqual(claimed(ratio, 0.15), 0.06)
                self.assertLessEqual(claimed(ratio, 0.01), 0.06)
        self.assertGreater(claimed(1.0, 0.01), 0.95)

    def test_too_few_rounds_says_how_many_would_do(self):
        # Two-sided Mann-Whitney: 3 against 3 cannot go below p = 0.1; 4 against 4 reaches 0.029.
        self.assertEqual(fewest_rounds_for_any_verdict(0.05), 4)
        difference = judge_difference([110, 111, 112], [100, 101, 102], "higher")
        self.assertIn("too few rounds", difference.reason)
        self.assertIn("at least 4", difference.reason)

    def test_noisy_runs_say_how_many_rounds_a_difference_that_size_takes(self):
        this, other = NOISY, [v + 15 for v in NOISY[::-1]]
        needed = rounds_to_show(this, other)
        self.assertGreater(needed, 5)
        self.assertIn(f"about {needed} rounds each", judge_difference(this, other, "higher").reason)
        # Half the difference with the same spread takes about four times the rounds.
        shifted = [v + (sum(other) - sum(this)) / 10 for v in this]
        self.assertAlmostEqual(rounds_to_show(shifted, other) / needed, 4, delta=0.6)


class Target(unittest.TestCase):
    def test_program_against_bare_loop(self):
        bare = rounds(1000, 10, 5, 4)
        cases = (
            # what, program's rounds, verdict
            ("as fast", list(bare), "met"),
            ("10% slower", [v * 0.9 for v in bare], "missed"),
            ("3% slower, noisy", [v * 1.94 for v in NOISY], "cannot tell"),
            ("one round", bare[:1], "cannot tell"),
            ("three rounds, 10% slower", [v * 0.9 for v in bare[:3]], "cannot tell"),
        )
        for what, program, verdict in cases:
            with self.subTest(what):
                ratio = ratio_of_medians(program, bare)
                judged = judge_target(ratio, 0.97)
                self.assertEqual(judged.verdict, verdict, judged)
                if ratio.low is not None:
                    self.assertLessEqual(ratio.low, ratio.value)
                    self.assertLessEqual(ratio.value, ratio.high)

    def test_interval_is_reproducible_and_narrows_with_rounds(self):
        program, bare = rounds(950, 30, 5, 6), rounds(1000, 30, 5, 7)
        first, again = ratio_of_medians(program, bare), ratio_of_medians(program, bare)
        self.assertEqual((first.low, first.high), (again.low, again.high))
        many = ratio_of_medians(rounds(950, 30, 40, 8), rounds(1000, 30, 40, 9))
        self.assertLess(many.high - many.low, first.high - first.low)
        self.assertLessEqual(many.low, many.value)
        self.assertLessEqual(many.value, many.high)


if __name__ == "__main__":
    unittest.main()
