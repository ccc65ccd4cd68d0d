"""The Windows program, as scripts/build-windows zips it, under Wine on a
virtual X display: unpacked into a folder of its own and started there as
a user would start it from a console.

TILEBENCH_WINDOWS_ZIP names the zip. Every wait is bounded and waits for
something to happen: Wine's set-up to end, a line, a window, an exit.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import read_sdl_status_line, sdl_gfx_glyphs  # noqa: E402
from xsession import HEIGHT, SFML_TITLE, WIDTH, Tilebench, VirtualDisplay, poll, scene_faults  # noqa: E402

SDL_STATUS = re.compile(r"^Space: switch \| Escape: exit \| Mode: SDL \| FPS: (0|[1-9][0-9]*)$")

ZIP = os.environ.get("TILEBENCH_WINDOWS_ZIP", "")

# What the zip must hold besides the DLLs: the program, its two files, the
# font's licence and the README.
PROGRAM_FILES = {"tilebench.exe", "image_3x3.bmp", "frzquadn.ttf", "frzquadn.ttf.LICENSE", "README.txt"}

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 1024


class WineDisplay(VirtualDisplay):
    program_class = "tilebench.exe"

    def __init__(self):
        super().__init__(SCREEN_WIDTH, SCREEN_HEIGHT)


class WineTestCase(unittest.TestCase):
    """One virtual display and one fresh Wine prefix for the whole class."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(ZIP):
            raise RuntimeError(f"no zip at {ZIP!r}: run scripts/build-windows, then configure again")
        cls.scratch = tempfile.mkdtemp(prefix="tilebench-wine-")
        cls.display = WineDisplay()
        cls.env = dict(cls.display.env, WINEPREFIX=os.path.join(cls.scratch, "prefix"), WINEDEBUG="-all",
                       # No offer to install Wine's .NET and HTML engines.
                       WINEDLLOVERRIDES="mscoree=;mshtml=")
        # Creating the prefix takes most of a minute: once, before any test.
        subprocess.run(["wine", "wineboot", "--init"], env=cls.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "--kill"], env=cls.env, timeout=60)
        cls.display.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def unpack(self):
        """A fresh folder holding the zip's files."""
        folder = tempfile.mkdtemp(prefix="unzipped-", dir=self.scratch)
        with zipfile.ZipFile(ZIP) as archive:
            archive.extractall(folder)
        return folder

    def start(self, folder=None):
        """tilebench.exe started by wine in folder (a fresh unpacked one by
        default), the current directory of a user who follows README.txt."""
        poll(lambda: not self.display.tilebench_windows(), 20, 0.05, "the last test's windows to go")
        program = Tilebench(self.env, workdir=folder or self.unpack(), wrapper=("wine",), program="tilebench.exe")
        self.addCleanup(program.close)
        return program

    def switch_to_sdl(self, program):
        sfml = self.display.wait_window("SFML", 60)
        self.display.focus(sfml)
        self.display.key("space")
        return self.display.wait_window("SDL", 60)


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
    def test_space_switches_to_sdl_and_escape_stops(self):
        program = self.start()
        program.wait_line("started", 60)
        sfml = self.display.wait_window("SFML", 60)
        self.assertEqual(self.display.window_name(sfml), SFML_TITLE)
        self.display.focus(sfml)
        self.display.key("space")
        sdl = self.display.wait_window("SDL", 60)
        self.display.focus(sdl)
        self.display.key("Escape")
        self.assertEqual(program.wait_exit(60), 0)
        self.assertEqual(program.stdout, ["started", "stopped"])

    def test_round_trips_draw_the_scene_and_the_close_button_stops(self):
        glyphs = sdl_gfx_glyphs()
        program = self.start()
        program.wait_line("started", 60)
        for trip in range(3):
            for library in ("SFML", "SDL"):
                with self.subTest(trip=trip, library=library):
                    window = self.display.wait_window(library, 60)
                    self.assertEqual(self.display.geometry(window)[2:], (WIDTH, HEIGHT))
                    poll(lambda: not scene_faults(self.display.capture(window)), 60, 0.1, f"the {library} scene")
                    if library == "SDL":
                        # A measured rate, read back glyph by glyph as SDL_gfx draws them.
                        line = poll(lambda: (lambda text: text if SDL_STATUS.match(text) and
                                             not text.endswith(" 0") else None)(
                            read_sdl_status_line(self.display.capture(window), glyphs)),
                            30, 0.1, "the SDL status line with a measured rate")
                        self.assertGreater(int(SDL_STATUS.match(line).group(1)), 0)
                    if (trip, library) != (2, "SDL"):
                        self.display.focus(window)
                        self.display.key("space")
        self.display.click_close_button(window)
        self.assertEqual(program.wait_exit(60), 0)
        self.assertEqual(program.stdout, ["started", "stopped"])

    def test_sfml_window_is_centred_on_the_screen_frame_included(self):
        # Wine's GetWindowRect is the X frame's rectangle, and openbox's work
        # area the whole screen.
        program = self.start()
        program.wait_line("started", 60)
        sfml = self.display.wait_window("SFML", 60)

        def centred():
            x, y, width, height = self.display.frame_geometry(sfml)
            return (x, y) == ((SCREEN_WIDTH - width) // 2, (SCREEN_HEIGHT - height) // 2)

        # The program moves the window once it is open: wait for the move.
        try:
            poll(centred, 10, 0.05, "the SFML window to be centred")
        except TimeoutError:
            self.fail(f"outer rectangle (x, y, width, height) {self.display.frame_geometry(sfml)} is not centred on "
                      f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}")

    def test_console_stop_ends_either_library_at_once(self):
        for library in ("SFML", "SDL"):
            with self.subTest(library=library):
                program = self.start()
                program.wait_line("started", 60)
                if library == "SDL":
                    window = self.switch_to_sdl(program)
                else:
                    window = self.display.wait_window("SFML", 60)
                # Stopped while it draws, once the scene is on screen. Wine 8
                # answers SIGINT by starting the handler's thread from inside
                # its signal handler, on the main thread: landing while that
                # thread is in malloc, as it mostly is while the GL driver
                # compiles its first shaders, it deadlocks in Wine itself.
                poll(lambda: not scene_faults(self.display.capture(window)), 60, 0.1, f"the {library} scene")
                program.signal(signal.SIGINT)
                self.assertEqual(program.wait_exit(60), 0)
                self.assertEqual(program.stdout, ["started", "exiting the hard way"])
                program.close()

    def test_missing_sheet_fails_the_mode_that_reads_it(self):
        # Removed before the start, SFML's run is the one that fails; removed
        # once the SFML window is open, SDL's run, after Space.
        cases = (("SFML", lambda line: line == "failed to load image 'image_3x3.bmp'"),
                 ("SDL", lambda line: line.startswith("failed to load image 'image_3x3.bmp': ")))
        for library, failure in cases:
            with self.subTest(library=library):
                folder = self.unpack()
                sheet = os.path.join(folder, "image_3x3.bmp")
                if library == "SFML":
                    os.remove(sheet)
                program = self.start(folder)
                program.wait_line("started", 60)
                if library == "SDL":
                    sfml = self.display.wait_window("SFML", 60)
                    os.remove(sheet)
                    self.display.focus(sfml)
                    self.display.key("space")
                self.assertEqual(program.wait_exit(60), 0)
                self.assertEqual(len(program.stdout), 3, program.stdout)
                self.assertTrue(failure(program.stdout[1]), program.stdout)
                self.assertEqual(program.stdout[2], "stopped")
                program.close()


if __name__ == "__main__":
    unittest.main()
