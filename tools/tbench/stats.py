"""How tools/compare judges its figures, on the values of the rounds: a
two-sided Mann-Whitney U test for whether one run's figure differs from
another's, two one-sided t-tests (TOST) for whether the two are within
EQUIVALENCE_MARGIN of each other, and a bootstrap 95% interval for a ratio of
medians, which the program/bare loop target is judged on. All from SciPy;
with too few rounds each says so, and says how many would do."""

import math
import statistics
import warnings
from dataclasses import dataclass
from typing import Optional

import numpy
from scipy import stats

from .registry import ALPHA, RATIO_TARGET

CONFIDENCE = 0.95
RESAMPLES = 10_000
# The same data gives the same interval on every run and machine.
SEED = 20261215
# Of a Mann-Whitney test against a t-test on normal data (Pitman efficiency
# 3/pi), for the rounds needed to show a difference of the size seen.
MANN_WHITNEY_EFFICIENCY = 3 / math.pi
POWER = 0.8
MOST_ROUNDS_WORTH_NAMING = 1000
# Two figures within this share of each other (either way, as a ratio of
# their geometric means) are "no difference" when the TOST shows it.
EQUIVALENCE_MARGIN = 0.05


def fewest_rounds_for_any_verdict(alpha=ALPHA):
    """The fewest rounds, the same in both runs, with which a two-sided
    Mann-Whitney test can reach p < alpha at all: its smallest p is
    2 / C(2n, n), when every value of one run lies beyond the other's."""
    rounds = 1
    while smallest_p(rounds, rounds) > alpha:
        rounds += 1
    return rounds


def smallest_p(first, second):
    """The smallest p of a two-sided Mann-Whitney test of samples of these
    sizes without ties."""
    return 2 / math.comb(first + second, first)


def rounds_to_show(a, b, alpha=ALPHA, power=POWER):
    """About how many rounds each would show a difference the size of the
    one between a and b at alpha with the given power, by the normal
    approximation scaled by the Mann-Whitney test's efficiency; None when
    there is no difference or no spread to go by."""
    difference = abs(statistics.fmean(a) - statistics.fmean(b))
    if len(a) < 2 or len(b) < 2 or difference == 0:
        return None
    pooled = math.sqrt(((len(a) - 1) * statistics.variance(a) + (len(b) - 1) * statistics.variance(b))
                       / (len(a) + len(b) - 2))
    if pooled == 0:
        return None
    z = stats.norm.ppf(1 - alpha / 2) + stats.norm.ppf(power)
    return max(fewest_rounds_for_any_verdict(alpha),
               math.ceil(2 * (z * pooled / difference) ** 2 / MANN_WHITNEY_EFFICIENCY))


@dataclass
class Difference:
    """A figure of this run set against the same figure of another."""
    verdict: str              # "better", "worse", "no difference" or "cannot tell"
    reason: str               # the verdict in a sentence's words
    p: Optional[float] = None       # of the test that decided: the TOST's for "no difference", else Mann-Whitney's
    ratio: Optional[float] = None   # this median over the other's

    @property
    def different(self):
        return self.verdict in ("better", "worse")


def equivalence_p(this, other, margin=EQUIVALENCE_MARGIN):
    """The p of two one-sided Welch t-tests on the logs of the values that
    the ratio of the two runs' geometric means lies within 1/(1 + margin)
    and 1 + margin: the larger of the two tests' p. Logs, because the rounds
    of a rate or a time spread in proportion to their size, and a margin
    "within 5% either way" is one of ratios. None for values that are not
    all positive."""
    if min(this) <= 0 or min(other) <= 0:
        return None
    logs, other_logs, bound = numpy.log(this), numpy.log(other), math.log1p(margin)
    with warnings.catch_warnings():
        # Rounds of equal values have no spread, which SciPy warns of; its answer is still right.
        warnings.simplefilter("ignore", RuntimeWarning)
        above_lower = stats.ttest_ind(logs + bound, other_logs, equal_var=False, alternative="greater").pvalue
        below_upper = stats.ttest_ind(logs - bound, other_logs, equal_var=False, alternative="less").pvalue
    p = max(float(above_lower), float(below_upper))
    return None if math.isnan(p) else p


