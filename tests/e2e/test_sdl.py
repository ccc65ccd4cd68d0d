"""The SDL mode end to end: status line, stops, failures, console stop."""

import subprocess
import time
import unittest

from glyphs import SDL_STATUS, SDL_STATUS_PREFIX, read_sdl_status_line
from scene import scene_faults
from tilebench_test import DisplayTestCase, stop_signals
from tbench.xdisplay import poll


class SdlMode(DisplayTestCase):
    def sdl_window(self, program):
        self.started_window(program)
        return self.switch("SDL")

    def test_status_line_reads_zero_then_the_measured_rate(self):
        program = self.start_program()
        self.started_window(program)
        # The first interval must show 0. A reading of anything else proves
        # it wrong only if it was taken within 1 s of the Space release that
        # starts the SDL run; on a busy machine a reading can come later
        # than that, when the first roll-over may have passed, so a few
        # attempts are allowed. (A line stuck at 0 fails the readings below.)
        first_readings = []
        for attempt in range(5):
            released = time.monotonic()
            self.display.key("space")
            window, line = self.first_status_line()
            if line == SDL_STATUS_PREFIX + "0" or time.monotonic() - released < 1.0:
                break
            first_readings.append(line)
            self.display.focus(window)
            self.switch("SFML")
        else:
            self.fail(f"no reading within 1 s of the switch: {first_readings}")
        self.assertEqual(line, SDL_STATUS_PREFIX + "0")

        self.display.focus(window)
        readings = [0]

        def three_rates():
            line = self.status_line(window)
            self.assertRegex(line, SDL_STATUS)
            readings.append(int(SDL_STATUS.match(line).group(1)))
            return len(set(readings)) >= 3
        try:
            poll(three_rates, 10, 0.1, "three rates on the status line")
        except TimeoutError:
            pass  # the readings say what was shown
        self.assertGreater(readings[-1], 10, readings)
        self.assertEqual(scene_faults(self.display.capture(window)), [])
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])

    def first_status_line(self):
        """The SDL window and its status line, once a frame has shown one.
        sdl12-compat maps a first window and replaces it with the one it
        draws in, so the window is looked up again until one shows a line."""
        def drawn():
            window = self.display.wait_window("SDL")
            try:
                picture = self.display.capture(window)
            except (RuntimeError, subprocess.CalledProcessError, ValueError):
                return None  # the window went away while it was read
            line = read_sdl_status_line(picture)
            return (window, line) if line else None
        return poll(drawn, 10, 0.02, "an SDL frame with its status line")

    def test_escape_and_close_button_stop(self):
        for how in ("Escape", "close button"):
            with self.subTest(how=how), self.running() as program:
                window = self.sdl_window(program)
                if how == "Escape":
                    self.display.key("Escape")
                else:
                    self.close_window(window)
                self.assertExactRun(program, ["started", "stopped"])

    def test_console_stop_signals_end_at_once(self):
        # SDL installs its own interrupt and terminate handlers when its
        # video starts; they must not swallow the console stop.
        for name, number in stop_signals():
            with self.subTest(signal=name), self.running() as program:
                self.assertConsoleStopEnds(program, self.sdl_window(program), number)


class SdlFailures(DisplayTestCase):
    def test_tile_sheet_removed_while_sfml_runs(self):
        program = self.start_program()
        self.started_window(program)
        program.remove_sheet()
        self.display.key("space")
        status = program.wait_exit(30)
        self.assertEqual(status, 0)
        self.assertEqual(len(program.stdout), 3, program.stdout)
        self.assertEqual(program.stdout[0], "started")
        self.assertRegex(program.stdout[1], r"^failed to load image 'image_3x3\.bmp': \S.*$")
        self.assertEqual(program.stdout[2], "stopped")

    def test_unknown_video_driver(self):
        program = self.start_program(extra_env={"SDL_VIDEODRIVER": "no-such-driver"})
        self.started_window(program)
        self.display.key("space")
        status = program.wait_exit(30)
        self.assertEqual(status, 0)
        self.assertEqual(len(program.stdout), 3, program.stdout)
        self.assertRegex(program.stdout[1], r"^failed to init SDL: \S.*$")
        self.assertEqual([program.stdout[0], program.stdout[2]], ["started", "stopped"])


if __name__ == "__main__":
    unittest.main()
