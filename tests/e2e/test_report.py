"""tools/compare --report's page, opened from disk in a real browser
(Debian's headless Chromium through Selenium): its lead, run by run, against
the results files (the faster library and by how much, the program against
its bare loop by wall clock and by instructions counted), then what it
shows of every run and figure, each run after the first judged as
compare_figures judges it, the charts drawn at a legible size on a wide
screen and a phone's, no script, no console error, no request but the
page's own, and the files it cannot use named on the page."""

import json
import math
import os
import re
import shutil
import statistics
import subprocess
import unittest
import urllib.parse
from contextlib import contextmanager
from xml.etree import ElementTree

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common import utils
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from tbench.analysis import compare_figures
from tbench.registry import BY_NAME, COLOURS, INSTRUCTION_GROUPS, LIBRARIES, SOURCES, every_key, ratio_names
from tbench.stats import MOST_ROUNDS_WORTH_NAMING, ratio_of_medians, rounds_to_show
from results_files import (REFERENCE_FPS, REFERENCE_INSTRUCTIONS, measured_on, synthetic_results, with_exact,
                           write_results_file)

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "..", "tools", "compare.py")
OUT = os.path.abspath(os.environ.get("REPORT_OUT", os.path.join(HERE, "..", "..", "out", "report-test")))
WIDE, PHONE = (1366, 900), (375, 800)
# A busy machine may take its time to start the browser and lay a page out.
BROWSER_TIMEOUT = 120
# A file name and a window manager's name with markup in them.
MARKUP_NAME = 'trixie <i>fast<i> & "co".json'
HOSTILE = '<script>document.title = "run"</script><b onclick="x()">Openbox & co</b>'


# --- the browser ----------------------------------------------------------------

class LoopbackService(Service):
    """chromedriver reached at 127.0.0.1 rather than at "localhost": a
    minimal system may have no /etc/hosts to give that name an address."""

    @property
    def service_url(self):
        return f"http://127.0.0.1:{self.port}"

    def is_connectable(self):
        return utils.is_connectable(self.port, "127.0.0.1")


