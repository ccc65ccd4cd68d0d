"""tools/compare's analysis on small synthetic logs: the probe's ring, the
status-line check against the meter's own rule, frame-time figures, X
server times, and one session set against another."""

import math
import unittest

from tbench.analysis import (compare_figures, frame_times, intervals, server_time_to_monotonic, status_line_checks,
                             summarise)
from tbench.probe_log import HEADER, LOG_MAGIC, RECORD, parse_libraries, parse_presents, split_runs
from tbench.registry import CURVE_PERCENTILES, every_key, figure_label, one_percent_low, percentile

MS = 1_000_000


def log_bytes(records, capacity):
    """A present log holding the last `capacity` of records (ns, library
    code, value), as the probe's ring keeps them."""
    slots = [bytes(RECORD.size)] * capacity
    for index, (ns, library, value) in enumerate(records):
        slots[index % capacity] = RECORD.pack(ns, value, library)
    return HEADER.pack(LOG_MAGIC, capacity, len(records), 0) + b"".join(slots)


def metered_run(frame_ms, meter_start_ms=0.0, shown=lambda counted: counted, probe_lag_ms=0.3):
    """The presents of an SDL run whose frames start at the given
    milliseconds, each drawing what the program's meter shows: the meter
    reads a millisecond clock before drawing, the probe a little later.
    Returns the presents and the number of roll-overs the meter made."""
    last_roll_over, counted, value, roll_overs = int(meter_start_ms), 0, 0, 0
    presents = []
    for start in frame_ms:
        now = int(start)
        if now - last_roll_over > 1000:
            value, counted, last_roll_over = shown(counted), 0, now
            roll_overs += 1
        counted += 1
        presents.append((round((start + probe_lag_ms) * MS), "SDL", value))
    return presents, roll_overs


def steady(fps, seconds, start_ms=1000.0):
    return [start_ms + i * 1000.0 / fps for i in range(int(fps * seconds))]


class ProbeLog(unittest.TestCase):
    def test_ring_gives_the_newest_records_oldest_first(self):
        records = [(i * MS, 2 if i % 2 else 1, i) for i in range(11)]
        for capacity, first in ((16, 0), (11, 0), (4, 7), (1, 10)):
            with self.subTest(capacity=capacity):
                presents = parse_presents(log_bytes(records, capacity))
                self.assertEqual([value for _, _, value in presents], list(range(first, 11)))
                self.assertEqual(presents[-1], (10 * MS, "SFML", 10))

    def test_not_a_log(self):
        for data in (b"", b"\0" * 64, HEADER.pack(LOG_MAGIC + 1, 1, 0, 0) + bytes(RECORD.size)):
            with self.subTest(size=len(data)), self.assertRaises(RuntimeError):
                parse_presents(data)

    def test_runs_and_whole_intervals(self):
        sfml = [(round(t * MS), "SFML", 0) for t in steady(100, 3.5)]
        sdl = [(round(t * MS), "SDL", 0) for t in steady(250, 2.2, start_ms=5000)]
        runs = split_runs(sfml + sdl)
        self.assertEqual([library for library, _ in runs], ["SFML", "SDL"])
        # The first second of each run is set-up; only whole seconds after it count.
        self.assertEqual(intervals(runs[0][1]), [(1, 100), (2, 100)])
        self.assertEqual(intervals(runs[1][1]), [(1, 250)])

    def test_libraries(self):
        files = {"sfml_window_file": "/usr/lib/libsfml-window.so.2.5.1",
                 "sfml_graphics_file": "/usr/lib/libsfml-graphics.so.2.5.1"}
        for version, implementation in (("1.2.15", "SDL 1.2 classic"), ("1.2.68", "sdl12-compat"),
                                        ("1.2.50", "sdl12-compat"), ("2.0.1", "SDL 2.0.1"), ("", "unknown"),
                                        ("1.2", "unknown")):
            with self.subTest(version=version):
                libraries = parse_libraries(dict(files, sdl_version=version))
                self.assertEqual(libraries["sdl_implementation"], implementation)
                self.assertEqual(libraries["sfml_version"], "2.5.1")
        mixed = parse_libraries({"sfml_window_file": "/x/libsfml-window.so.2.5.1",
                                 "sfml_graphics_file": "/y/libsfml-graphics.so.2.6.0", "gl_vendor": "Mesa"})
        self.assertEqual((mixed["sfml_version"], mixed["gl_vendor"]), ("2.5.1 / 2.6.0", "Mesa"))


