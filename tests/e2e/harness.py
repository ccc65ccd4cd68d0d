"""What the end-to-end tests share on top of tools/xsession.py."""

import contextlib
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from xsession import *  # noqa: E402,F401,F403
from xsession import CENTRE_QUARTERS, STATUS_BAND, Tilebench, VirtualDisplay, close_to, poll  # noqa: E402

# When set, the sdl12-compat library (libSDL-1.2.so.0 in its own folder, put
# on LD_LIBRARY_PATH) that every program started must have loaded.
SDL12_COMPAT = os.environ.get("TILEBENCH_SDL12_COMPAT")


def loaded_sdl(pid):
    """The real path of the SDL 1.2 library mapped into the process, or None."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            for line in maps:
                fields = line.rstrip("\n").split(maxsplit=5)
                if len(fields) == 6 and os.path.basename(fields[5]).startswith("libSDL-1.2.so"):
                    return os.path.realpath(fields[5])
    except FileNotFoundError:
        pass
    return None


class DisplayTestCase(unittest.TestCase):
    """Tests sharing one virtual display; each test's program is killed and
    its windows gone before the next test starts."""

    @classmethod
    def setUpClass(cls):
        if SDL12_COMPAT and not os.path.exists(SDL12_COMPAT):
            raise RuntimeError(f"no sdl12-compat library at {SDL12_COMPAT}: install libsdl1.2-compat "
                               "(scripts/setup test) and configure again")
        cls.display = VirtualDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start(self, **options):
        """A program that is killed, and its windows gone, when the test ends."""
        return self.enterContext(self.running(**options))

    @contextlib.contextmanager
    def running(self, **options):
        """A program that is killed, and its windows gone, when the block
        ends: for tests that start many in turn."""
        # A window id is reused by the next client: a window the manager has
        # not yet forgotten would pass for the new program's own.
        self.wait_no_windows()
        program = Tilebench(self.display.env, **options)
        try:
            if SDL12_COMPAT:
                self.assertLoadedSdl(program, SDL12_COMPAT)
            yield program
        finally:
            self._finish(program)

    def _finish(self, program):
        program.close()
        self.wait_no_windows()

    def assertLoadedSdl(self, program, library):
        """The program mapped this SDL 1.2 library, not another one."""
        loaded = poll(lambda: loaded_sdl(program.pid), 10, 0.02, "the program to load SDL 1.2")
        self.assertEqual(loaded, os.path.realpath(library))

    def wait_no_windows(self):
        poll(lambda: not self.display.tilebench_windows(), 20, 0.05, "the windows to go")

    def started_window(self, program, library="SFML"):
        program.wait_line("started")
        window = self.display.wait_window(library)
        self.display.focus(window)
        return window

    def assertExactRun(self, program, lines, timeout=30):
        status = program.wait_exit(timeout)
        self.assertEqual(program.stdout, lines, f"stderr: {program.stderr}")
        self.assertEqual(status, 0, f"stderr: {program.stderr[-3000:]}\n{program.sanitizer_report()[-6000:]}")

    def assertConsoleStopEnds(self, program, window, number):
        """Sends a console stop signal while the window is drawing."""
        self.wait_repaint(window)
        program.signal(number)
        self.assertExactRun(program, ["started", "exiting the hard way"])

    def wait_drawn(self, window, timeout=15):
        wait_drawn(self.display, window, timeout)

    def wait_repaint(self, window, timeout=15):
        """Waits until the status line changes, which proves that frames
        (and so event drains) have run since the call."""
        before = self.display.capture(window).band(*STATUS_BAND)
        poll(lambda: self.display.capture(window).band(*STATUS_BAND) != before,
             timeout, 0.1, "the status line to change")


def wait_drawn(display, window, timeout=15):
    """Waits until a frame shows in the window: the program's set-up, the
    window's placement included, is over."""
    def drawn():
        try:
            return close_to(display.capture(window).pixel(8, 40), CENTRE_QUARTERS[0], 8)
        except ValueError:  # cut short by the screen's edge: not in place yet
            return False
    poll(drawn, timeout, 0.05, "a drawn frame")


def stop_signals():
    """The console stop signals the tests send, by name."""
    return (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP))


def sdl_gfx_glyphs():
    """{8x8 mask: character} as SDL_gfx itself draws its built-in font."""
    listing = subprocess.run([os.environ.get("SDL_GFX_GLYPHS", "sdl_gfx_glyphs")], capture_output=True,
                             text=True, check=True, timeout=30).stdout
    glyphs = {}
    for line in listing.splitlines():
        code, bits = line.split()
        glyphs.setdefault(bits, chr(int(code)))
    return glyphs


def read_sdl_status_line(picture, glyphs, x=10, y=10, length=90):
    """The text SDL_gfx drew in white at (x, y), read back glyph by glyph;
    '?' where a cell matches no glyph."""
    text = []
    for index in range(length):
        left = x + 8 * index
        if left + 8 > picture.width:
            break
        bits = "".join("1" if picture.pixel(left + dx, y + dy) == (255, 255, 255) else "0"
                       for dy in range(8) for dx in range(8))
        text.append(glyphs.get(bits, "?"))
    return "".join(text).rstrip()
