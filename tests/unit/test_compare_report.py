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
from results_files import REFERENCE_FPS, measured_on, synthetic_results, with_exact, write_results_file

COUNTED = "instructions/bare loop/SDL"


def break_curve_times(results, value):
    results["curves"][0]["ms"][2] = value


def break_last_round(results, value):
    results["figures"][0]["rounds"][-1] = value


def break_by_object(results, group, value):
    next(figure for figure in results["figures"] if figure["key"] == COUNTED)["by_object"][group] = value


class BrokenParts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.good = with_exact(synthetic_results(REFERENCE_FPS, 4, measured_on("Debian GNU/Linux 12 (bookworm), 12.11",
                                                                               1)))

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
            ("a group of shared objects this version does not know",
             lambda results: break_by_object(results, "GPU firmware", 5e6), f"has instructions by shared object "
                                                                              f"for {COUNTED} this version cannot"),
            ("instructions not a number", lambda results: break_by_object(results, "SDL_gfx", "many"),
             f"has instructions by shared object for {COUNTED}"),
            ("instructions below none", lambda results: break_by_object(results, "other", -1),
             f"has instructions by shared object for {COUNTED}"),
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
                    # Both runs' columns, both runs' bars, and a stacked bar of instructions for each
                    # source and library the run could read them of.
                    table = content[content.index('<table id="figures"'):]
                    self.assertEqual(table[:table.index("</thead>")].count('<th scope="col"'), 2)
                    self.assertEqual(content.count('class="bar" data-run="1"'), len(REFERENCE_FPS))
                    run_chart = content[content.index('id="instructions-1"'):]
                    run_chart = run_chart[:run_chart.index("</figure>")]
                    counted = {key for key in REFERENCE_FPS} - ({("bare loop", "SDL")} if "shared object" in said
                                                                else set())
                    for source, library in REFERENCE_FPS:
                        self.assertEqual(f'data-key="instructions/{source}/{library}"' in run_chart,
                                         (source, library) in counted, (source, library))


if __name__ == "__main__":
    unittest.main()
