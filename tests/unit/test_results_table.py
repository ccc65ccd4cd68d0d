"""tools/results_table.py: the tables of results files in the documents
agree with their files, and a table or file changed on one side only is
caught."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
COMMAND = os.path.join(ROOT, "tools", "results_table.py")
RESULTS = os.path.join(ROOT, "docs", "results")


def check(*documents):
    return subprocess.run([sys.executable, COMMAND, "--check", *documents], capture_output=True, text=True,
                          timeout=60)


class ResultsTableTest(unittest.TestCase):
    def test_documents_agree_with_their_files(self):
        done = check(os.path.join(RESULTS, "README.md"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_drift_on_either_side_is_caught(self):
        def change_file(folder):
            path = os.path.join(folder, "debian-13.json")
            with open(path) as source:
                results = json.load(source)
            program_sdl = next(f for f in results["figures"] if f["key"] == "fps/program/SDL")
            program_sdl["median"] += 1
            with open(path, "w") as out:
                json.dump(results, out)
            return f"| {program_sdl['median'] - 1:.0f} |", f"| {program_sdl['median']:.0f} |"

        def change_table(folder):
            path = os.path.join(folder, "README.md")
            with open(path) as source:
                text = source.read()
            # The last verdict of the table's last row, edited by hand.
            table_end = text.index("\n<!-- end of results table")
            verdict = text.rindex("cannot tell |", 0, table_end)
            with open(path, "w") as out:
                out.write(text[:verdict] + "met |" + text[verdict + len("cannot tell |"):])
            return "met |", "cannot tell |"

        for case, change in (("a results file", change_file), ("the table", change_table)):
            with self.subTest(changed=case), tempfile.TemporaryDirectory() as folder:
                shutil.copytree(RESULTS, folder, dirs_exist_ok=True)
                was, now = change(folder)
                done = check(os.path.join(folder, "README.md"))
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                removed = [line for line in done.stdout.splitlines() if line.startswith("-|")]
                added = [line for line in done.stdout.splitlines() if line.startswith("+|")]
                self.assertTrue(len(removed) == len(added) == 1, done.stdout)
                self.assertIn(was, removed[0])
                self.assertIn(now, added[0])

    def test_a_file_that_is_no_results_file_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            document = os.path.join(folder, "table.md")
            with open(os.path.join(folder, "broken.json"), "w") as broken:
                broken.write("{")
            with open(document, "w") as out:
                out.write("<!-- results table: broken.json -->\n<!-- end of results table -->\n")
            done = check(document)
            self.assertEqual(done.returncode, 1)
            self.assertIn("broken.json", done.stderr)
            self.assertNotIn("Traceback", done.stderr)


if __name__ == "__main__":
    unittest.main()
