"""The SFML mode end to end: start, stop, window, scene, failures, console stop."""

import os
import signal
import unittest

from Xlib import Xutil

from scene import CENTRE_QUARTERS, close_to, scene_faults, white_pixels
from sheets import bmp
from tilebench_test import DisplayTestCase, stop_signals
from tbench.xdisplay import SFML_TITLE, Tilebench


class SfmlStops(DisplayTestCase):
    def test_escape_release_stops(self):
        program = self.start_program()
        self.started_window(program)
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])

    def test_close_button_stops(self):
        program = self.start_program()
        self.close_window(self.started_window(program))
        self.assertExactRun(program, ["started", "stopped"])

    def test_pressed_space_and_other_keys_do_not_end_the_run(self):
        program = self.start_program()
        window = self.started_window(program)
        self.display.key("space", action="keydown")
        self.display.key("a", "Return", "shift+Escape", action="keydown")
        self.display.key("a", "Return", action="keyup")
        self.wait_repaint(window)
        self.assertIsNone(program.process.poll())
        self.assertEqual([library for library, _ in self.display.tilebench_windows()], ["SFML"])
        self.assertEqual(program.stdout, ["started"])
        self.display.key("shift", "Escape", action="keyup")
        self.assertExactRun(program, ["started", "stopped"])
        self.display.key("space", action="keyup")


class SfmlWindow(DisplayTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program = Tilebench(cls.display.env)
        cls.program.wait_line("started")
        cls.window = cls.display.wait_window("SFML")

    @classmethod
    def tearDownClass(cls):
        cls.program.close()
        super().tearDownClass()

    def test_title_size_and_fixed_size(self):
        self.assertEqual(self.display.window_name(self.window), SFML_TITLE)
        self.assertEqual(self.display.geometry(self.window)[2:], (800, 600))
        hints = self.display.window(self.window).get_wm_normal_hints()
        self.assertEqual(hints.flags & (Xutil.PMinSize | Xutil.PMaxSize), Xutil.PMinSize | Xutil.PMaxSize)
        self.assertEqual((hints.min_width, hints.min_height, hints.max_width, hints.max_height), (800, 600, 800, 600))
        actions = [self.display.x.get_atom_name(atom)
                   for atom in self.display.property(self.window, "_NET_WM_ALLOWED_ACTIONS")]
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        self.assertNotIn("_NET_WM_ACTION_RESIZE", actions)
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE", actions)
        # Asking the window manager for another size changes nothing.
        self.display.window(self.window).configure(width=640, height=480)
        self.wait_repaint(self.window)
        self.assertEqual(self.display.geometry(self.window)[2:], (800, 600))

    def test_every_cell_shows_the_centre_tile_and_the_status_line(self):
        self.wait_repaint(self.window)
        picture = self.display.capture(self.window)
        self.assertEqual(scene_faults(picture), [])
        # The bottom row is the top 24 rows of the tile: its lower quarters
        # start at y = 592 and the tile is cut at the window's edge.
        self.assertTrue(close_to(picture.pixel(8, 599), CENTRE_QUARTERS[2], 8))
        self.assertTrue(close_to(picture.pixel(8, 591), CENTRE_QUARTERS[0], 8))
        # 24-pixel white text from (10, 10): nothing white above it.
        self.assertGreater(white_pixels(picture, 10, 42, 10, 760), 500)
        self.assertEqual(white_pixels(picture, 0, 9), 0)


class SfmlFailures(DisplayTestCase):
    def test_missing_tile_sheet_stops_without_a_window(self):
        spy = self.spy_on_client_list()
        program = self.start_program(sheet=False)
        self.assertExactRun(program, ["started", "failed to load image 'image_3x3.bmp'", "stopped"])
        self.assertEqual(spy.most_windows_at_once(), 0)

    def test_sheets_without_a_texture_stop_like_a_missing_sheet(self):
        # Readable BMP headers, but no pixels to make a texture of.
        for width, height in ((0, 96), (96, 0)):
            with self.subTest(size=f"{width}x{height}"):
                spy = self.spy_on_client_list()
                with self.running(workdir=self.scratch_folder(bmp(width, height))) as program:
                    self.assertExactRun(program, ["started", "failed to load image 'image_3x3.bmp'", "stopped"])
                self.assertEqual(spy.most_windows_at_once(), 0)

    def test_missing_font_runs_without_the_line_and_says_so_once(self):
        program = self.start_program(font=False)
        self.started_window(program)
        self.switch("SDL")
        window = self.switch("SFML")
        picture = self.display.capture(window)
        self.assertEqual(white_pixels(picture, 0, 42), 0)
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])
        self.assertEqual(program.stderr.count("Failed to load font"), 1, program.stderr)

    def test_no_display(self):
        for name, display in (("unset", None), ("unreachable", ":9999")):
            with self.subTest(DISPLAY=name):
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                program = Tilebench(env)
                self.addCleanup(program.close)
                self.assertExactRun(program, ["started", "failed to open window", "stopped"])


class SfmlConsoleStop(DisplayTestCase):
    def test_console_stop_signals_end_at_once(self):
        for name, number in stop_signals() + (("SIGQUIT", signal.SIGQUIT),):
            with self.subTest(signal=name), self.running() as program:
                self.assertConsoleStopEnds(program, self.started_window(program), number)

    def test_interrupt_works_when_started_with_it_ignored(self):
        # As from a non-interactive shell's background job.
        def ignore_interrupt():
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGQUIT, signal.SIG_IGN)

        program = self.start_program(preexec_fn=ignore_interrupt)
        self.assertConsoleStopEnds(program, self.started_window(program), signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
