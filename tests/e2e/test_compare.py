"""tools/compare, briefly, on a virtual display: it must produce its files,
count frames for every run, and find the SDL status line agreeing with the
frames the probe saw presented. The speed targets are only printed: on a
shared machine they measure the machine as much as the program."""

import csv
import os
import shutil
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
OUT = os.environ.get("COMPARE_OUT", os.path.join(HERE, "..", "..", "out", "compare-test"))


def read_csv(name):
    with open(os.path.join(OUT, name), newline="") as table:
        return list(csv.DictReader(table))


class Compare(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        cls.done = subprocess.run([os.path.join(TOOLS, "compare"), "--no-build", "--virtual", "--rounds", "2",
                                  "--seconds", "3", "--out", OUT], capture_output=True, text=True, timeout=240)

    def test_ends_well_and_says_where_the_files_are(self):
        self.assertEqual(self.done.returncode, 0, self.done.stdout + self.done.stderr)
        self.assertIn(os.path.abspath(OUT), self.done.stdout)

    def test_every_run_has_counted_intervals(self):
        rows = read_csv("intervals.csv")
        for source in ("program", "bare loop"):
            for library in ("SFML", "SDL"):
                for round_number in ("1", "2"):
                    with self.subTest(source=source, library=library, round=round_number):
                        frames = [int(row["frames"]) for row in rows if (row["source"], row["library"],
                                                                         row["round"]) == (source, library,
                                                                                           round_number)]
                        self.assertGreaterEqual(len(frames), 1)
                        self.assertTrue(all(count > 0 for count in frames), frames)

    def test_sdl_status_line_agrees_with_the_presents(self):
        checks = read_csv("statusline.csv")
        # At least one closed interval a run, checked in both rounds.
        self.assertEqual({row["round"] for row in checks}, {"1", "2"})
        for row in checks:
            self.assertEqual(row["ok"], "True", row)
            self.assertGreater(int(row["counted"]), 0, row)
        summary = {row["name"]: row for row in read_csv("summary.csv")}
        target = next(row for name, row in summary.items() if name.startswith("SDL status line"))
        self.assertEqual(target["met"], "yes", target)
        for library in ("SFML", "SDL"):
            self.assertIn(f"program/bare loop {library}", summary)

    def test_chart_is_an_svg_with_the_four_bars(self):
        with open(os.path.join(OUT, "compare.svg")) as chart:
            picture = chart.read()
        self.assertIn("<svg", picture)
        for label in ("SFML program", "SFML bare loop", "SDL program", "SDL bare loop"):
            self.assertIn(label, picture)


if __name__ == "__main__":
    unittest.main()
