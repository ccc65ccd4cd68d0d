"""tools/compare, briefly, on a virtual display: it must produce its files,
count frames for every run, and find the SDL status line agreeing with the
frames the probe saw presented, and name for every run the SDL 1.2
implementation and the SDL and SFML versions the measured processes loaded.
The speed targets are only printed: on a shared machine they measure the
machine as much as the program.

With TILEBENCH_SDL12_COMPAT set (the sdl12-compat library), tools/compare
runs with --sdl12-compat and must find its library itself."""

import csv
import html.parser
import json
import math
import os
import re
import shutil
import subprocess
import unittest
from xml.etree import ElementTree

from tbench.registry import COLOURS, LIBRARIES, SOURCES, every_key, figure_label

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
OUT = os.environ.get("COMPARE_OUT", os.path.join(HERE, "..", "..", "out", "compare-test"))
SDL12_COMPAT = os.environ.get("TILEBENCH_SDL12_COMPAT")


def read_csv(name):
    with open(os.path.join(OUT, name), newline="") as table:
        return list(csv.DictReader(table))


def read_results(folder):
    with open(os.path.join(folder, "results.json")) as results:
        return json.load(results)


def report_facts(folder, fact):
    """The cells of one fact row of the report page in folder, column by
    column."""
    class Cells(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.cells, self.inside = [], False

        def handle_starttag(self, tag, attributes):
            if tag == "td" and ("data-fact", fact) in attributes:
                self.cells.append("")
                self.inside = True

        def handle_endtag(self, tag):
            self.inside = self.inside and tag != "td"

        def handle_data(self, data):
            if self.inside:
                self.cells[-1] += data
    parser = Cells()
    with open(os.path.join(folder, "report.html"), encoding="utf-8") as page:
        parser.feed(page.read())
    return parser.cells


SVG = "{http://www.w3.org/2000/svg}"


def read_svg(name):
    """The root of a chart file, which must be well-formed SVG drawn at a
    legible size."""
    root = ElementTree.parse(os.path.join(OUT, name)).getroot()
    assert root.tag == SVG + "svg", root.tag
    assert float(root.get("width")) >= 400 and float(root.get("font-size")) >= 11, root.attrib
    return root


def off_scale(positions, values, scale=lambda value: value):
    """How far, in the chart's units, the farthest of positions lies from
    the straight line through the first and the last: the positions of
    values drawn to one scale (linear, or log with scale=math.log) lie on
    it."""
    order = sorted(range(len(values)), key=lambda index: values[index])
    low, high = order[0], order[-1]
    per_unit = (positions[high] - positions[low]) / (scale(values[high]) - scale(values[low]))
    return max(abs(positions[low] + (scale(value) - scale(values[low])) * per_unit - position)
               for position, value in zip(positions, values))


def run_compare(*arguments, timeout=300):
    command = [os.path.join(TOOLS, "compare.py"), "--no-build", "--virtual", *arguments]
    env = dict(os.environ)
    if SDL12_COMPAT:
        command.append("--sdl12-compat")
        env.pop("LD_LIBRARY_PATH", None)
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)


def dpkg_query(*arguments):
    return subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True, check=True,
                          timeout=30).stdout


def upstream_version(package):
    """1.2.15 of an installed package at version 1.2.15+dfsg2-8."""
    return re.split(r"[-+~]", dpkg_query("-W", "-f=${Version}", package).split(":")[-1])[0]


def expected_libraries():
    """What the runs must report, as the package database knows it. The
    sdl12-compat library named comes with its own package where the system's
    SDL 1.2 is the classic one, and is the system's SDL 1.2 elsewhere."""
    if SDL12_COMPAT:
        sdl_package = dpkg_query("-S", os.path.realpath(SDL12_COMPAT)).split(":")[0]
    else:
        sdl_package = "libsdl1.2debian"
    return {"sdl_implementation": "sdl12-compat" if SDL12_COMPAT else "SDL 1.2 classic",
            "sdl_version": upstream_version(sdl_package),
            "sfml_version": upstream_version("libsfml-dev"),
            "sdl_package": sdl_package}


