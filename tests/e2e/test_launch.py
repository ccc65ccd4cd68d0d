"""The run command's path for a machine without a display."""

import os
import subprocess
import sys
import tempfile
import unittest

from scene import scene_faults, white_pixels
from screen import read_png

LAUNCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "launch.py")


class LaunchWithoutDisplay(unittest.TestCase):
    def test_pictures_of_both_libraries_and_the_program_lines(self):
        out = tempfile.mkdtemp(prefix="tilebench-launch-")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run([sys.executable, LAUNCH, "--out", out, "--seconds", "1.5"], env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        said = done.stdout.split("tilebench said:\n", 1)[1].split("exit status")[0]
        self.assertEqual(said.split(), ["started", "stopped"])
        for library in ("sfml", "sdl"):
            path = os.path.join(out, f"{library}.png")
            self.assertIn(f"picture: {path}", done.stdout)
            picture = read_png(path)
            self.assertEqual(scene_faults(picture), [], library)
            self.assertGreater(white_pixels(picture, 10, 42, 10, 420), 100, library)


if __name__ == "__main__":
    unittest.main()
