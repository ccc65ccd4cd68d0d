"""The Windows program, as scripts/build-windows zips it, under Wine on a
virtual X display: unpacked into a folder of its own and started there as
a user would start it from a console.

TILEBENCH_WINDOWS_ZIP names the zip. Every wait is bounded and waits for
something to happen: Wine's set-up to end, a line, a window, an exit.
"""

import glob
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import zipfile

from glyphs import SDL_STATUS
from scene import HEIGHT, WIDTH, scene_faults
from screen import frame_geometry
from tilebench_test import OTHER_LIBRARY, DisplayTestCase
from tbench.xdisplay import SFML_TITLE, poll

ZIP = os.environ.get("TILEBENCH_WINDOWS_ZIP", "")

# What the zip must hold besides the DLLs: the program, its two files, the
# font's licence and the README.
PROGRAM_FILES = {"tilebench.exe", "image_3x3.bmp", "frzquadn.ttf", "frzquadn.ttf.LICENSE", "README.txt"}


def wineserver():
    """Wine's server, which Debian's Wine 10 on sid no longer puts on the PATH."""
    found = shutil.which("wineserver")
    if found:
        return found
    for pattern in ("/usr/lib/wine/wineserver", "/usr/lib/*/wine/wineserver", "/usr/libexec/wine/wineserver"):
        for candidate in sorted(glob.glob(pattern)):
            if os.access(candidate, os.X_OK):
                return candidate
    return "wineserver"


class WineTestCase(DisplayTestCase):
    """One virtual display and one fresh Wine prefix for the whole class."""

    # Wine starts the program and opens its windows more slowly.
    window_timeout = 60

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(ZIP):
            raise RuntimeError(f"no zip at {ZIP!r}: run scripts/build-windows, then configure again")
        cls.scratch = tempfile.mkdtemp(prefix="tilebench-wine-")
        super().setUpClass()
        # Wine names the windows' class after the .exe.
        cls.display.program_class = "tilebench.exe"
        cls.display.env.update(WINEPREFIX=os.path.join(cls.scratch, "prefix"), WINEDEBUG="-all",
                               # No offer to install Wine's .NET and HTML engines.
                               WINEDLLOVERRIDES="mscoree=;mshtml=")
        # Creating the prefix takes most of a minute: once, before any test.
        subprocess.run(["wine", "wineboot", "--init"], env=cls.display.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([wineserver(), "--kill"], env=cls.display.env, timeout=60)
        super().tearDownClass()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def unpack(self):
        """A fresh folder holding the zip's files."""
        folder = tempfile.mkdtemp(prefix="unzipped-", dir=self.scratch)
        with zipfile.ZipFile(ZIP) as archive:
            archive.extractall(folder)
        return folder

    def running(self, folder=None):
        """tilebench.exe started by wine in folder (a fresh unpacked one by
        default), the current directory of a user who follows README.txt."""
        return super().running(workdir=folder or self.unpack(), wrapper=("wine",), program="tilebench.exe")


class Zip(unittest.TestCase):
    def test_holds_the_program_its_files_and_only_dlls_besides(self):
        with zipfile.ZipFile(ZIP) as archive:
            names = set(archive.namelist())
        self.assertLessEqual(PROGRAM_FILES, names)
        licenses = {name for name in names if name.startswith("licenses/")}
        for terms in ("SDL.txt", "SDL_gfx.txt", "FreeType.txt", "SFML.txt", "GCC-runtime.txt", "winpthreads.txt",
                      "LGPL-2.1", "GPL-3"):
            self.assertIn(f"licenses/{terms}", licenses)
        extra = names - PROGRAM_FILES - licenses
        self.assertTrue(all(name.lower().endswith(".dll") for name in extra), sorted(extra))
        for runtime in ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "SDL.dll",
                        "libSDL_gfx-15.dll", "sfml-graphics-2.dll", "sfml-window-2.dll", "sfml-system-2.dll",
                        "libfreetype.dll"):
            self.assertIn(runtime, names)


