"""What tools/compare.py measures, in one place: the libraries, the two
sources of frames (the real program and a bare loop of the same calls), and
every figure. The analysis, the console table, the CSV and JSON files, the
charts, the report page and the tests all loop over these lists, so a new
figure or library is one entry here."""

import math
import statistics
from dataclasses import dataclass
from typing import Callable, Optional, Tuple

LIBRARIES = ("SFML", "SDL")
SOURCES = ("program", "bare loop")
# The program starts on the first library, switches through the others
# with Space and back to the first once; a bare loop runs one library.
PROGRAM_RUNS = LIBRARIES + LIBRARIES[:1]
# The library whose status line the probe reads the drawn value of.
STATUS_LINE_LIBRARY = "SDL"

# Each program/bare loop ratio should reach this.
RATIO_TARGET = 0.97
# Figures judged different at this two-sided significance.
ALPHA = 0.05

COLOURS = {("program", "SFML"): "#4477AA", ("bare loop", "SFML"): "#88BBEE",
           ("program", "SDL"): "#CC6677", ("bare loop", "SDL"): "#EEAABB"}
# Frame-time percentiles kept in the results file for the curves.
CURVE_PERCENTILES = (10, 25, 50, 75, 90, 95, 99, 99.9)

EVERYWHERE = tuple((source, library) for source in SOURCES for library in LIBRARIES)


# Where a counted frame's instructions go, by the shared object that ran
# them; a figure's "by_object" holds one per frame for each of these.
INSTRUCTION_GROUPS = ("program", "SFML", "SDL 1.2", "SDL 2 or 3 below it", "SDL_gfx", "GL driver", "X11 and libc",
                      "other")


def percentile(values, fraction):
    """Nearest rank: the smallest value with at least fraction of all
    values at or below it."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def one_percent_low(milliseconds):
    """Frames per second over the slowest 1% of frames (at least one)."""
    slowest = sorted(milliseconds, reverse=True)[:max(1, math.ceil(len(milliseconds) / 100))]
    return 1000 / statistics.fmean(slowest)


@dataclass(frozen=True)
class Figure:
    name: str           # the first part of the figure's key: name/source/library
    what: str           # what it is, in words
    label: str          # a column heading
    unit: str
    better: str         # "higher" or "lower"
    kind: str           # "rate": over 1-second intervals; "frames": of frame times; "timing": one a round;
                        # "exact": counted under valgrind, one a counted run (tools/compare.py --exact)
    measured_on: Tuple[Tuple[str, str], ...] = EVERYWHERE
    of_frames: Optional[Callable] = None  # for "frames": the figure of a list of frame times in ms

    def key(self, source, library):
        return f"{self.name}/{source}/{library}"


FIGURES = (
    Figure("fps", "frames per second", "fps", "fps", "higher", "rate"),
    Figure("frame_ms_median", "frame time median", "frame ms median", "ms", "lower", "frames",
           of_frames=statistics.median),
    Figure("frame_ms_p95", "frame time 95th percentile", "p95", "ms", "lower", "frames",
           of_frames=lambda ms: percentile(ms, 0.95)),
    Figure("frame_ms_p99", "frame time 99th percentile", "p99", "ms", "lower", "frames",
           of_frames=lambda ms: percentile(ms, 0.99)),
    Figure("low_1pct_fps", "1% low", "1% low fps", "fps", "higher", "frames", of_frames=one_percent_low),
    Figure("startup_ms", "start-up: start to first frame", "start-up ms", "ms", "lower", "timing",
           measured_on=(("program", "SFML"), ("bare loop", "SFML"), ("bare loop", "SDL"))),
    # A switch is named by the library it switches to.
    Figure("switch_ms", "switch: Space released to the other library's first frame", "switch ms", "ms", "lower",
           "timing", measured_on=tuple(("program", library) for library in PROGRAM_RUNS[1:])),
    Figure("instructions", "instructions per frame", "instructions/frame", "instructions", "lower", "exact"),
)
BY_NAME = {figure.name: figure for figure in FIGURES}
# (name, source, library) of every timing measured once a round.
TIMINGS = tuple((figure.name, source, library) for figure in FIGURES if figure.kind == "timing"
                for source, library in figure.measured_on)


def order_of(key):
    """Where a figure stands among FIGURES, then among the runs it is
    measured on."""
    figure, (_, source, library) = figure_of_key(key), key.split("/")
    return FIGURES.index(figure), figure.measured_on.index((source, library))


def every_key():
    """(figure, source, library, key) of every figure a whole session gives,
    source by source, library by library."""
    return [(figure, source, library, figure.key(source, library))
            for source in SOURCES for library in LIBRARIES
            for figure in FIGURES if (source, library) in figure.measured_on]


def figure_of_key(key):
    return BY_NAME.get(key.split("/", 1)[0])


def other_library(library):
    """The library the program's switch to library comes from."""
    switched_to = PROGRAM_RUNS[1:]
    return PROGRAM_RUNS[switched_to.index(library)] if library in switched_to else None


def figure_label(key):
    """A figure's name in a table's first column."""
    figure, (_, source, library) = figure_of_key(key), key.split("/")
    if figure.name == "switch_ms":
        return f"switch {other_library(library)} -> {library}"
    return f"{figure.what.split(':')[0]}, {library} {source}"


def ratio_names():
    """(name, numerator key, denominator key) of the ratios a session gives:
    one library against the other per source, and each library's program
    against its bare loop, the one held to RATIO_TARGET."""
    first, second = LIBRARIES
    names = [(f"{first}/{second} {source}", f"fps/{source}/{first}", f"fps/{source}/{second}") for source in SOURCES]
    names += [(f"program/bare loop {library}", f"fps/program/{library}", f"fps/bare loop/{library}")
              for library in LIBRARIES]
    return names


def shown_value(value):
    """A figure's value as the console, its tables and the report page show
    it: millions as "40.2 M", whole above 100, otherwise about three
    significant digits."""
    if abs(value) >= 1e6:
        return f"{shown_value(value / 1e6)} M"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}" if abs(value) >= 1 else f"{value:.3g}"
