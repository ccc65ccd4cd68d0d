"""tools/compare.py --baseline without a display: what it takes for the
other build (a folder with a build, a source tree, a revision that git
alone resolves), the order of the two builds' runs in a session with its
warm-up rounds, and the baseline's figures in the results file."""

import json
import os
import stat
import subprocess
import tempfile
import unittest
from unittest import mock

from tbench import baseline, session
from tbench.results import read_results
from results_files import REFERENCE_FPS, measured_on, synthetic_results, write_results_file

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def make_build(folder):
    for name in ("tilebench", os.path.join("tools", "bare_loop")):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as executable:
            executable.write("#!/bin/sh\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class Baseline(unittest.TestCase):
    def test_folders(self):
        with tempfile.TemporaryDirectory() as scratch:
            build, tree, empty = (os.path.join(scratch, name) for name in ("build-a", "tree", "empty"))
            make_build(build)
            make_build(os.path.join(tree, "build"))
            os.makedirs(empty)
            for what, folder, program in (("a build", build, os.path.join(build, "tilebench")),
                                          ("a source tree", tree, os.path.join(tree, "build", "tilebench"))):
                with self.subTest(what):
                    found, facts = baseline.find_baseline(folder, ROOT, scratch)
                    self.assertEqual(found["program"], program)
                    self.assertEqual(found["bare"], os.path.join(os.path.dirname(program), "tools", "bare_loop"))
                    self.assertIn(os.path.dirname(program), facts["what"])
            with self.assertRaisesRegex(ValueError, "holds no build"):
                baseline.find_baseline(empty, ROOT, scratch)

    def test_revisions_only_by_git(self):
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True, text=True)
        if head.returncode != 0:
            self.skipTest("not a git checkout")
        self.assertEqual(baseline.resolve_commit(ROOT, "HEAD"), head.stdout.strip())
        self.assertEqual(baseline.resolve_commit(ROOT, "HEAD~0"), head.stdout.strip())
        # Options, a file's blob, shell words and names of nothing never reach a build.
        for revision in ("--output=/tmp/x", "-h", "HEAD:README.md", "HEAD; touch /tmp/x", "$(id)", "",
                         "no-such-revision-anywhere"):
            with self.subTest(revision=revision), self.assertRaises(ValueError):
                baseline.resolve_commit(ROOT, revision)


    def test_a_revision_exported_and_built_once(self):
        # A repository of its own whose scripts/build makes a stand-in build and counts its runs.
        with tempfile.TemporaryDirectory() as scratch:
            repository, builds, runs = (os.path.join(scratch, name) for name in ("repository", "builds", "runs"))
            os.makedirs(os.path.join(repository, "scripts"))
            script = os.path.join(repository, "scripts", "build")
            with open(script, "w") as out:
                out.write(f"#!/bin/sh\nset -e\necho built >> {runs}\nmkdir -p build/tools\n"
                          "printf '#!/bin/sh\\n' > build/tilebench\ncp build/tilebench build/tools/bare_loop\n"
                          "chmod +x build/tilebench build/tools/bare_loop\n")
            os.chmod(script, 0o755)

            def git(*arguments):
                return subprocess.run(["git", "-C", repository, *arguments], capture_output=True, text=True,
                                      check=True).stdout.strip()
            git("init", "-q")
            git("add", ".")
            git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "first")
            git("tag", "v1")
            commit = git("rev-parse", "HEAD")
            for _ in range(2):
                found, facts = baseline.find_baseline("v1", repository, builds)
                self.assertEqual(found["program"], os.path.join(builds, commit, "build", "tilebench"))
                self.assertEqual(facts["commit"], commit)
                self.assertIn("(v1)", facts["what"])
            with open(runs) as counted:
                self.assertEqual(counted.read().split(), ["built"])
            # Nothing of git's own comes along: the export is the commit's tree alone.
            self.assertFalse(os.path.exists(os.path.join(builds, commit, ".git")))


class Interleaving(unittest.TestCase):
    def test_order_and_warm_up(self):
        runs = []

        def run_source(into, display, paths, round_number, source, seconds, scratch):
            runs.append((round_number, source, paths["program"]))
            into.rows.append({"round": round_number, "source": source})
        builds = {"this": {"program": "new"}, "baseline": {"program": "old"}}
        with mock.patch.object(session, "run_source", run_source):
            sessions = session.measure_interleaved(None, builds, 4, 2, "/nonexistent", warmup=2)
        by_round = {}
        for round_number, source, program in runs:
            by_round.setdefault(round_number, []).append((source, program))
        self.assertEqual(sorted(by_round), [-1, 0, 1, 2, 3, 4])
        first = [("program", "new"), ("program", "old"), ("bare loop", "new"), ("bare loop", "old")]
        for round_number, order in by_round.items():
            with self.subTest(round=round_number):
                # Odd rounds one way, even ones the other: over two rounds each run stands as early as the other.
                self.assertEqual(order, first if round_number % 2 else first[::-1])
        # The warm-up rounds ran and are not counted, but kept apart.
        for name, measured in sessions.items():
            self.assertEqual(sorted({row["round"] for row in measured.rows}), [1, 2, 3, 4], name)
            self.assertEqual(sorted({row["round"] for row in measured.warm_up.rows}), [-1, 0], name)
            self.assertEqual(measured.name, name)


class ResultsFile(unittest.TestCase):
    def test_baseline_figures_read_and_checked(self):
        this = synthetic_results(REFERENCE_FPS, 5, measured_on("Debian GNU/Linux 12 (bookworm), 12.11", 1))
        other = synthetic_results({key: rate * 4 // 5 for key, rate in REFERENCE_FPS.items()}, 5,
                                  measured_on("Debian GNU/Linux 12 (bookworm), 12.11", 1))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "results.json")
            write_results_file(path, this)
            with open(path) as written:
                content = json.load(written)
            content["measured"]["baseline"] = {"what": "the build in /b", "commit": "abc", "file": "baseline.json"}
            content["baseline"] = {"figures": other["figures"], "ratios": other["ratios"],
                                   "targets": other["targets"]}
            with open(path, "w") as changed:
                json.dump(content, changed)
            read = read_results(path)
            self.assertEqual(read["baseline"]["figures"], other["figures"])
            content["baseline"]["figures"][0]["rounds"][0] = "fast"
            with open(path, "w") as changed:
                json.dump(content, changed)
            with self.assertRaisesRegex(ValueError, "not a finite number"):
                read_results(path)


if __name__ == "__main__":
    unittest.main()