def judge_difference(this, other, better):
    """this and other: the figure's values, one per round, of two runs;
    better: "higher" or "lower". "no difference" only where the TOST shows
    the two within EQUIVALENCE_MARGIN; "better" or "worse" where a
    two-sided Mann-Whitney U test shows a difference that is not within
    it; "cannot tell" otherwise."""
    this, other = [float(v) for v in this], [float(v) for v in other]
    if not this or not other:
        return Difference("cannot tell", "no values of the rounds")
    other_median = statistics.median(other)
    ratio = statistics.median(this) / other_median if other_median else None
    shown_ratio = f"ratio {ratio:.3f}" if ratio is not None else "no ratio"
    needed = fewest_rounds_for_any_verdict()
    if smallest_p(len(this), len(other)) > ALPHA:
        return Difference("cannot tell", f"too few rounds to tell ({len(this)} and {len(other)}; "
                                         f"the test needs at least {needed} in each)", ratio=ratio)
    p = float(stats.mannwhitneyu(this, other, alternative="two-sided").pvalue)
    equivalent = equivalence_p(this, other)
    margin = f"±{EQUIVALENCE_MARGIN:.0%}"
    if equivalent is not None and equivalent < ALPHA:
        # A difference smaller than the margin, however surely shown, is none worth naming.
        return Difference("no difference", f"no difference: within {margin} (TOST p = {equivalent:.2g}; "
                                           f"{shown_ratio}, Mann-Whitney p = {p:.2g})", equivalent, ratio)
    if p < ALPHA:
        higher = statistics.median(this) > other_median
        verdict = "better" if higher == (better == "higher") else "worse"
        return Difference(verdict, f"{verdict} (Mann-Whitney p = {p:.3g})", p, ratio)
    reason = f"cannot tell: {shown_ratio}, neither shown different (p = {p:.2g}) nor within {margin}"
    more = rounds_to_show(this, other)
    if more is not None and min(len(this), len(other)) < more <= MOST_ROUNDS_WORTH_NAMING:
        reason += f"; a difference this size would take about {more} rounds each"
    return Difference("cannot tell", reason, p, ratio)


def _bootstrap(samples, statistic):
    """scipy.stats.bootstrap, seeded, with the keyword its version takes."""
    arguments = dict(statistic=statistic, vectorized=True, paired=False, confidence_level=CONFIDENCE,
                     n_resamples=RESAMPLES, method="percentile")
    try:
        return stats.bootstrap(samples, rng=numpy.random.default_rng(SEED), **arguments)
    except TypeError:  # SciPy before 1.15
        return stats.bootstrap(samples, random_state=numpy.random.default_rng(SEED), **arguments)


@dataclass
class Ratio:
    """A ratio of medians with its bootstrap interval."""
    value: Optional[float]
    low: Optional[float] = None
    high: Optional[float] = None
    reason: str = ""
    rounds: int = 0   # the fewer of the two samples' rounds

    def shown(self):
        if self.value is None:
            return "not measured"
        if self.low is None:
            return f"{self.value:.3f} ({self.reason})"
        return f"{self.value:.3f} (95% interval {self.low:.3f} to {self.high:.3f})"


