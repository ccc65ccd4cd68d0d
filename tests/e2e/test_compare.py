"""tools/compare, briefly, on a virtual display: it must produce its files,
count frames for every run, and find the SDL status line agreeing with the
frames the probe saw presented, and name for every run the SDL 1.2
implementation and the SDL and SFML versions the measured processes loaded.
The speed targets are only printed: on a shared machine they measure the
machine as much as the program.

With TILEBENCH_SDL12_COMPAT set (the sdl12-compat library), tools/compare
runs with --sdl12-compat and must find its library itself."""

import csv
import os
import re
import shutil
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
OUT = os.environ.get("COMPARE_OUT", os.path.join(HERE, "..", "..", "out", "compare-test"))
SDL12_COMPAT = os.environ.get("TILEBENCH_SDL12_COMPAT")


def read_csv(name):
    with open(os.path.join(OUT, name), newline="") as table:
        return list(csv.DictReader(table))


def dpkg_query(*arguments):
    return subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True, check=True,
                          timeout=30).stdout


def upstream_version(package):
    """1.2.15 of an installed package at version 1.2.15+dfsg2-8."""
    return re.split(r"[-+~]", dpkg_query("-W", "-f=${Version}", package).split(":")[-1])[0]


def expected_libraries():
    """What the runs must report, as the package database knows it."""
    sdl_package = "libsdl1.2-compat" if SDL12_COMPAT else "libsdl1.2debian"
    return {"sdl_implementation": "sdl12-compat" if SDL12_COMPAT else "SDL 1.2 classic",
            "sdl_version": upstream_version(sdl_package),
            "sfml_version": upstream_version("libsfml-window2.5"),
            "sdl_package": sdl_package}


class Compare(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        cls.expected = expected_libraries()
        command = [os.path.join(TOOLS, "compare"), "--no-build", "--virtual", "--rounds", "2", "--seconds", "3",
                   "--out", OUT]
        env = dict(os.environ)
        if SDL12_COMPAT:
            command.append("--sdl12-compat")
            env.pop("LD_LIBRARY_PATH", None)
        cls.done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)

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

    def test_every_run_names_the_libraries_it_loaded(self):
        expected = self.expected
        fields = ("sdl_implementation", "sdl_version", "sfml_version")
        rows = read_csv("intervals.csv")
        fps_rows = [row for row in read_csv("summary.csv") if row["row"] == "fps"]
        self.assertEqual(len(fps_rows), 4, fps_rows)
        sdl_files = set()
        for table, chosen in (("intervals.csv", rows), ("summary.csv", fps_rows)):
            for row in chosen:
                with self.subTest(table=table, row=row):
                    self.assertEqual({field: row[field] for field in fields},
                                     {field: expected[field] for field in fields})
                    sdl_files.add(row["sdl_file"])
        # The file the processes mapped belongs to the implementation's package.
        self.assertEqual(len(sdl_files), 1, sdl_files)
        owner = dpkg_query("-S", sdl_files.pop()).split(":")[0]
        self.assertEqual(owner, expected["sdl_package"])
        if SDL12_COMPAT:
            self.assertEqual(rows[0]["sdl_file"], os.path.realpath(SDL12_COMPAT))

        loaded = f"{expected['sdl_implementation']} {expected['sdl_version']}, SFML {expected['sfml_version']}"
        run_lines = [line for line in self.done.stdout.splitlines() if line.startswith("round ")]
        self.assertEqual(len(run_lines), 8, self.done.stdout)
        for line in run_lines:
            self.assertTrue(line.endswith(f"[{loaded}]"), line)
        table_rows = [line for line in self.done.stdout.splitlines()
                      if re.match(r"(SFML|SDL) (program|bare loop) ", line)]
        self.assertEqual(len(table_rows), 4, self.done.stdout)
        for line in table_rows:
            self.assertTrue(line.endswith(loaded), line)

    def test_chart_is_an_svg_with_the_four_bars_and_the_libraries(self):
        with open(os.path.join(OUT, "compare.svg")) as chart:
            picture = chart.read()
        self.assertIn("<svg", picture)
        expected = self.expected
        for label in ("SFML program", "SFML bare loop", "SDL program", "SDL bare loop",
                      f"{expected['sdl_implementation']} {expected['sdl_version']}, SFML {expected['sfml_version']}"):
            self.assertIn(label, picture)


if __name__ == "__main__":
    unittest.main()
