"""tools/compare --exact on a short count, on a virtual display: every
frame counted under callgrind from a present after a warm-up, the counted
runs of one build agreeing within half a percent, each frame's
instructions split by shared object where the library that draws it
should have them, the program/bare loop target met or missed, and the
counts in the results file, instructions.csv, the callgrind dumps, the
page, and a later run set against this one.

With TILEBENCH_SDL12_COMPAT set, on sdl12-compat."""

import csv
import html.parser
import json
import os
import shutil
import statistics
import unittest

from tbench.exact import read_dump
from tbench.registry import INSTRUCTION_GROUPS, LIBRARIES, SOURCES, figure_label
from test_compare import SDL12_COMPAT, run_compare

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.environ.get("COMPARE_EXACT_OUT", os.path.join(HERE, "..", "..", "out", "compare-exact-test"))
# A short count after the usual warm-up: the warm-up's presents, the frames
# counted, the runs.
FROM, FRAMES, RUNS = 20, 3, 2
# How far the counted runs of one build may be apart.
AGREEMENT = 0.005
# A run under callgrind on a busy machine: an SFML frame takes a second or more.
SECONDS_A_RUN = 700


def results(folder):
    with open(os.path.join(folder, "results.json")) as results_file:
        return json.load(results_file)


def counted_figures(folder):
    return {figure["key"]: figure for figure in results(folder)["figures"]
            if figure["key"].startswith("instructions/")}


def dump_path(source, library, run):
    dumps = os.path.join(OUT, "callgrind")
    if source == "program":
        return os.path.join(dumps, f"callgrind.program.{run}.out.{LIBRARIES.index(library) + 1}")
    return os.path.join(dumps, f"callgrind.bare-loop-{library}.{run}.out.1")


def runs_by_object(key):
    """Each counted run's instructions a frame by shared object, from its dump: where runs that disagree differ."""
    source, library = key.split("/")[1:]
    return [{group: round(count / FRAMES) for group, count in read_dump(dump_path(source, library, run))[1].items()}
            for run in range(1, RUNS + 1)]


