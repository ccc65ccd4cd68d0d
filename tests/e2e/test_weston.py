"""Under weston's Xwayland, whose window manager places a window only as it
is mapped and ignores later moves: both windows still land wholly on the
output, as weston itself reports where it maps them and as X sees them."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import Xlib.error

from scene import drawn_window
from screen import program_window, send_key
from tilebench_test import SDL12_COMPAT, loaded_sdl
from tbench.xdisplay import Tilebench, UserDisplay, poll

WIDTH, HEIGHT = 1920, 1080
MAP_REQUEST = re.compile(r"XCB_MAP_REQUEST \(window (\d+),.* (\d+)x(\d+) @ (-?\d+),(-?\d+)\)")


class Weston:
    """weston on its headless back end with Xwayland, logging where its X
    window manager maps each window."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tilebench-weston-")
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        self.log = os.path.join(self.folder, "weston.log")
        socket = f"tilebench-{os.getpid()}"
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--width={WIDTH}", f"--height={HEIGHT}", "--xwayland",
             f"--socket={socket}", "--no-config", "--idle-time=0", "--debug", "-l", "log,xwm-wm-x11",
             f"--log={self.log}"],
            env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            display = poll(self.announced_display, 30, 0.05, "weston to announce its X display")
            self.env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime)
            self.env.pop("XAUTHORITY", None)
            # Xwayland starts on the first X client; then weston's window
            # manager marks the root window.
            self.display = UserDisplay(self.env)
            self.display.wait_until(lambda: self.display.property(self.display.root.id, "_NET_SUPPORTING_WM_CHECK"),
                                    30, "weston's X window manager", lambda: "no _NET_SUPPORTING_WM_CHECK")
        except Exception:
            self.close()
            raise

    def announced_display(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"weston ended with {self.process.returncode}: {self.log_text()[-2000:]}")
        found = re.search(r"xserver listening on display (:\d+)", self.log_text())
        return found.group(1) if found else None

    def log_text(self):
        try:
            with open(self.log, errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def mapped_at(self, window):
        """(x, y) of the last map weston made of window."""
        places = [(int(x), int(y)) for w, _, _, x, y in MAP_REQUEST.findall(self.log_text()) if int(w) == window]
        return places[-1] if places else None

    def geometry(self, window):
        """(x, y, width, height) as X has the window, or None once it is gone."""
        try:
            return self.display.geometry(window)
        except Xlib.error.XError:
            return None

    def close(self):
        if hasattr(self, "display"):
            self.display.close()
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)


def on_output(x, y, width, height):
    return 0 <= x and 0 <= y and x + width <= WIDTH and y + height <= HEIGHT


@unittest.skipUnless(shutil.which("weston"), "weston is not installed (scripts/setup test installs it)")
class UnderWeston(unittest.TestCase):
    def test_both_windows_on_the_output(self):
        weston = Weston()
        self.addCleanup(weston.close)
        program = Tilebench(weston.env)
        self.addCleanup(program.close)
        program.wait_line("started")

        shown = []
        seen = {}
        for library, key in (("SFML", "space"), ("SDL", "Escape")):
            # A key sent to the window before its first frame can be lost.
            window = drawn_window(weston.display, library, find=lambda seconds: weston.display.wait_until(
                lambda: program_window(weston.display, library, shown), seconds, f"the {library} window",
                lambda: f"windows before: {shown}"))
            # weston shows the frame's edge at the point it maps the window;
            # X learns where the window is shown as weston moves its frame.
            try:
                poll(lambda: weston.mapped_at(window) and on_output(*weston.mapped_at(window), 800, 600)
                     and weston.geometry(window) and on_output(*weston.geometry(window)), 15, 0.05,
                     f"the {library} window on the output")
            except TimeoutError:
                state = "running" if program.process.poll() is None else f"ended with {program.process.poll()}"
                self.fail(f"{library} window mapped at {weston.mapped_at(window)}, X has it at "
                          f"{weston.geometry(window)}, output {WIDTH}x{HEIGHT}; the program is {state}, "
                          f"said {program.stdout}")
            if library == "SDL" and SDL12_COMPAT:
                self.assertEqual(loaded_sdl(program.pid), os.path.realpath(SDL12_COMPAT))
            shown.append(window)
            seen[library] = (weston.mapped_at(window), weston.geometry(window))
            # The headless output has no seat, so weston gives no window the
            # keyboard: the key is sent to the window itself.
            send_key(weston.display, window, key)
        print(f"under weston, (mapped at, X geometry): {seen}")
        self.assertEqual(program.wait_exit(30), 0, program.stderr[-2000:])
        self.assertEqual(program.stdout, ["started", "stopped"])


if __name__ == "__main__":
    unittest.main()
