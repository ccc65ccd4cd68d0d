"""tools/compare.py on a machine without SciPy, as a fresh one is after
scripts/run: its help needs nothing beyond the standard library, and
whatever needs SciPy stops with one line naming the command that installs
it, never a traceback. The interpreter runs without its site packages
(-S), where Debian's SciPy and NumPy live."""

import os
import subprocess
import sys
import unittest

COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "compare.py")


def without_site_packages(*arguments):
    return subprocess.run([sys.executable, "-S", *arguments], capture_output=True, text=True, timeout=60)


class WithoutSciPy(unittest.TestCase):
    def test_help_and_the_line_saying_what_to_install(self):
        hidden = without_site_packages("-c", "import numpy")
        self.assertNotEqual(hidden.returncode, 0, "NumPy is seen without the site packages: nothing is hidden")
        cases = (
            # arguments, the set-up command named (None: it runs)
            (["--help"], None),
            (["--no-build", "--report", "x.json"], "scripts/setup compare"),
            (["--no-build", "--rounds", "1", "--virtual"], "scripts/setup compare"),
            (["--no-build", "--sdl12-compat"], "scripts/setup compare-sdl12-compat"),
        )
        for arguments, setup in cases:
            with self.subTest(" ".join(arguments)):
                done = without_site_packages(COMPARE, *arguments)
                self.assertNotIn("Traceback", done.stderr)
                if setup is None:
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    self.assertIn("--no-build", done.stdout)
                    continue
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("compare: needs SciPy (Debian's python3-scipy)"), lines[0])
                self.assertTrue(lines[0].endswith(f"{setup}"), lines[0])


if __name__ == "__main__":
    unittest.main()
