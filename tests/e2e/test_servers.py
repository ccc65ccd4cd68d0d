"""What a session can leave the program with: a window manager that died
and left its check window named on the root window."""

import os
import signal
import subprocess
import unittest

from xsession import Tilebench, VirtualDisplay, poll


def search_window(display, title):
    found = display.run("xdotool", "search", "--name", f"^{title}$", check=False).split()
    return found[0] if len(found) == 1 else None


class DeadWindowManager(unittest.TestCase):
    def test_runs_where_a_dead_manager_left_its_check_window_named(self):
        display = VirtualDisplay(1280, 1024)
        self.addCleanup(display.close)
        checked = display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").split("#")[-1].strip()
        display.wm.send_signal(signal.SIGKILL)
        display.wm.wait(10)
        # A client that stays takes the dead manager's slot on the server, so
        # that no window of the program can get the dead window's id.
        placeholder = subprocess.Popen(["xprop", "-root", "-spy", "_NET_SUPPORTING_WM_CHECK"], env=display.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(placeholder.wait, 10)
        self.addCleanup(placeholder.kill)
        self.assertIn(checked, placeholder.stdout.readline())
        self.assertNotEqual(subprocess.run(["xwininfo", "-id", checked], env=display.env,
                                           capture_output=True).returncode, 0, f"{checked} still exists")

        program = Tilebench(display.env)
        self.addCleanup(program.close)
        program.wait_line("started")
        # No manager: the windows are found by title, and given the focus
        # directly.
        for library, title, key in (("SFML", "run SFML", "space"), ("SDL", None, "Escape")):
            if title is None:
                window = poll(lambda: self.sdl_window(display, program), 30, 0.05, "the SDL window")
            else:
                window = poll(lambda: search_window(display, title) or program.process.poll() is not None, 30,
                              0.05, f"the {library} window")
                self.assertIsNone(program.process.poll(), f"{program.stdout}, stderr {program.stderr[-1000:]}")
            print(f"{library} window {window}")
            display.run("xdotool", "windowfocus", "--sync", window, "key", key)
        self.assertEqual(program.wait_exit(30), 0, program.stderr[-2000:])
        self.assertEqual(program.stdout, ["started", "stopped"])

    @staticmethod
    def sdl_window(display, program):
        """The program's mapped window that is not SFML's, once SFML's is gone."""
        if search_window(display, "run SFML"):
            return None
        for window in display.run("xdotool", "search", "--onlyvisible", "--classname", "tilebench",
                                  check=False).split():
            return window
        return None


if __name__ == "__main__":
    unittest.main()