class StatusLineCheck(unittest.TestCase):
    CASES = {
        # A steady rate shows the same value every second: roll-overs that
        # repeat the value before are found by the meter's rule.
        "steady rate, each roll-over repeating the value": steady(200, 6),
        "first interval opened by set-up before the first frame": steady(300, 5),
        "a stall of 1.8 s between two frames": steady(100, 2.5) + steady(100, 2.5, start_ms=5300),
        "rate tripling halfway": steady(100, 3) + steady(300, 3, start_ms=4000),
        "uneven frames around 60 fps": [1000 + i * 16.6 + (7 if i % 5 == 0 else 0) for i in range(300)],
    }

    def test_agrees_with_the_meter(self):
        for name, frames in self.CASES.items():
            meter_start = frames[0] - (400 if "set-up" in name else 5)
            with self.subTest(name):
                presents, roll_overs = metered_run(frames, meter_start)
                checks = status_line_checks(presents)
                self.assertEqual(len(checks), roll_overs)
                self.assertTrue(all(check["ok"] for check in checks), checks)

    def test_finds_a_wrong_status_line(self):
        for name, wrong in (("counts double", lambda counted: 2 * counted),
                            ("shows 10 frames too many", lambda counted: counted + 10),
                            ("shows nothing", lambda counted: 0)):
            with self.subTest(name):
                presents, _ = metered_run(steady(200, 5), 990, shown=wrong)
                checks = status_line_checks(presents)
                self.assertTrue(checks)
                self.assertFalse(any(check["ok"] for check in checks), checks)

    def test_off_by_a_frame_is_within_tolerance(self):
        presents, _ = metered_run(steady(150, 5), 990, shown=lambda counted: counted + 1)
        self.assertTrue(all(check["ok"] for check in status_line_checks(presents)))


class FrameTimes(unittest.TestCase):
    def test_first_second_dropped(self):
        # 1 ms frames for the first second, then 10 ms ones.
        starts = [i * 1.0 for i in range(1000)] + [1000.0 + 10 * i for i in range(101)]
        times = frame_times([(round(t * MS), "SFML", 0) for t in starts])
        self.assertEqual(len(times), 101)
        self.assertEqual(times[0], (1.0, 1.0))
        self.assertTrue(all(abs(ms - 10) < 1e-9 for _, ms in times[1:]))

    def test_figures(self):
        cases = (
            # frame times, median, 95th, 99th, 1% low fps
            ([10.0] * 99 + [50.0], 10.0, 10.0, 10.0, 20.0),
            ([10.0] * 198 + [30.0, 40.0], 10.0, 10.0, 10.0, 1000 / 35),
            ([float(i) for i in range(1, 101)], 50.5, 95.0, 99.0, 10.0),
            ([4.0], 4.0, 4.0, 4.0, 250.0),
        )
        for milliseconds, median, p95, p99, low in cases:
            with self.subTest(frames=len(milliseconds), slowest=max(milliseconds)):
                self.assertEqual(percentile(milliseconds, 0.95), p95)
                self.assertEqual(percentile(milliseconds, 0.99), p99)
                self.assertTrue(math.isclose(one_percent_low(milliseconds), low))
                frames = {("program", "SDL"): {1: [(1.0 + i, ms) for i, ms in enumerate(milliseconds)]}}
                rows = [{"round": 1, "source": "program", "library": "SDL", "fps": 100,
                         "sdl_implementation": "", "sdl_version": "", "sfml_version": "", "sdl_file": ""}]
                figures, curves, _, _ = summarise(rows, frames, {}, [])
                by_key = {figure["key"]: figure["median"] for figure in figures}
                self.assertEqual(by_key["frame_ms_median/program/SDL"], median)
                self.assertTrue(math.isclose(by_key["low_1pct_fps/program/SDL"], low))
                self.assertEqual(curves[0]["ms"][CURVE_PERCENTILES.index(95)], p95)


