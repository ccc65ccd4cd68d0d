"""The report page of results files that are results files but broken in
places: each is still shown, what it cannot use left out with a line
saying so, and the page written without a traceback."""

import contextlib
import copy
import io
import os
import tempfile
import unittest

from tbench.page import write_report
from results_files import REFERENCE_FPS, measured_on, synthetic_results, write_results_file


def break_curve_times(results, value):
    results["curves"][0]["ms"][2] = value


def break_last_round(results, value):
    results["figures"][0]["rounds"][-1] = value


class BrokenParts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.good = synthetic_results(REFERENCE_FPS, 4, measured_on("Debian GNU/Linux 12 (bookworm), 12.11", 1))

    def test_each_broken_part_is_named_and_the_run_still_shown(self):
        # (what is broken, how, what the page says of it)
        cases = (
            ("ratios", lambda results: results.update(ratios=[1, 2]), "has ratios this version cannot read"),
            ("targets", lambda results: results.update(targets={"SDL": "met"}), "has targets this version cannot"),
            ("curves", lambda results: results.update(curves="none"), "has curves this version cannot read"),
            ("a frame time not a number", lambda results: break_curve_times(results, "slow"),
             "has frame-time curves that cannot be drawn"),
            ("a frame time of no frame", lambda results: break_curve_times(results, 1e308),
             "has frame-time curves that cannot be drawn"),
            ("a round too large for the test", lambda results: break_last_round(results, 1e308),
             "cannot be set against run 1"),
        )
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "good.json")
            write_results_file(good, self.good)
            for what, breaking, said in cases:
                with self.subTest(what):
                    broken = copy.deepcopy(self.good)
                    breaking(broken)
                    path = os.path.join(folder, "broken.json")
                    write_results_file(path, broken)
                    page = os.path.join(folder, "report.html")
                    errors = io.StringIO()
                    with contextlib.redirect_stderr(errors):
                        status = write_report([good, path], page)
                    self.assertEqual(status, 0, errors.getvalue())
                    self.assertIn(f"{path}: {said}", errors.getvalue())
                    with open(page, encoding="utf-8") as written:
                        content = written.read()
                    self.assertIn(f"{path}: {said}", content)
                    # Both runs' columns, both runs' bars.
                    self.assertEqual(content.count('<th scope="col"'), 2)
                    self.assertEqual(content.count('class="bar" data-run="1"'), len(REFERENCE_FPS))


if __name__ == "__main__":
    unittest.main()
