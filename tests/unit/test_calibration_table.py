"""The rates table of tools/calibrate.py, from synthetic results files:
each session's verdicts counted under its slowdown and way of judging
(interleaved against its baseline, or two sessions), the same as if the
warm-up round had been counted, how the warm-up round and the run that
comes first in a round stand against the others, and the marked tables in
a document made again from their files by tools/results_table.py, drift on
either side caught."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from tbench import calibration
from results_files import REFERENCE_FPS, measured_on, synthetic_results, write_results_file

HERE = os.path.dirname(os.path.abspath(__file__))
COMMAND = os.path.join(HERE, "..", "..", "tools", "results_table.py")


def session(program_share, slowdown, baseline=None, first_round=1.0):
    """A session whose programs draw program_share of the reference's frames
    (their bare loops all of them), slowed by slowdown, with baseline's
    figures when given, and a warm-up round first_round times the rate of
    its first counted round."""
    fps = {key: rate * program_share // 100 if key[0] == "program" else rate for key, rate in REFERENCE_FPS.items()}
    results = synthetic_results(fps, 5, measured_on("Debian GNU/Linux 12 (bookworm), 12.11", 1))
    results["warm_up"] = {"figures": [{"key": figure["key"], "rounds": [figure["rounds"][0] * first_round]}
                                      for figure in results["figures"]]}
    if slowdown:
        results["measured"]["slowdown"] = slowdown
    if baseline is not None:
        results["baseline"] = {key: baseline[key] for key in ("figures", "ratios", "targets", "warm_up")}
    return results


def write_session(path, results):
    write_results_file(path, results)
    with open(path) as written:
        content = json.load(written)
    content.update({key: results[key] for key in ("baseline", "warm_up") if key in results})
    with open(path, "w") as out:
        json.dump(content, out)


class RatesTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        unslowed = session(100, 0)
        files = {
            # The A/A session's own warm-up round ran at twice the rate.
            "interleaved-0-1.json": session(100, 0, unslowed, first_round=2.0),
            "interleaved-0.3-1.json": session(77, 0.3, unslowed),
            "interleaved-0.3-2.json": session(78, 0.3, unslowed),
            "before-0.3-1.json": unslowed,
            "after-0.3-1.json": session(77, 0.3),
        }
        for name, results in files.items():
            write_session(os.path.join(cls.folder.name, name), results)
        cls.entries = ["interleaved-0-1.json", "interleaved-0.3-1.json", "interleaved-0.3-2.json",
                       "before-0.3-1.json,after-0.3-1.json"]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_rates_by_slowdown_and_way(self):
        rates = calibration.rates(self.entries, self.folder.name)
        self.assertEqual(set(rates), {(0.0, "interleaved"), (0.3, "interleaved"), (0.3, "two sessions")})
        cases = (
            # slowdown, way, sessions, what, verdict, how many read it
            (0.0, "interleaved", 1, "fps/program/SDL", "no difference", 1),
            (0.3, "interleaved", 2, "fps/program/SDL", "worse", 2),
            (0.3, "interleaved", 2, "fps/bare loop/SFML", "no difference", 2),
            (0.3, "interleaved", 2, "program/bare loop/SDL", "missed", 2),
            (0.0, "interleaved", 1, "program/bare loop/SFML", "met", 1),
            (0.3, "two sessions", 1, "fps/program/SFML", "worse", 1),
        )
        for slowdown, way, sessions, key, verdict, count in cases:
            with self.subTest(slowdown=slowdown, way=way, key=key):
                counted, counts = rates[slowdown, way]
                self.assertEqual(counted, sessions)
                self.assertEqual(counts[key, verdict], count, counts)

    def test_warm_up_counted_in_place_of_the_last_round(self):
        counted = calibration.rates(self.entries, self.folder.name, warm_up_counted=True)
        cases = (
            # An A/A "no difference" that an outlying first round undoes.
            (0.0, "interleaved", "fps/program/SDL", "cannot tell", 1),
            (0.3, "interleaved", "fps/program/SDL", "worse", 2),
            (0.3, "interleaved", "program/bare loop/SDL", "missed", 2),
        )
        for slowdown, way, key, verdict, count in cases:
            with self.subTest(slowdown=slowdown, key=key):
                self.assertEqual(counted[slowdown, way][1][key, verdict], count, counted[slowdown, way][1])
        first = calibration.first_rounds(self.entries, self.folder.name)["fps/program/SDL"]
        # Every file's sessions, an interleaved one's baseline among them.
        self.assertEqual(len(first), 8)
        outlying = [ratio for ratio, outside, _ in first if outside]
        self.assertEqual(len(outlying), 1)
        self.assertAlmostEqual(outlying[0], 2 * 901 / 903, places=3)

    def test_a_session_without_a_warm_up_is_refused_when_it_is_counted(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        results = session(100, 0, session(100, 0))
        del results["warm_up"]
        write_session(os.path.join(folder.name, "interleaved-0-1.json"), results)
        self.assertEqual(calibration.entries_in(folder.name), ["interleaved-0-1.json"])
        with self.assertRaisesRegex(ValueError, "kept no warm-up"):
            calibration.rates(["interleaved-0-1.json"], folder.name, warm_up_counted=True)

    def test_a_run_first_in_its_round_is_told_apart(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        baseline = session(100, 0)
        this = session(70, 0.3, baseline)
        # This build runs first in rounds 1, 3 and 5: 10% faster there.
        for figure in this["figures"]:
            figure["rounds"] = [value * (1.1 if number % 2 else 1.0)
                                for number, value in enumerate(figure["rounds"], start=1)]
        write_session(os.path.join(folder.name, "interleaved-0.3-1.json"), this)
        write_session(os.path.join(folder.name, "before-0.3-1.json"), baseline)
        write_session(os.path.join(folder.name, "after-0.3-1.json"), this)
        entries = calibration.entries_in(folder.name)
        self.assertEqual(entries, ["interleaved-0.3-1.json", "before-0.3-1.json,after-0.3-1.json"])
        first = calibration.first_in_round(entries, folder.name)
        # The slowdown cancels; two sessions have no order within a round.
        self.assertEqual(len(first["fps/bare loop/SFML"]), 1)
        self.assertAlmostEqual(first["fps/bare loop/SFML"][0], 1.1 ** 0.5, delta=0.01)
        self.assertAlmostEqual(first["fps/program/SDL"][0], 1.1 ** 0.5, delta=0.01)

    def test_a_session_without_its_baseline_is_refused(self):
        with self.assertRaisesRegex(ValueError, "without a baseline"):
            calibration.rates(["after-0.3-1.json"], self.folder.name)

    def test_document_table_made_again_and_checked(self):
        document = os.path.join(self.folder.name, "calibration.md")
        with open(document, "w") as out:
            out.write("# Calibration\n\n<!-- calibration table: -->\n<!-- end of calibration table -->\n\n"
                      "<!-- calibration table, warm-up counted: -->\n<!-- end of calibration table -->\n")
        with open(document) as source:
            named = calibration.with_entries(source.read(), self.entries, "")
        with open(document, "w") as out:
            out.write(named)
        check = [sys.executable, COMMAND, "--check", document]
        self.assertEqual(subprocess.run(check, capture_output=True, timeout=60).returncode, 1, "an empty table")
        made = subprocess.run([sys.executable, COMMAND, document], capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(document) as source:
            text = source.read()
        self.assertEqual(text.count("| 30% | interleaved | 2 | 0 / 2 / 0 / 0 |"), 2, text)
        self.assertEqual(text.count("| 0% | interleaved | 1 | 0 / 0 / 1 / 0 | 0 / 0 / 1 / 0 |"), 1, text)
        self.assertEqual(text.count("| 0% | interleaved | 1 | 0 / 0 / 0 / 1 | 0 / 0 / 0 / 1 |"), 1, text)
        self.assertEqual(subprocess.run(check, capture_output=True, timeout=60).returncode, 0)
        # A file changed under the table: its verdicts move, and the check says so.
        changed = os.path.join(self.folder.name, "after-0.3-1.json")
        self.addCleanup(write_session, changed, session(77, 0.3))
        write_session(changed, session(100, 0.3))
        drifted = subprocess.run(check, capture_output=True, text=True, timeout=60)
        self.assertEqual(drifted.returncode, 1, drifted.stdout)
        self.assertIn("| 30% | two sessions | 1 |", drifted.stdout)


if __name__ == "__main__":
    unittest.main()