class ServerTime(unittest.TestCase):
    def test_server_time_on_the_monotonic_clock(self):
        wrap = 1 << 32
        cases = (
            # server ms, before ns, after ns, expected ns (None: not the same clock)
            (5_000, 4_990 * MS, 5_020 * MS, 5_000 * MS),
            (5_000, 5_000 * MS + 400_000, 5_001 * MS, 5_000 * MS),  # a coarse clock a tick behind
            (3, (wrap - 5) * MS, (wrap + 10) * MS, (wrap + 3) * MS),  # the 32-bit time wrapped
            (3 + wrap // 2, 4_990 * MS, 5_020 * MS, None),
            (6_000, 4_990 * MS, 5_020 * MS, None),
        )
        for server, before, after, expected in cases:
            with self.subTest(server=server, before=before):
                self.assertEqual(server_time_to_monotonic(server, before, after), expected)


class WholeSession(unittest.TestCase):
    def test_every_figure_with_its_rounds_and_the_targets_judged(self):
        """Two rounds of everything, the program 10% slower than the bare
        loop on SDL, as fast on SFML: every registry figure comes out with a
        value a round, and the ratios and targets name what they are."""
        rows, frames, timings = [], {}, {}
        for round_number in (1, 2, 3, 4, 5):
            for source, library in (("program", "SFML"), ("bare loop", "SFML"), ("program", "SDL"),
                                    ("bare loop", "SDL")):
                fps = 300 if library == "SFML" else (900 if source == "program" else 1000)
                fps += round_number  # a little spread
                rows += [{"round": round_number, "source": source, "library": library, "fps": fps + second,
                          "sdl_implementation": "", "sdl_version": "", "sfml_version": "", "sdl_file": ""}
                         for second in (-1, 0, 1)]
                frames.setdefault((source, library), {})[round_number] = [(1.0 + i / fps, 1000 / fps)
                                                                          for i in range(fps)]
        for figure, source, library, key in every_key():
            if figure.kind == "timing":
                timings[figure.name, source, library] = [100.0 + n for n in range(5)]
        checks = [{"ok": True}, {"ok": True}]
        figures, curves, ratios, targets = summarise(rows, frames, timings, checks)
        # Instructions are counted under valgrind, apart from the session's rounds.
        self.assertEqual([figure["key"] for figure in figures],
                         [key for figure, *_, key in every_key() if figure.kind != "exact"])
        for figure in figures:
            with self.subTest(figure["key"]):
                self.assertEqual(len(figure["rounds"]), 5)
                self.assertLessEqual(figure["min"], figure["median"])
                self.assertLessEqual(figure["median"], figure["max"])
        self.assertEqual(len(curves), 4)
        by_key = {target["key"]: target for target in targets}
        self.assertEqual(by_key["program/bare loop/SDL"]["verdict"], "missed")
        self.assertTrue(by_key["program/bare loop/SDL"]["high"] < 0.97)
        self.assertEqual(by_key["program/bare loop/SFML"]["verdict"], "met")
        self.assertTrue(by_key["status line"]["met"])
        # A switch is named by where it comes from and goes to.
        self.assertEqual([figure_label(figure["key"]) for figure in figures if figure["key"].startswith("switch")],
                         ["switch SDL -> SFML", "switch SFML -> SDL"])
        self.assertAlmostEqual(ratios["SFML/SDL program"], 303 / 903)
        self.assertAlmostEqual(ratios["program/bare loop SDL"], 903 / 1003)

        # The status line is judged on its own, whatever the ratios.
        _, _, _, targets = summarise(rows, frames, timings, [{"ok": True}, {"ok": False}])
        self.assertFalse(next(target for target in targets if target["key"] == "status line")["met"])


class AgainstAnOlderRun(unittest.TestCase):
    def test_judged_on_the_rounds(self):
        def figure(key, rounds, better="higher"):
            return {"key": key, "median": sorted(rounds)[len(rounds) // 2], "min": min(rounds), "max": max(rounds),
                    "rounds": rounds, "better": better}
        current = [figure("fps/program/SDL", [900, 905, 910, 895, 902]),
                   figure("fps/program/SFML", [300, 290, 310, 305, 295]),
                   figure("switch_ms/program/SDL", [40, 41, 42, 43, 44], "lower"),
                   figure("startup_ms/program/SFML", [200, 201, 202, 203, 204], "lower")]
        older = [figure("fps/program/SDL", [600, 605, 610, 595, 602]),
                 figure("fps/program/SFML", [298, 292, 306, 301, 296]),
                 figure("switch_ms/program/SDL", [30, 31, 32, 33, 34], "lower")]
        compared = {now["key"]: difference for now, _, difference in compare_figures(current, older)}
        self.assertEqual(compared["fps/program/SDL"].verdict, "better")
        self.assertAlmostEqual(compared["fps/program/SDL"].ratio, 902 / 602)  # of the figures' medians
        self.assertNotIn(compared["fps/program/SFML"].verdict, ("better", "worse"))
        self.assertEqual(compared["switch_ms/program/SDL"].verdict, "worse")
        self.assertIsNone(compared["startup_ms/program/SFML"])

        # A figure without values of its rounds: no verdict, but the ratio of the medians.
        without_rounds = [dict(older[0], rounds=[])]
        (_, _, difference), *_ = compare_figures(current[:1], without_rounds)
        self.assertEqual(difference.verdict, "cannot tell")
        self.assertIn("no values of the rounds", difference.reason)
        self.assertAlmostEqual(difference.ratio, 902 / 602)


if __name__ == "__main__":
    unittest.main()