def ratio_of_medians(numerator, denominator, shown=None):
    """The ratio of the two samples' medians and its 95% percentile
    bootstrap interval, the rounds of each resampled on their own. shown,
    when given, is the ratio to show with the interval: that of figures
    whose medians are over more than the rounds' values."""
    numerator, denominator = [float(v) for v in numerator], [float(v) for v in denominator]
    if not numerator or not denominator or statistics.median(denominator) == 0:
        return Ratio(None, reason="not measured")
    value = shown if shown is not None else statistics.median(numerator) / statistics.median(denominator)
    # A percentile bootstrap of two or three values covers far less often
    # than it claims: ask for as many rounds as the difference test does.
    needed = fewest_rounds_for_any_verdict()
    if min(len(numerator), len(denominator)) < needed:
        return Ratio(value, reason=f"{min(len(numerator), len(denominator))} rounds give no interval to trust, "
                                   f"at least {needed} do")

    def medians_ratio(top, bottom, axis=-1):
        return numpy.median(top, axis=axis) / numpy.median(bottom, axis=axis)
    interval = _bootstrap((numpy.array(numerator), numpy.array(denominator)), medians_ratio).confidence_interval
    return Ratio(value, float(interval.low), float(interval.high),
                 rounds=min(len(numerator), len(denominator)))


@dataclass
class TargetVerdict:
    verdict: str   # "met", "missed" or "cannot tell"
    reason: str
    ratio: Ratio


def judge_target(ratio, target=RATIO_TARGET):
    """A ratio held to at least target, on its interval: met when all of
    the interval reaches it, missed when none does."""
    if ratio.value is None:
        return TargetVerdict("cannot tell", "not measured", ratio)
    if ratio.low is None:
        return TargetVerdict("cannot tell", f"too few rounds to tell: {ratio.reason}", ratio)
    if ratio.low >= target:
        return TargetVerdict("met", f"met: all of the 95% interval is at or above {target}", ratio)
    if ratio.high < target:
        return TargetVerdict("missed", f"missed: all of the 95% interval is below {target}", ratio)
    # The interval narrows about as one over the square root of the rounds.
    half_width, distance = (ratio.high - ratio.low) / 2, abs(ratio.value - target)
    reason = f"cannot tell: the 95% interval holds {target}"
    if distance > 0:
        needed = math.ceil(ratio.rounds * (half_width / distance) ** 2)
        if needed <= MOST_ROUNDS_WORTH_NAMING:
            reason += f"; about {max(needed, ratio.rounds + 1)} rounds would tell"
    return TargetVerdict("cannot tell", reason, ratio)


# --- exact counts -------------------------------------------------------------

# Counts of instructions repeated on the same build agree within this; two
# counts further apart differ.
EXACT_MARGIN = 0.005


def judge_exact_difference(this, other, better):
    """this and other: an exact count's values, one per counted run, of two
    runs of tools/compare.py --exact. No test of chance: their medians
    differ or do not, by more than EXACT_MARGIN."""
    this, other = [float(v) for v in this], [float(v) for v in other]
    if not this or not other or statistics.median(other) == 0:
        return Difference("cannot tell", "not counted in both")
    ratio = statistics.median(this) / statistics.median(other)
    if abs(ratio - 1) <= EXACT_MARGIN:
        return Difference("no difference", f"no difference (exact counts within {EXACT_MARGIN:.1%})", ratio=ratio)
    verdict = "better" if (ratio > 1) == (better == "higher") else "worse"
    return Difference(verdict, f"{verdict} (exact counts {abs(ratio - 1):.1%} apart)", ratio=ratio)


def judge_exact_target(program, bare, target=RATIO_TARGET):
    """The bare loop's count over the program's, run by run (program[i]
    and bare[i] counted in the same run), held to at least target: met
    when every run's ratio reaches it, missed when none does."""
    pairs = [(p, b) for p, b in zip(program, bare) if p]
    if not pairs:
        return TargetVerdict("cannot tell", "not counted", Ratio(None, reason="not counted"))
    ratios = [b / p for p, b in pairs]
    ratio = Ratio(statistics.median(bare) / statistics.median(program), min(ratios), max(ratios), rounds=len(pairs))
    if ratio.low >= target:
        return TargetVerdict("met", f"met: every counted run's ratio is at or above {target}", ratio)
    if ratio.high < target:
        return TargetVerdict("missed", f"missed: every counted run's ratio is below {target}", ratio)
    return TargetVerdict("cannot tell", f"cannot tell: the counted runs' ratios lie on both sides of {target}", ratio)
