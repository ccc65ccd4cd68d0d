"""The rates table of tools/calibrate.py, from synthetic results files:
each session's verdicts counted under its slowdown and way of judging
(interleaved against its baseline, or two sessions), and the marked table
in a document made again from its files by tools/results_table.py, drift
on either side caught."""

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


def session(program_share, slowdown, baseline=None):
    """A session whose programs draw program_share of the reference's frames
    (their bare loops all of them), slowed by slowdown, with baseline's
    figures when given."""
    fps = {key: rate * program_share // 100 if key[0] == "program" else rate for key, rate in REFERENCE_FPS.items()}
    results = synthetic_results(fps, 5, measured_on("Debian GNU/Linux 12 (bookworm), 12.11", 1))
    if slowdown:
        results["measured"]["slowdown"] = slowdown
    if baseline is not None:
        results["baseline"] = {"figures": baseline["figures"], "ratios": baseline["ratios"],
                               "targets": baseline["targets"]}
    return results


class RatesTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        unslowed = session(100, 0)
        files = {
            "interleaved-0-1.json": session(100, 0, unslowed),
            "interleaved-0.3-1.json": session(77, 0.3, unslowed),
            "interleaved-0.3-2.json": session(78, 0.3, unslowed),
            "before-0.3-1.json": unslowed,
            "after-0.3-1.json": session(77, 0.3),
        }
        for name, results in files.items():
            path = os.path.join(cls.folder.name, name)
            write_results_file(path, results)
            if "baseline" in results:
                with open(path) as written:
                    content = json.load(written)
                content["baseline"] = results["baseline"]
                with open(path, "w") as out:
                    json.dump(content, out)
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

    def test_a_session_without_its_baseline_is_refused(self):
        with self.assertRaisesRegex(ValueError, "without a baseline"):
            calibration.rates(["after-0.3-1.json"], self.folder.name)

    def test_document_table_made_again_and_checked(self):
        document = os.path.join(self.folder.name, "calibration.md")
        with open(document, "w") as out:
            out.write("# Calibration\n\n<!-- calibration table: -->\n<!-- end of calibration table -->\n")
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
        self.assertIn("| 30% | interleaved | 2 | 0 / 2 / 0 / 0 |", text)
        self.assertEqual(subprocess.run(check, capture_output=True, timeout=60).returncode, 0)
        # A file changed under the table: its verdicts move, and the check says so.
        changed = os.path.join(self.folder.name, "after-0.3-1.json")
        self.addCleanup(write_results_file, changed, session(77, 0.3))
        write_results_file(changed, session(100, 0.3))
        drifted = subprocess.run(check, capture_output=True, text=True, timeout=60)
        self.assertEqual(drifted.returncode, 1, drifted.stdout)
        self.assertIn("| 30% | two sessions | 1 |", drifted.stdout)


if __name__ == "__main__":
    unittest.main()
