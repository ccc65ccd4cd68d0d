"""What a session can leave the program with: a window manager that died
and left its check window named on the root window."""

import signal
import subprocess
import unittest

from tbench.xdisplay import Tilebench, VirtualDisplay, poll, program_window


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
        shown = []
        for library, key in (("SFML", "space"), ("SDL", "Escape")):
            window = poll(lambda: program_window(display.run, library, shown) or program.process.poll() is not None,
                          30, 0.05, f"the {library} window")
            self.assertIsNone(program.process.poll(), f"{program.stdout}, stderr {program.stderr[-1000:]}")
            print(f"{library} window {window}")
            shown.append(window)
            display.run("xdotool", "windowfocus", "--sync", str(window), "key", key)
        self.assertEqual(program.wait_exit(30), 0, program.stderr[-2000:])
        self.assertEqual(program.stdout, ["started", "stopped"])


if __name__ == "__main__":
    unittest.main()