class Run(WineTestCase):
    def wait_scene(self, window, library):
        poll(lambda: not scene_faults(self.display.capture(window)), 60, 0.1, f"the {library} scene")

    def test_space_switches_to_sdl_and_escape_stops(self):
        program = self.start_program()
        sfml = self.started_window(program)
        self.assertEqual(self.display.window_name(sfml), SFML_TITLE)
        self.switch("SDL")
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"], timeout=60)

    def test_round_trips_draw_the_scene_and_the_close_button_stops(self):
        program = self.start_program()
        window = self.started_window(program)

        def measured_rate_line():
            line = self.status_line(window)
            return line if SDL_STATUS.match(line) and not line.endswith(" 0") else None

        for trip in range(3):
            for library in ("SFML", "SDL"):
                with self.subTest(trip=trip, library=library):
                    self.assertEqual(self.display.geometry(window)[2:], (WIDTH, HEIGHT))
                    self.wait_scene(window, library)
                    if library == "SDL":
                        # A measured rate, read back glyph by glyph as SDL_gfx draws them.
                        line = poll(measured_rate_line, 30, 0.1, "the SDL status line with a measured rate")
                        self.assertGreater(int(SDL_STATUS.match(line).group(1)), 0)
                    if (trip, library) != (2, "SDL"):
                        window = self.switch(OTHER_LIBRARY[library])
        self.close_window(window)
        self.assertExactRun(program, ["started", "stopped"], timeout=60)

    def test_sfml_window_is_centred_on_the_screen_frame_included(self):
        # The program centres the rectangle GetWindowRect gives, on openbox's
        # work area, the whole screen. Wine 8 gives the X frame's rectangle:
        # that frame is centred. Wine 10 gives a frame of its own metrics
        # (a caption and borders of 29 px on top and 3 px elsewhere on a new
        # prefix) that openbox's frame does not match: left and right alike,
        # so the X frame is centred across all the same, but thicker on top
        # than Wine's bottom by more than openbox's, so the window stands a
        # few pixels lower. Hence: across, centred; down, centred, or with
        # the client area lower than centred by half of a top that is no
        # more than a caption (32 px) thicker than the bottom. SFML's own
        # place, left where it is, is its client area centred on the screen
        # and the frame around it: off by a border across.
        program = self.start_program()
        program.wait_line("started", 60)
        sfml = self.display.wait_window("SFML", 60)
        screen_width, screen_height = self.screen_size

        def centred():
            x, y, width, height = frame_geometry(self.display, sfml)
            _, client_y, _, client_height = self.display.geometry(sfml)
            if x != (screen_width - width) // 2:
                return False
            if y == (screen_height - height) // 2:
                return True
            return 0 <= client_y - (screen_height - client_height) // 2 <= 16

        # The program moves the window once it is open: wait for the move.
        try:
            poll(centred, 10, 0.05, "the SFML window to be centred")
        except TimeoutError:
            self.fail(f"outer rectangle (x, y, width, height) {frame_geometry(self.display, sfml)}, client area "
                      f"{self.display.geometry(sfml)} is not centred on {screen_width}x{screen_height}")

    def test_console_stop_ends_either_library_at_once(self):
        for library in ("SFML", "SDL"):
            with self.subTest(library=library), self.running() as program:
                window = self.started_window(program)
                if library == "SDL":
                    window = self.switch("SDL")
                # Stopped while it draws, once the scene is on screen. Wine 8
                # answers SIGINT by starting the handler's thread from inside
                # its signal handler, on the main thread: landing while that
                # thread is in malloc, as it mostly is while the GL driver
                # compiles its first shaders, it deadlocks in Wine itself.
                self.wait_scene(window, library)
                program.signal(signal.SIGINT)
                self.assertExactRun(program, ["started", "exiting the hard way"], timeout=60)

    def test_missing_sheet_fails_the_mode_that_reads_it(self):
        # Removed before the start, SFML's run is the one that fails; removed
        # once the SFML window is open, SDL's run, after Space.
        cases = (("SFML", lambda line: line == "failed to load image 'image_3x3.bmp'"),
                 ("SDL", lambda line: line.startswith("failed to load image 'image_3x3.bmp': ")))
        for library, failure in cases:
            folder = self.unpack()
            sheet = os.path.join(folder, "image_3x3.bmp")
            if library == "SFML":
                os.remove(sheet)
            with self.subTest(library=library), self.running(folder) as program:
                program.wait_line("started", 60)
                if library == "SDL":
                    self.focused_window("SFML")
                    os.remove(sheet)
                    self.display.key("space")
                self.assertEqual(program.wait_exit(60), 0)
                self.assertEqual(len(program.stdout), 3, program.stdout)
                self.assertTrue(failure(program.stdout[1]), program.stdout)
                self.assertEqual(program.stdout[2], "stopped")


if __name__ == "__main__":
    unittest.main()