def lead_verdicts(folder):
    """{(run, key): verdict} of the page's lead, as the reader sees it."""
    class Lead(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.verdicts = {}

        def handle_starttag(self, tag, attributes):
            attributes = dict(attributes)
            if "lead-target" in (attributes.get("class") or "").split():
                self.verdicts[int(attributes["data-run"]), attributes["data-key"]] = attributes["data-verdict"]
    parser = Lead()
    with open(os.path.join(folder, "report.html"), encoding="utf-8") as page:
        parser.feed(page.read())
    return parser.verdicts


class Exact(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        cls.done = run_compare("--rounds", "1", "--seconds", "2", "--out", OUT, "--exact", "--exact-from",
                               str(FROM), "--exact-frames", str(FRAMES), "--exact-runs", str(RUNS),
                               timeout=SECONDS_A_RUN)
        if cls.done.returncode != 0:
            raise AssertionError(f"compare --exact ended with {cls.done.returncode}:\n{cls.done.stdout}"
                                 f"{cls.done.stderr}")
        cls.figures = counted_figures(OUT)

    def test_every_source_and_library_counted_in_agreeing_runs(self):
        measured = results(OUT)["measured"]["exact"]
        self.assertEqual((measured["from_present"], measured["frames"], measured["runs"]), (FROM, FRAMES, RUNS))
        self.assertIn("callgrind", measured["tool"])
        self.assertEqual(measured["llvmpipe_threads"], "0")
        self.assertEqual(set(self.figures), {f"instructions/{source}/{library}" for source in SOURCES
                                             for library in LIBRARIES})
        for key, figure in self.figures.items():
            with self.subTest(key):
                self.assertEqual(len(figure["rounds"]), RUNS)
                self.assertEqual(figure["median"], statistics.median(figure["rounds"]))
                spread = (figure["max"] - figure["min"]) / figure["median"]
                if spread > AGREEMENT:
                    self.fail(f"runs {spread:.3%} apart, {figure['rounds']}; by object: {runs_by_object(key)}")
                # An SDL frame of this scene is millions of instructions, SFML's on llvmpipe more.
                self.assertGreater(figure["median"], 1e6)

    def test_instructions_go_where_each_library_draws(self):
        # sdl12-compat hands the frame to the SDL below it, which presents it
        # through the GL driver; the classic library draws it itself and
        # hands it to the X server.
        sdl_groups = ("SDL 1.2", "SDL 2 or 3 below it", "GL driver") if SDL12_COMPAT else ("SDL 1.2",)
        for key, figure in self.figures.items():
            groups = figure["by_object"]
            with self.subTest(key):
                self.assertEqual(list(groups), list(INSTRUCTION_GROUPS))
                self.assertAlmostEqual(sum(groups.values()) / figure["median"], 1, places=6)
                if figure["source"] == "program":
                    # Its own code runs every frame: its loop, meter and status line.
                    self.assertGreater(groups["program"], 0)
                if figure["library"] == "SFML":
                    self.assertGreater(groups["GL driver"] / figure["median"], 0.5, groups)
                    self.assertGreater(groups["SFML"], 0)
                    self.assertEqual(groups["SDL_gfx"], 0)
                else:
                    self.assertGreater(sum(groups[group] for group in sdl_groups) / figure["median"], 0.5, groups)
                    self.assertGreater(groups["SDL_gfx"], 0)
                    self.assertEqual(groups["SFML"], 0)
                if SDL12_COMPAT and figure["library"] == "SDL":
                    self.assertGreater(groups["SDL 2 or 3 below it"], groups["SDL 1.2"], groups)

    def test_the_target_is_met_or_missed_on_the_counts(self):
        targets = {target["key"]: target for target in results(OUT)["targets"]}
        for library in LIBRARIES:
            target = targets[f"program/bare loop instructions/{library}"]
            program, bare = (self.figures[f"instructions/{source}/{library}"] for source in SOURCES)
            with self.subTest(library):
                self.assertIn(target["verdict"], ("met", "missed"), target)
                self.assertAlmostEqual(target["ratio"], bare["median"] / program["median"])
                self.assertEqual(target["verdict"] == "met", target["ratio"] >= 0.97)
                self.assertEqual(lead_verdicts(OUT)[0, target["key"]], target["verdict"])

    def test_the_counts_in_the_table_and_the_dumps(self):
        with open(os.path.join(OUT, "instructions.csv"), newline="") as table:
            rows = list(csv.DictReader(table))
        dumps = os.path.join(OUT, "callgrind")
        for (source, library), figure in ((key.split("/")[1:], figure) for key, figure in self.figures.items()):
            chosen = [row for row in rows if (row["source"], row["library"]) == (source, library)]
            with self.subTest(source=source, library=library):
                self.assertEqual([float(row["instructions"]) for row in chosen],
                                 [round(value, 1) for value in figure["rounds"]])
                for run, value in enumerate(figure["rounds"], 1):
                    name, by_object = read_dump(dump_path(source, library, run))
                    self.assertEqual(name, f"{library} frames")
                    self.assertEqual(sum(by_object.values()) / FRAMES, value)

    def test_a_later_run_against_this_one(self):
        later = OUT + "-against"
        shutil.rmtree(later, ignore_errors=True)
        # Named as a user would, from where compare runs: not from where the program runs.
        done = run_compare("--rounds", "1", "--seconds", "2", "--out", os.path.relpath(later), "--exact",
                           "--exact-from", str(FROM), "--exact-frames", str(FRAMES), "--exact-runs", "1",
                           "--against", os.path.join(OUT, "results.json"), timeout=SECONDS_A_RUN)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.split("\nagainst ", 1)[1].splitlines()
        for key, figure in counted_figures(later).items():
            with self.subTest(key):
                # The same build counted again: the same instructions, within the runs' agreement.
                self.assertLessEqual(abs(figure["median"] / self.figures[key]["median"] - 1), AGREEMENT)
                line = next(line for line in lines if line.startswith(figure_label(key) + " "))
                self.assertIn("no difference (exact counts within 0.5%)", line)
        # Its page: this run first, the later one beside it, each with its own exact verdicts.
        verdicts = lead_verdicts(later)
        for run, folder in enumerate((OUT, later)):
            for target in results(folder)["targets"]:
                if target["key"].startswith("program/bare loop instructions/"):
                    self.assertEqual(verdicts[run, target["key"]], target["verdict"])


if __name__ == "__main__":
    unittest.main()
