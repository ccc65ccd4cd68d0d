"""What a session can leave the program with: a window manager that died
and left its check window named on the root window."""

import signal
import unittest

import Xlib.error

from screen import program_window
from tbench.xdisplay import Tilebench, UserDisplay, VirtualDisplay


class DeadWindowManager(unittest.TestCase):
    def test_runs_where_a_dead_manager_left_its_check_window_named(self):
        display = VirtualDisplay(1280, 1024)
        self.addCleanup(display.close)
        checked = display.property(display.root.id, "_NET_SUPPORTING_WM_CHECK")
        self.assertIsNotNone(checked)
        display.wm.send_signal(signal.SIGKILL)
        display.wm.wait(10)
        # A client that stays takes the dead manager's slot on the server, so
        # that no window of the program can get the dead window's id.
        placeholder = UserDisplay(display.env)
        self.addCleanup(placeholder.close)
        self.assertEqual(placeholder.property(placeholder.root.id, "_NET_SUPPORTING_WM_CHECK"), checked)
        with self.assertRaises(Xlib.error.XError, msg=f"{checked[0]:#x} still exists"):
            placeholder.window(checked[0]).get_geometry()

        program = Tilebench(display.env)
        self.addCleanup(program.close)
        program.wait_line("started")
        # No manager: the windows are found by title, and given the focus
        # directly.
        shown = []
        for library, key in (("SFML", "space"), ("SDL", "Escape")):
            def find(seconds_left):
                window = display.wait_until(
                    lambda: program_window(display, library, shown) or program.process.poll() is not None,
                    seconds_left, f"the {library} window",
                    lambda: f"program {'running' if program.process.poll() is None else 'ended'}")
                self.assertIsNone(program.process.poll(), f"{program.stdout}, stderr {program.stderr[-1000:]}")
                return window
            # sdl12-compat may replace the first window it maps: one gone
            # before it had the focus is looked for again.
            window = display.focus_found(find, manager=False)
            print(f"{library} window {window}")
            shown.append(window)
            # A key that comes before the window's loop runs can be lost.
            display.wait_drawing(window)
            display.key(key)
        self.assertEqual(program.wait_exit(30), 0, program.stderr[-2000:])
        self.assertEqual(program.stdout, ["started", "stopped"])


if __name__ == "__main__":
    unittest.main()
