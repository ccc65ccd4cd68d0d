"""The results file of tools/compare.py: what is written is read back as
it was, and a file of the first format is read as one of the current
format, with what it lacks said, so that the report page and --against
set it beside a current run."""

import contextlib
import io
import json
import os
import tempfile
import unittest

from tbench.analysis import compare_figures
from tbench.page import write_report
from tbench.registry import BY_NAME, LIBRARIES, SOURCES, every_key
from tbench.results import RESULTS_FORMAT, read_results
from results_files import REFERENCE_FPS, measured_on, synthetic_results, with_exact, write_results_file

DROPPED = "frame_ms_p95"


def first_format(results):
    """The same run as the first tools/compare wrote it: no values of the
    rounds, no curves, no system release, targets that said only whether
    they were met, and one figure it did not measure yet."""
    measured = {key: value for key, value in results["measured"].items() if key != "os"}
    figures = [{key: value for key, value in figure.items() if key != "rounds"} for figure in results["figures"]
               if not figure["key"].startswith(DROPPED + "/")]
    targets = [{"name": target["name"], "value": target["value"].split(" ")[0], "met": target["met"]}
               for target in results["targets"]]
    return {"format": "tilebench-compare-results 1", "measured": measured, "figures": figures,
            "ratios": results["ratios"], "targets": targets}


class ResultsFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        # The program 10% slower than the bare loop on SDL: one target met, one missed.
        cls.current = synthetic_results(REFERENCE_FPS, 5, measured_on("Debian GNU/Linux 12 (bookworm), 12.11", 1))
        cls.current_file = os.path.join(cls.folder.name, "current.json")
        write_results_file(cls.current_file, cls.current)
        cls.first = first_format(cls.current)
        cls.first_file = os.path.join(cls.folder.name, "first.json")
        with open(cls.first_file, "w") as out:
            json.dump(cls.first, out)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_read_back_as_written(self):
        exact = with_exact(self.current)
        exact_file = os.path.join(self.folder.name, "exact.json")
        write_results_file(exact_file, exact)
        for path, written in ((self.current_file, self.current), (exact_file, exact)):
            with self.subTest(path):
                notes = []
                read = read_results(path, notes)
                self.assertEqual(notes, [])
                self.assertEqual(read, json.loads(json.dumps(dict(written, format=RESULTS_FORMAT))))

    def test_first_format_read_as_the_current_one(self):
        notes = []
        read = read_results(self.first_file, notes)
        self.assertEqual(read["format"], RESULTS_FORMAT)
        self.assertEqual(len(notes), 1, notes)
        self.assertIn("first format", notes[0])
        self.assertEqual(read["measured"], self.first["measured"])
        self.assertEqual(read["ratios"], self.current["ratios"])
        self.assertEqual(read["curves"], [])
        self.assertEqual([figure["key"] for figure in read["figures"]],
                         [figure["key"] for figure in self.first["figures"]])
        for figure in read["figures"]:
            self.assertEqual(figure["rounds"], [])
        verdicts = {target["key"]: target["verdict"] for target in read["targets"]}
        self.assertEqual(verdicts, {target["key"]: "met" if target["met"] else "missed"
                                    for target in self.current["targets"]})
        self.assertEqual(set(verdicts.values()), {"met", "missed"})
        for target in read["targets"]:
            if target["key"].startswith("program/bare loop/"):
                with self.subTest(target["key"]):
                    self.assertEqual((target["low"], target["high"]), (None, None))
                    expected = next(t["ratio"] for t in self.current["targets"] if t["key"] == target["key"])
                    self.assertAlmostEqual(target["ratio"], expected, places=3)

        # Set beside a current run: every figure read, none judged without values of its rounds.
        compared = compare_figures(self.current["figures"], read["figures"])
        for figure, old, difference in compared:
            with self.subTest(figure["key"]):
                if figure["key"].startswith(DROPPED + "/"):
                    self.assertIsNone(old)
                    continue
                self.assertEqual(difference.verdict, "cannot tell")
                self.assertIn("no values of the rounds", difference.reason)
                self.assertAlmostEqual(difference.ratio, figure["median"] / old["median"])

    def test_page_of_a_first_format_file(self):
        page = os.path.join(self.folder.name, "report.html")
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status = write_report([self.current_file, self.first_file], page)
        self.assertEqual(status, 0, errors.getvalue())
        with open(page, encoding="utf-8") as written:
            content = written.read()
        lacking = BY_NAME[DROPPED].what
        for said in ("a results file of the first format", f"lacks {lacking} (", "has no frame-time curves"):
            with self.subTest(said):
                self.assertIn(f"{self.first_file}: {said}", errors.getvalue())
                self.assertIn(f"{self.first_file}: {said}", content)
        lacking_line = next(line for line in errors.getvalue().splitlines() if lacking in line)
        for source in SOURCES:
            for library in LIBRARIES:
                self.assertIn(f"{library} {source}", lacking_line)
        # Its targets' verdicts without an interval, and a gap for each figure it lacks.
        self.assertEqual(content.count('<span class="interval">no 95% interval</span>'), len(LIBRARIES))
        # Instructions counted by neither run are no row of the table.
        self.assertEqual(content.count('<td data-run="1" data-key="'),
                         len([figure for figure, *_ in every_key() if figure.kind != "exact"]))
        self.assertEqual(content.count('class="missing" title="not in this results file"'),
                         len(LIBRARIES) * len(SOURCES))
        # Each figure it has set against run 1's, with no verdict for want of values of the rounds.
        self.assertEqual(content.count('data-verdict="cannot tell" data-comparison="two sessions"'),
                         len(self.first["figures"]))
        self.assertEqual(content.count('title="no values of the rounds">'), len(self.first["figures"]))

if __name__ == "__main__":
    unittest.main()