def start_browser():
    options = Options()
    # chromedriver talks to the browser over a pipe, not a port on "localhost", for the same reason.
    for argument in ("--remote-debugging-pipe", "--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=LoopbackService("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(BROWSER_TIMEOUT)
    driver.set_script_timeout(BROWSER_TIMEOUT)
    return driver


def wait_for(driver, condition, what):
    """condition(driver)'s first true value, within BROWSER_TIMEOUT; the
    error says what it last returned."""
    seen = []

    def check(driver):
        seen[:] = [condition(driver)]
        return seen[0]
    try:
        return WebDriverWait(driver, BROWSER_TIMEOUT, poll_frequency=0.1).until(check)
    except TimeoutException:
        raise AssertionError(f"after {BROWSER_TIMEOUT} s, still not {what}; last saw {seen[:1]}") from None


def resize(driver, size):
    driver.set_window_size(*size)
    wait_for(driver, lambda d: d.execute_script("return window.innerWidth") == size[0] and d.execute_script(
        "return document.readyState") == "complete", f"a laid-out page {size[0]} px wide")


# Everything the checks read, in one round trip to the browser.
READ_PAGE = """
const of = (cell, selector, read) => { const found = cell.querySelector(selector); return found ? read(found) : null; };
const box = element => { const r = element.getBoundingClientRect(); return {width: r.width, height: r.height}; };
return {
  figures: Array.from(document.querySelectorAll('td[data-key]')).map(td => ({
    run: +td.dataset.run, key: td.dataset.key, text: td.textContent,
    value: of(td, '.value', e => e.textContent), spread: of(td, '.spread', e => e.textContent),
    verdict: of(td, '.verdict', e => e.dataset.verdict || ''), verdictText: of(td, '.verdict', e => e.textContent),
    comparison: of(td, '.verdict', e => e.dataset.comparison || '')})),
  leads: Array.from(document.querySelectorAll('section.lead')).map(s => ({
    run: +s.dataset.run, answer: of(s, '.answer', e => Object.assign({text: e.textContent}, e.dataset)),
    targets: Array.from(s.querySelectorAll('.lead-target[data-key]')).map(e => ({
      key: e.dataset.key, verdict: e.dataset.verdict, text: e.textContent})),
    ways: Array.from(s.querySelectorAll('li[data-how]')).map(e => e.textContent)})),
  order: ['section.lead:last-of-type', '#rate-chart', '#machines', '#figures'].map(selector => {
    const found = document.querySelector(selector); return found ? found.getBoundingClientRect().top : null; }),
  moreRounds: Array.from(document.querySelectorAll('#more-rounds li[data-key]')).map(e => ({
    run: +e.dataset.run, key: e.dataset.key, rounds: +e.dataset.rounds})),
  segments: Array.from(document.querySelectorAll('rect.segment')).map(e => ({
    run: +e.closest('figure').id.split('-')[1], key: e.dataset.key, group: e.dataset.group,
    fill: e.getAttribute('fill'), width: box(e).width})),
  swatches: Array.from(document.querySelectorAll('rect.swatch')).map(e => ({
    run: +e.closest('figure').id.split('-')[1], group: e.dataset.group, fill: e.getAttribute('fill')})),
  facts: Array.from(document.querySelectorAll('td[data-fact]')).map(td => ({run: +td.dataset.run,
                                                                            text: td.textContent})),
  ratios: Array.from(document.querySelectorAll('td[data-ratio]')).map(td => ({
    run: +td.dataset.run, name: td.dataset.ratio, value: of(td, '.value', e => e.textContent),
    interval: of(td, '.interval', e => e.textContent), target: of(td, '.target', e => e.dataset.verdict)})),
  columns: document.querySelectorAll('#figures th[scope=col]').length,
  problems: Array.from(document.querySelectorAll('#problems li')).map(li => li.textContent),
  scripts: document.querySelectorAll('script').length,
  handlers: Array.from(document.querySelectorAll('*')).flatMap(e => Array.from(e.attributes))
                 .filter(a => a.name.startsWith('on')).map(a => a.name),
  title: document.title, body: document.body.innerText,
  svgs: Array.from(document.querySelectorAll('svg')).map(box),
  texts: Array.from(document.querySelectorAll('svg text')).map(e => box(e).height),
  bars: Array.from(document.querySelectorAll('rect.bar')).map(e => ({run: +e.dataset.run, key: e.dataset.key,
                                                                      fill: e.getAttribute('fill'),
                                                                      width: box(e).width})),
  curves: Array.from(document.querySelectorAll('polyline.curve')).map(e => ({
    run: +e.dataset.run, source: e.dataset.source, library: e.dataset.library,
    stroke: e.getAttribute('stroke'), points: Array.from(e.points).map(p => [p.x, p.y])})),
  scrollWidth: document.documentElement.scrollWidth, clientWidth: document.documentElement.clientWidth,
  tableBox: (() => { const b = document.querySelector('.table-box');
                     return b ? {width: b.getBoundingClientRect().width, overflow: getComputedStyle(b).overflowX}
                              : null; })(),
};
"""


def close_to(shown, value):
    """Whether a number as the page shows it is value, to the digits it
    shows (in millions when it ends in M)."""
    shown = shown.strip()
    if shown.endswith(" M"):
        shown, value = shown[:-2], value / 1e6
    digits = len(shown.split(".")[1]) if "." in shown else 0
    return abs(float(shown) - value) <= 0.5 * 10 ** -digits * (1 + 1e-9)


def identify(png):
    """(format, width, height, colours) of a picture, by ImageMagick."""
    done = subprocess.run(["identify", "-format", "%m %w %h %k", png], capture_output=True, text=True, timeout=60,
                          check=True)
    kind, width, height, colours = done.stdout.split()
    return kind, int(width), int(height), int(colours)


def colours_in(png):
    done = subprocess.run(["convert", png, "-unique-colors", "-depth", "8", "txt:-"], capture_output=True, text=True,
                          timeout=60, check=True)
    return {match.upper() for match in re.findall(r"#[0-9A-Fa-f]{6}", done.stdout)}


class ReportPage(unittest.TestCase):
    """Each case: the results files written, tools/compare --report run on
    them, and the page it wrote read in the browser at both widths."""

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        # SFML's bare loop a little faster too: too little to tell in 5 rounds.
        faster_sdl = {**REFERENCE_FPS, ("program", "SDL"): 1100, ("program", "SFML"): 250, ("bare loop", "SFML"): 307}
        cls.results = {
            "bookworm.json": synthetic_results(REFERENCE_FPS, 5, measured_on("Debian GNU/Linux 12 (bookworm), 12.11",
                                                                             1)),
            # Faster on SDL, slower on SFML, a little slower to start (too
            # little for its spread to tell in 5 rounds, too much to be no
            # difference); its window manager's name a piece of markup.
            MARKUP_NAME: synthetic_results(
                faster_sdl, 5, dict(measured_on("Debian GNU/Linux 13 (trixie), 13.1", 2), window_manager=HOSTILE),
                startup_ms=110.0),
            "sid-two-rounds.json": synthetic_results(REFERENCE_FPS, 2, measured_on("Debian GNU/Linux trixie/sid",
                                                                                  3)),
        }
        # Instructions counted: SFML's program near its bare loop and SDL's not in one; in the other both near.
        cls.results["bookworm-exact.json"] = with_exact(cls.results["bookworm.json"])
        cls.results["trixie-exact.json"] = with_exact(
            cls.results[MARKUP_NAME], {**REFERENCE_INSTRUCTIONS, ("bare loop", "SDL"): {
                **REFERENCE_INSTRUCTIONS["program", "SDL"], "program": 1.0e6}}, runs=3)
        # A session measured beside its baseline, round by round: bookworm.json is that baseline's file.
        cls.results["interleaved.json"] = json.loads(json.dumps(cls.results["sid-two-rounds.json"]))
        cls.results["interleaved.json"]["measured"]["baseline"] = {
            "what": "the build at 1abcdef", "commit": "1abcdef", "file": "bookworm.json",
            "judged": "one session, rounds interleaved"}
        cls.inputs = os.path.join(OUT, "inputs")
        os.makedirs(cls.inputs)
        for name, results in cls.results.items():
            write_results_file(cls.input(name), results)
        cls.dropped = "frame_ms_p95"
        # A run that lacks a figure and its frame-time curves.
        partial = json.loads(json.dumps(cls.results["bookworm.json"]))
        partial["figures"] = [figure for figure in partial["figures"]
                              if not figure["key"].startswith(cls.dropped + "/")]
        partial["curves"] = []
        cls.results["partial.json"] = partial
        write_results_file(cls.input("partial.json"), partial)
        with open(cls.input("notes.json"), "w") as notes:
            notes.write("frames per second: a lot\n")
        edited = json.loads(json.dumps(cls.results["bookworm.json"]))
        edited["figures"][0]["median"] = "fast"
        write_results_file(cls.input("edited.json"), edited)
        cls.driver = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    @classmethod
    def input(cls, name):
        return os.path.join(cls.inputs, name)

    def build_page(self, case, names):
        out = os.path.join(OUT, case)
        done = subprocess.run([COMPARE, "--report", *[self.input(name) for name in names], "--out", out],
                              capture_output=True, text=True, timeout=300)
        page = os.path.join(out, "report.html")
        self.assertEqual(done.stdout.strip(), page, done.stderr)
        self.assertTrue(os.path.isfile(page))
        return done, out, page

    def open_page(self, page):
        self.driver.get_log("performance")
        self.driver.get_log("browser")
        url = "file://" + urllib.parse.quote(page)
        self.driver.get(url)
        wait_for(self.driver, lambda d: d.execute_script("return document.readyState") == "complete",
                 f"{page} loaded")
        return url

    @contextmanager
    def viewed(self, out, page, size, runs=()):
        """The page at one window size: what it shows; afterwards its
        pictures saved, no console message worse than information and no
        request but for the page itself."""
        resize(self.driver, size)
        url = self.open_page(page)
        shown = self.driver.execute_script(READ_PAGE)
        yield shown
        self.save_screenshot(out, size, runs)
        errors = [entry for entry in self.driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [], "console messages")
        requests = [json.loads(entry["message"])["message"] for entry in self.driver.get_log("performance")]
        urls = [request["params"]["request"]["url"] for request in requests
                if request["method"] == "Network.requestWillBeSent"]
        self.assertEqual(urls, [url], "the page's requests")

    def save_screenshot(self, out, size, runs):
        """The window and the frames-per-second chart as PNG pictures in
        the case's folder: real pictures, the chart in the bars' colours."""
        window = os.path.join(out, f"report-{size[0]}.png")
        self.assertTrue(self.driver.save_screenshot(window))
        kind, width, height, colours = identify(window)
        ratio = self.driver.execute_script("return window.devicePixelRatio")
        self.assertEqual((kind, width), ("PNG", round(size[0] * ratio)))
        self.assertGreater(height, 100)
        self.assertGreater(colours, 1, f"{window} is of one colour")
        charts = self.driver.find_elements(By.ID, "rate-chart")
        if charts:
            chart = os.path.join(out, f"rate-chart-{size[0]}.png")
            # An element's picture is cut at the window's edge: the whole chart in view first.
            self.driver.execute_script("arguments[0].scrollIntoView()", charts[0])
            self.assertTrue(charts[0].screenshot(chart))
            drawn = {(figure["source"], figure["library"]) for _, results in runs
                     for figure in results["figures"] if figure["key"].startswith("fps/")}
            self.assertLessEqual({COLOURS[series] for series in drawn}, colours_in(chart), chart)

    # --- what every page must show -------------------------------------------------

    def check_columns(self, shown, runs):
        """runs: (file name, results) of the columns, first to last."""
        self.assertEqual(shown["columns"], len(runs))
        for index, (name, results) in enumerate(runs):
            measured = results["measured"]
            facts = " | ".join(fact["text"] for fact in shown["facts"] if fact["run"] == index)
            expected = [name, measured["commit"][:12], f"{measured['cores']} cores"]
            expected += [str(measured[field]) for field in ("os", "sfml_version", "sdl_implementation", "sdl_version",
                                                            "gl_renderer", "x_server", "window_manager", "cpu_model",
                                                            "date") if field in measured]
            for fact in expected:
                with self.subTest(run=name, fact=fact):
                    self.assertIn(fact, facts)

    def check_figures(self, shown, runs):
        cells = {(cell["run"], cell["key"]): cell for cell in shown["figures"]}
        first = runs[0][1]["figures"]
        for index, (name, results) in enumerate(runs):
            by_key = {figure["key"]: figure for figure in results["figures"]}
            judged = {figure["key"]: (old, difference)
                      for figure, old, difference in compare_figures(results["figures"], first)}
            for _, _, _, key in every_key():
                if not any(key in {f["key"] for f in other["figures"]} for _, other in runs):
                    self.assertNotIn((index, key), cells)
                    continue
                cell, figure = cells[index, key], by_key.get(key)
                with self.subTest(run=name, figure=key):
                    if figure is None:
                        self.assertEqual(cell["text"].strip(), "\u2013")
                        continue
                    self.assertTrue(close_to(cell["value"], figure["median"]), (cell["value"], figure["median"]))
                    if BY_NAME[key.split("/")[0]].kind == "exact":
                        # Counted runs agree closer than the value's digits: their spread in per cent.
                        apart = (figure["max"] - figure["min"]) / figure["median"]
                        self.assertEqual(cell["spread"], f"counted runs {apart:.3%} apart")
                    else:
                        low, high = cell["spread"].split("\u2013")
                        self.assertTrue(close_to(low, figure["min"]) and close_to(high, figure["max"]),
                                        (cell["spread"], figure["min"], figure["max"]))
                    if index == 0:
                        self.assertIsNone(cell["verdict"])
                        continue
                    old, difference = judged[key]
                    if old is None:
                        self.assertIn("not in run 1", cell["verdictText"])
                        continue
                    self.assertEqual(cell["verdict"], difference.verdict)
                    baseline = results["measured"].get("baseline") or {}
                    self.assertEqual(cell["comparison"], "one session, rounds interleaved"
                                     if baseline.get("file") == runs[0][0] else "two sessions")
                    # A word and p, and no more.
                    self.assertTrue(cell["verdictText"].startswith(f"\u00d7{difference.ratio:.3f} "
                                                                   f"{difference.verdict}"), cell["verdictText"])
                    self.assertNotIn("rounds", cell["verdictText"])
                    p = re.search(r"p (=|<) (\S+)$", cell["verdictText"])
                    if difference.p is None:
                        self.assertIsNone(p, cell["verdictText"])
                    elif p[1] == "<":
                        self.assertLess(difference.p, float(p[2]))
                    else:
                        self.assertLessEqual(abs(float(p[2]) - difference.p), 0.05 * difference.p, p[2])

    def check_lead(self, shown, runs):
        """Each run's lead says the library the files give as faster, by
        the ratio of the medians of the program's rounds, with its interval
        when there are rounds enough; and the targets' verdicts on the
        program against its bare loop, or that instructions were not
        counted. It comes before the chart, the machines and the table."""
        self.assertEqual([lead["run"] for lead in shown["leads"]], list(range(len(runs))))
        self.assertEqual(shown["order"], sorted(shown["order"]), "lead, chart, machines, table")
        for lead, (name, results) in zip(shown["leads"], runs):
            by_key = {figure["key"]: figure for figure in results["figures"]}
            rounds = {library: by_key[f"fps/program/{library}"]["rounds"] for library in LIBRARIES}
            value = statistics.median(rounds["SDL"]) / statistics.median(rounds["SFML"])
            interval = ratio_of_medians(rounds["SDL"], rounds["SFML"])
            answer = lead["answer"]
            with self.subTest(run=name, part="faster"):
                faster, slower = ("SDL", "SFML") if value >= 1 else ("SFML", "SDL")
                self.assertEqual((answer["faster"], answer["slower"]), (faster, slower))
                factor = value if value >= 1 else 1 / value
                self.assertAlmostEqual(float(answer["ratio"]), factor)
                self.assertTrue(close_to(re.search(r"([\d.]+)\u00d7 as fast", answer["text"])[1], factor), answer)
                if interval.low is None:
                    self.assertIn("no 95% interval", answer["text"])
                    continue
                low, high = (interval.low, interval.high) if value >= 1 else (1 / interval.high, 1 / interval.low)
                shown_low, shown_high = re.search(r"95% interval ([\d.]+)\u2013([\d.]+)", answer["text"]).groups()
                self.assertTrue(close_to(shown_low, low) and close_to(shown_high, high), answer)
                if low > 1:
                    self.assertTrue(answer["text"].startswith(f"{faster} drew the scene"), answer)
            targets = {target["key"]: target for target in lead["targets"]}
            for key_of in ("program/bare loop/{}", "program/bare loop instructions/{}"):
                for library in LIBRARIES:
                    key = key_of.format(library)
                    target = next((target for target in results["targets"] if target.get("key") == key), None)
                    with self.subTest(run=name, target=key):
                        if target is None:
                            self.assertNotIn(key, targets)
                            continue
                        self.assertEqual(targets[key]["verdict"], target["verdict"])
                        digits = 4 if "instructions" in key else 3
                        self.assertIn(f"{target['ratio']:.{digits}f}", targets[key]["text"])
            counted = any(target.get("key", "").startswith("program/bare loop instructions/")
                          for target in results["targets"])
            exactly = next(way for way in lead["ways"] if way.startswith("exactly"))
            self.assertEqual("not counted (run with --exact)" in exactly, not counted, exactly)

    def check_ratios(self, shown, runs):
        cells = {(cell["run"], cell["name"]): cell for cell in shown["ratios"]}
        for index, (name, results) in enumerate(runs):
            for ratio, top, bottom in ratio_names():
                cell = cells[index, ratio]
                with self.subTest(run=name, ratio=ratio):
                    self.assertTrue(close_to(cell["value"], results["ratios"][ratio]), cell)
                    library = top.split("/")[-1]
                    target = next((t for t in results["targets"] if t["name"].startswith(f"{library} program/bare")),
                                  None)
                    if (top, bottom) != (f"fps/program/{library}", f"fps/bare loop/{library}"):
                        self.assertIsNone(cell["target"])
                    else:
                        self.assertEqual(cell["target"], target["verdict"])
                        if target["low"] is not None:
                            self.assertIn(f"{target['low']:.3f} to {target['high']:.3f}", cell["interval"])
                        else:
                            self.assertIn("no 95% interval", cell["interval"])

    def check_charts(self, shown, runs, size):
        with_curves = {curve["library"] for _, results in runs for curve in results.get("curves", [])}
        counted = {(index, figure["key"], group): value for index, (_, results) in enumerate(runs)
                   for figure in results["figures"] for group, value in figure.get("by_object", {}).items()
                   if value > 0}
        self.assertEqual(len(shown["svgs"]), 1 + len(with_curves) + len({run for run, *_ in counted}))
        smallest = (400, 150) if size == WIDE else (300, 150)
        for chart in shown["svgs"]:
            self.assertGreaterEqual(chart["width"], smallest[0], chart)
            self.assertGreaterEqual(chart["height"], smallest[1], chart)
            self.assertLessEqual(chart["width"], shown["clientWidth"], chart)
        self.assertGreaterEqual(min(shown["texts"]), 11, "the charts' smallest text, px high")

        # A bar a run and series, in the series' colour, its length the
        # median on one scale for all.
        expected = {(index, figure["key"]): figure["median"] for index, (_, results) in enumerate(runs)
                    for figure in results["figures"] if figure["key"].startswith("fps/")}
        self.assertEqual({(bar["run"], bar["key"]) for bar in shown["bars"]}, set(expected))
        scale = [bar["width"] / expected[bar["run"], bar["key"]] for bar in shown["bars"]]
        self.assertLess(max(scale) / min(scale), 1.005, shown["bars"])
        for bar in shown["bars"]:
            _, source, library = bar["key"].split("/")
            self.assertEqual(bar["fill"].upper(), COLOURS[source, library].upper())

        # A stacked bar a source and library in each run's chart of
        # instructions, a segment a group in the registry's order, its
        # length the group's instructions on one scale for the chart; each
        # group drawn has its colour in the legend.
        self.assertEqual({(s["run"], s["key"], s["group"]) for s in shown["segments"]}, set(counted))
        for run in {run for run, *_ in counted}:
            segments = [s for s in shown["segments"] if s["run"] == run]
            scale = sum(s["width"] for s in segments) / sum(counted[run, s["key"], s["group"]] for s in segments)
            for segment in segments:
                self.assertLess(abs(segment["width"] - scale * counted[run, segment["key"], segment["group"]]), 0.05,
                                segment)
            for key in {s["key"] for s in segments}:
                groups = [s["group"] for s in segments if s["key"] == key]
                self.assertEqual(groups, sorted(groups, key=INSTRUCTION_GROUPS.index))
            legend = {s["group"]: s["fill"] for s in shown["swatches"] if s["run"] == run}
            self.assertEqual({s["group"]: s["fill"] for s in segments}, legend)
            self.assertEqual(len(set(legend.values())), len(legend), "a colour a group")

        # A line a run and source of each library, its points the curve's,
        # the frame times on one log scale for all lines of the library.
        curves = {(index, curve["source"], curve["library"]): curve for index, (_, results) in enumerate(runs)
                  for curve in results.get("curves", [])}
        self.assertEqual({(line["run"], line["source"], line["library"]) for line in shown["curves"]}, set(curves))
        for library in {line["library"] for line in shown["curves"]}:
            slopes = []
            for line in (line for line in shown["curves"] if line["library"] == library):
                curve = curves[line["run"], line["source"], library]
                self.assertEqual(line["stroke"].upper(), COLOURS[line["source"], library].upper())
                self.assertEqual(len(line["points"]), len(curve["ms"]))
                # Points far enough apart for the drawing's rounding not to matter.
                for (_, y0), (_, y1), ms0, ms1 in zip(line["points"], line["points"][1:], curve["ms"], curve["ms"][1:]):
                    if ms1 > ms0 * 1.2:
                        slopes.append((y1 - y0) / math.log(ms1 / ms0))
            self.assertTrue(slopes, f"no {library} curve rises")
            self.assertLess(max(slopes), 0, "longer frame times are drawn higher")
            self.assertLess(min(slopes) / max(slopes), 1.02, slopes)

    def check_page(self, out, page, runs):
        for size in (WIDE, PHONE):
            with self.subTest(width=size[0]), self.viewed(out, page, size, runs) as shown:
                self.assertEqual(shown["scripts"], 0)
                self.assertEqual(shown["handlers"], [])
                self.check_columns(shown, runs)
                self.check_lead(shown, runs)
                self.check_figures(shown, runs)
                self.check_ratios(shown, runs)
                self.check_charts(shown, runs, size)
                # The table scrolls in its own box; the page never sideways.
                self.assertLessEqual(shown["scrollWidth"], shown["clientWidth"], "the page scrolls sideways")
                self.assertEqual(shown["tableBox"]["overflow"], "auto")
                self.assertLessEqual(shown["tableBox"]["width"], shown["clientWidth"])
        return shown

    # --- the cases -------------------------------------------------------------------

    def test_one_run(self):
        done, out, page = self.build_page("one-run", ["bookworm.json"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        shown = self.check_page(out, page, [("bookworm.json", self.results["bookworm.json"])])
        self.assertEqual(shown["problems"], [])

    def test_three_runs(self):
        names = ["bookworm.json", MARKUP_NAME, "sid-two-rounds.json"]
        done, out, page = self.build_page("three-runs", names)
        self.assertEqual(done.returncode, 0, done.stderr)
        shown = self.check_page(out, page, [(name, self.results[name]) for name in names])
        self.assertEqual(shown["problems"], [])
        # The markup in a results file is shown as the text it is.
        self.assertIn(HOSTILE, shown["body"])
        self.assertNotEqual(shown["title"], "run")
        # The synthetic runs differ both ways and by too few rounds.
        verdicts = {cell["verdict"] for cell in shown["figures"] if cell["run"] > 0}
        self.assertLessEqual({"better", "worse", "cannot tell", "no difference"}, verdicts)
        # How many rounds would tell each difference that cannot be told yet, in one list.
        first = self.results[names[0]]["figures"]
        expected = {}
        for index, name in enumerate(names[1:], 1):
            for figure, old, difference in compare_figures(self.results[name]["figures"], first):
                if difference.verdict == "cannot tell" and difference.p is not None:
                    needed = rounds_to_show(figure["rounds"], old["rounds"])
                    if needed is not None and needed <= MOST_ROUNDS_WORTH_NAMING:
                        expected[index, figure["key"]] = needed
        self.assertTrue(expected, "the synthetic runs leave no difference that more rounds would tell")
        self.assertEqual({(item["run"], item["key"]): item["rounds"] for item in shown["moreRounds"]}, expected)
        # The rate chart alone, for pages that embed it: a standalone SVG with a bar a run, source and library.
        chart = ElementTree.parse(os.path.join(out, "rates.svg")).getroot()
        bars = chart.findall(".//{http://www.w3.org/2000/svg}rect[@class='bar']")
        self.assertEqual(sorted((bar.get("data-run"), bar.get("data-key")) for bar in bars),
                         sorted((str(run), f"fps/{source}/{library}") for run in range(len(names))
                                for source in SOURCES for library in LIBRARIES))

    def test_a_session_beside_its_baseline(self):
        """Verdicts against the baseline a run was measured beside, and
        against another session, each named for how they came about."""
        names = ["bookworm.json", "interleaved.json", "sid-two-rounds.json"]
        done, out, page = self.build_page("interleaved", names)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        shown = self.check_page(out, page, [(name, self.results[name]) for name in names])
        self.assertEqual({(cell["run"], cell["comparison"]) for cell in shown["figures"] if cell["verdict"]},
                         {(1, "one session, rounds interleaved"), (2, "two sessions")})

    def test_instructions_counted(self):
        """Runs with instructions counted beside one without: theirs in the
        lead, the table and a chart each; the other's lead says it was not
        counted, and no line calls that a lack."""
        names = ["bookworm-exact.json", "sid-two-rounds.json", "trixie-exact.json"]
        done, out, page = self.build_page("instructions", names)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        shown = self.check_page(out, page, [(name, self.results[name]) for name in names])
        self.assertEqual(shown["problems"], [])
        verdicts = {(lead["run"], target["key"]): target["verdict"] for lead in shown["leads"]
                    for target in lead["targets"] if "instructions" in target["key"]}
        self.assertEqual(set(verdicts.values()), {"met", "missed"})
        facts = " | ".join(fact["text"] for fact in shown["facts"])
        self.assertIn("valgrind-3.19.0 callgrind", facts)
        self.assertIn("not counted (run with --exact)", facts)

    def test_files_it_cannot_use_are_named_and_the_others_shown(self):
        names = ["bookworm.json", "notes.json", "partial.json", "edited.json", MARKUP_NAME]
        done, out, page = self.build_page("unusable", names)
        self.assertEqual(done.returncode, 1, done.stderr)
        runs = [("bookworm.json", self.results["bookworm.json"]), ("partial.json", self.results["partial.json"]),
                (MARKUP_NAME, self.results[MARKUP_NAME])]
        shown = self.check_page(out, page, runs)
        dropped = BY_NAME[self.dropped].what
        expected = [(self.input("notes.json"), "not JSON"), (self.input("partial.json"), dropped),
                    (self.input("edited.json"), "fps/program/SFML has a value that is not a finite number"),
                    (self.input("partial.json"), "no frame-time curves")]
        for path, problem in expected:
            with self.subTest(path=path, problem=problem):
                self.assertTrue(any(path in line and problem in line for line in shown["problems"]),
                                shown["problems"])
                self.assertTrue(any(path in line and problem in line for line in done.stderr.splitlines()),
                                done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        # Every source and library that lacks the figure is named.
        line = next(line for line in shown["problems"] if dropped in line)
        for source in SOURCES:
            for library in LIBRARIES:
                self.assertIn(f"{library} {source}", line)

    def test_no_file_usable(self):
        names = ["notes.json", "missing.json"]
        done, out, page = self.build_page("none-usable", names)
        self.assertEqual(done.returncode, 2, done.stderr)
        for size in (WIDE, PHONE):
            with self.subTest(width=size[0]), self.viewed(out, page, size) as shown:
                self.assertEqual(shown["columns"], 0)
                self.assertEqual(shown["svgs"], [])
                self.assertEqual(len(shown["problems"]), 2, shown["problems"])
                for name, problem in zip(names, shown["problems"]):
                    self.assertIn(self.input(name), problem)
                self.assertIn("nothing to show", shown["body"])
                self.assertLessEqual(shown["scrollWidth"], shown["clientWidth"])


if __name__ == "__main__":
    unittest.main()
