"""The base of the tests that run the program on a virtual display, and the
words they are written in: start a program, wait for a library's window and
give it the keyboard, switch, close a window, read its status line, watch
the client list, run in a folder with a given tile sheet."""

import contextlib
import os
import shutil
import signal
import tempfile
import time
import unittest

from client_list import ClientListSpy
from glyphs import read_sdl_status_line
from scene import STATUS_BAND, wait_drawn
from screen import click_close_button
from tbench.xdisplay import FONT, SHEET, Tilebench, VirtualDisplay, assets_folder, poll, process_tree

# When set, the sdl12-compat library (libSDL-1.2.so.0 in its own folder, put
# on LD_LIBRARY_PATH) that every program started must have loaded.
SDL12_COMPAT = os.environ.get("TILEBENCH_SDL12_COMPAT")
OTHER_LIBRARY = {"SFML": "SDL", "SDL": "SFML"}


def loaded_sdl(pid):
    """The real path of the SDL 1.2 library mapped into the process, or
    into one below it (a program run under strace), or None."""
    for process in process_tree(pid):
        try:
            with open(f"/proc/{process}/maps") as maps:
                for line in maps:
                    fields = line.rstrip("\n").split(maxsplit=5)
                    if len(fields) == 6 and os.path.basename(fields[5]).startswith("libSDL-1.2.so"):
                        return os.path.realpath(fields[5])
        except OSError:
            pass
    return None


def sanitizer_report(program):
    """What a sanitizer wrote for the program's process, when it logs to
    files."""
    reports = []
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        for option in os.environ.get(variable, "").split(":"):
            if option.startswith("log_path="):
                path = f"{option[len('log_path='):]}.{program.pid}"
                if os.path.exists(path) and path not in reports:
                    reports.append(path)
    text = ""
    for path in reports:
        with open(path, errors="replace") as report:
            text += report.read()
    return text


def stop_signals():
    """The console stop signals the tests send, by name."""
    return (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP))


class DisplayTestCase(unittest.TestCase):
    """Tests sharing one virtual display; each test's program is killed and
    its windows gone before the next test starts."""

    screen_size = (1280, 1024)
    # How long a library's window may take to show, from a key or the start.
    window_timeout = 30

    @classmethod
    def setUpClass(cls):
        if SDL12_COMPAT and not os.path.exists(SDL12_COMPAT):
            raise RuntimeError(f"no sdl12-compat library at {SDL12_COMPAT}: install libsdl1.2-compat "
                               "(scripts/setup test) and configure again")
        cls.display = VirtualDisplay(*cls.screen_size)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    # Programs.

    def start_program(self, **options):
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
            program.close()
            self.wait_no_windows()

    def scratch_folder(self, sheet):
        """A working folder, removed when the test ends, holding the shipped
        font and this tile sheet (bytes)."""
        folder = tempfile.mkdtemp(prefix="tilebench-scratch-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(os.path.join(assets_folder(), FONT), folder)
        with open(os.path.join(folder, SHEET), "wb") as sheet_file:
            sheet_file.write(sheet)
        return folder

    # Windows and keys.

    def focused_window(self, library, timeout=None):
        """The library's window, once it is the program's only one, with the
        keyboard focus, drawn into since. sdl12-compat may replace the first
        window it maps with another: a window that went away before it had
        the focus is looked for again."""
        deadline = time.monotonic() + (timeout or self.window_timeout)
        while True:
            window = self.display.wait_window(library, max(1.0, deadline - time.monotonic()))
            try:
                self.display.focus(window)
                # A key sent to a window before its program's loop runs can
                # be lost (SDL 1.2, now and then): the loop draws.
                self.display.wait_drawing(window, max(1.0, deadline - time.monotonic()))
                return window
            except (RuntimeError, TimeoutError):
                still_there = window in [shown for _, shown in self.display.tilebench_windows()]
                if still_there or time.monotonic() > deadline:
                    raise

    def started_window(self, program, library="SFML"):
        program.wait_line("started", self.window_timeout)
        try:
            return self.focused_window(library)
        except TimeoutError as timeout_error:
            status = program.process.poll()
            state = "still running" if status is None else f"ended with {status}, stderr: {program.stderr[-2000:]}"
            raise TimeoutError(f"{timeout_error}; the program, after {program.stdout}, is {state}") from None

    def switch(self, library, key="space"):
        """Presses the key that hands over to the library; its window, focused."""
        self.display.key(key)
        return self.focused_window(library)

    def close_window(self, window):
        """Clicks the window's close button, once the window is in place: the
        button moves with it."""
        self.wait_drawn(window)
        click_close_button(self.display, window)

    def status_line(self, window):
        """The SDL status line the window shows now."""
        return read_sdl_status_line(self.display.capture(window))

    def spy_on_client_list(self):
        """Every state of the window manager's client list from now until the
        test ends."""
        spy = ClientListSpy(self.display)
        self.addCleanup(spy.close)
        return spy

    def wait_no_windows(self):
        left = []

        def none_left():
            left[:] = self.display.tilebench_windows()
            return not left
        self.display.wait_until(none_left, 20, "the windows to go", lambda: f"program windows {left}")

    def wait_drawn(self, window, timeout=15):
        wait_drawn(self.display, window, timeout)

    def wait_repaint(self, window, timeout=15):
        """Waits until the status line changes, which proves that frames
        (and so event drains) have run since the call."""
        before = self.display.capture(window).band(*STATUS_BAND)
        poll(lambda: self.display.capture(window).band(*STATUS_BAND) != before,
             timeout, 0.1, "the status line to change")

    # Checks.

    def assertLoadedSdl(self, program, library):
        """The program mapped this SDL 1.2 library, not another one; a
        program that already ended (a sheet refused at once) shows nothing."""
        loaded = poll(lambda: loaded_sdl(program.pid) or (program.process.poll() is not None and "ended"),
                      10, 0.02, "the program to load SDL 1.2")
        if loaded != "ended":
            self.assertEqual(loaded, os.path.realpath(library))

    def assertExactRun(self, program, lines, timeout=30):
        status = program.wait_exit(timeout)
        self.assertEqual(program.stdout, lines, f"stderr: {program.stderr}")
        self.assertEqual(status, 0, f"stderr: {program.stderr[-3000:]}\n{sanitizer_report(program)[-6000:]}")

    def assertConsoleStopEnds(self, program, window, number):
        """Sends a console stop signal while the window is drawing."""
        self.wait_repaint(window)
        program.signal(number)
        self.assertExactRun(program, ["started", "exiting the hard way"])