class Compare(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        cls.expected = expected_libraries()
        cls.done = run_compare("--rounds", "2", "--seconds", "3", "--out", OUT)

    def test_ends_well_and_says_where_the_files_are(self):
        self.assertEqual(self.done.returncode, 0, self.done.stdout + self.done.stderr)
        self.assertIn(os.path.abspath(OUT), self.done.stdout)
        files = next(line for line in self.done.stdout.splitlines() if line.startswith("files: "))
        self.assertIn(" report.html", files)
        # The page of this one run.
        self.assertEqual(report_facts(OUT, "results file"), [os.path.join(OUT, "results.json")])
        self.assertEqual(report_facts(OUT, "date"), [read_results(OUT)["measured"]["date"]])

    def test_every_run_has_counted_intervals(self):
        rows = read_csv("intervals.csv")
        for source in SOURCES:
            for library in LIBRARIES:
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
        for library in LIBRARIES:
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

    def test_rate_chart_draws_the_four_bars_to_scale_titled_with_the_libraries(self):
        chart = read_svg("compare.svg")
        words = " ".join("".join(element.itertext()) for element in chart.iter(SVG + "text"))
        expected = self.expected
        for label in ("SFML program", "SFML bare loop", "SDL program", "SDL bare loop",
                      f"{expected['sdl_implementation']} {expected['sdl_version']}, SFML {expected['sfml_version']}"):
            self.assertIn(label, words)
        medians = {figure["key"]: figure["median"] for figure in read_results(OUT)["figures"]}
        bars = {bar.get("data-key"): bar for bar in chart.iter(SVG + "rect") if bar.get("class") == "bar"}
        self.assertEqual(set(bars), {f"fps/{source}/{library}" for source in SOURCES for library in LIBRARIES})
        scale = [float(bar.get("width")) / medians[key] for key, bar in bars.items()]
        self.assertLess(max(scale) / min(scale), 1.005, scale)
        for key, bar in bars.items():
            _, source, library = key.split("/")
            self.assertEqual(bar.get("fill").upper(), COLOURS[source, library].upper())

    def test_frame_times_start_up_and_switches(self):
        figures = {figure["key"]: figure for figure in read_results(OUT)["figures"]}
        # Every figure the registry names, each with a value a round; instructions are counted only with --exact.
        measured = [(figure, key) for figure, _, _, key in every_key() if figure.kind != "exact"]
        self.assertEqual(set(figures), {key for _, key in measured})
        for figure, key in measured:
            with self.subTest(key):
                self.assertEqual(len(figures[key]["rounds"]), 2)
                self.assertTrue(figures[key]["min"] <= min(figures[key]["rounds"])
                                <= max(figures[key]["rounds"]) <= figures[key]["max"], figures[key])
        for source in SOURCES:
            for library in LIBRARIES:
                with self.subTest(source=source, library=library):
                    median, p95, p99, low = (figures[f"{key}/{source}/{library}"] for key in
                                             ("frame_ms_median", "frame_ms_p95", "frame_ms_p99", "low_1pct_fps"))
                    self.assertGreater(median["count"], 100)
                    self.assertEqual({p95["count"], p99["count"], low["count"]}, {median["count"]})
                    self.assertTrue(0 < median["median"] <= p95["median"] <= p99["median"], (median, p95, p99))
                    # The slowest 1% are no faster than the median frame.
                    self.assertLessEqual(low["median"], 1000 / median["median"])
                    for figure in (median, p95, p99, low):
                        self.assertLessEqual(figure["min"], figure["max"])
        for figure, _, _, key in every_key():
            if figure.kind != "timing":
                continue
            with self.subTest(key):
                figure = figures[key]
                self.assertEqual(figure["count"], 2)
                self.assertTrue(0 < figure["min"] <= figure["median"] <= figure["max"] < 10_000, figure)

    def test_frame_time_chart_draws_every_frame_of_round_1_to_scale(self):
        chart = read_svg("frametimes.svg")
        words = " ".join("".join(element.itertext()) for element in chart.iter(SVG + "text"))
        lines = {(line.get("data-source"), line.get("data-library")): line for line in chart.iter(SVG + "polyline")}
        self.assertEqual(set(lines), set(COLOURS))
        frames = read_csv("frametimes.csv")
        for (source, library), line in lines.items():
            with self.subTest(source=source, library=library):
                self.assertIn(f"{library} {source}", words)
                self.assertEqual(line.get("stroke").upper(), COLOURS[source, library].upper())
                drawn = [tuple(map(float, point.split(","))) for point in line.get("points").split()]
                measured = [(float(row["seconds"]), float(row["ms"])) for row in frames
                            if (row["round"], row["source"], row["library"]) == ("1", source, library)
                            and float(row["ms"]) > 0]
                self.assertEqual(len(drawn), len(measured))
                # Time to the right on one linear scale, frame times up on one log scale.
                self.assertLess(off_scale([x for x, _ in drawn], [seconds for seconds, _ in measured]), 0.5)
                self.assertLess(off_scale([y for _, y in drawn], [ms for _, ms in measured], math.log), 0.5)
                slowest = max(range(len(measured)), key=lambda index: measured[index][1])
                self.assertLessEqual(drawn[slowest][1], min(y for _, y in drawn) + 0.1,
                                     "the slowest frame drawn highest")

    def test_results_file_says_what_was_measured(self):
        measured = read_results(OUT)["measured"]
        expected = self.expected
        self.assertEqual({field: measured[field] for field in ("sdl_implementation", "sdl_version", "sfml_version")},
                         {field: expected[field] for field in ("sdl_implementation", "sdl_version", "sfml_version")})
        head = subprocess.run(["git", "-C", TOOLS, "rev-parse", "HEAD"], capture_output=True, text=True).stdout
        if head:
            self.assertTrue(measured["commit"].startswith(head.strip()), measured["commit"])
        # The virtual display: Xvfb, its default screen, openbox, Mesa's GL.
        self.assertEqual((measured["screen"], measured["window_manager"]), ("1280x1024", "Openbox"))
        self.assertIn("X.Org", measured["x_server"])
        self.assertIn("Mesa", measured["gl_version"])
        self.assertTrue(measured["gl_vendor"] and measured["gl_renderer"])
        self.assertEqual(measured["cores"], os.cpu_count())
        self.assertNotEqual(measured["cpu_model"], "unknown")
        self.assertEqual((len(measured["load_average_before"]), len(measured["load_average_after"])), (3, 3))

    def test_against_an_older_run(self):
        newer = OUT + "-against"
        shutil.rmtree(newer, ignore_errors=True)
        # A run gives its first figures after two seconds of frames: a third
        # keeps a stall at its end on a busy machine from leaving a figure out.
        done = run_compare("--rounds", "1", "--seconds", "3", "--out", newer,
                           "--against", os.path.join(OUT, "results.json"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        older = {figure["key"]: figure for figure in read_results(OUT)["figures"]}
        this = read_results(newer)["figures"]
        self.assertEqual({figure["key"] for figure in this}, set(older))
        # Its page: the older run first, this one against it.
        self.assertEqual(report_facts(newer, "results file"),
                         [os.path.join(OUT, "results.json"), os.path.join(newer, "results.json")])
        self.assertEqual(report_facts(newer, "date"), [read_results(folder)["measured"]["date"]
                                                       for folder in (OUT, newer)])
        lines = done.stdout.split("\nagainst ", 1)[1].splitlines()
        for figure in this:
            old = older[figure["key"]]
            with self.subTest(figure["key"]):
                # Each figure's line: its name, this median, the older one, the ratio, the verdict. One round
                # against two is too few for the test to tell anything.
                label = figure_label(figure["key"])
                line = next(line for line in lines if line.startswith(label + " "))
                ratio = float(line[len(label):].split()[2])
                self.assertAlmostEqual(ratio, figure["median"] / old["median"], places=3)
                self.assertIn("too few rounds to tell (1 and 2; the test needs at least 4 in each)", line)


if __name__ == "__main__":
    unittest.main()
