"""Malformed and unusual tile sheets, given to the SFML mode at start and to
the SDL mode in place of the sheet while SFML runs: the program says it
failed and stops, or it runs and stops on Escape; it never crashes or hangs.
"""

import os
import random
import re
import sys
import unittest

from sheets import bmp
from tilebench_test import DisplayTestCase
from tbench.xdisplay import poll

BMPSUITE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                         "shared", "bmpsuite"))
SFML_FAILURE = re.compile(r"^failed to load image 'image_3x3\.bmp'$")
SDL_FAILURE = re.compile(r"^failed to (load image 'image_3x3\.bmp'|convert image to display format|zoom surface"
                         r"|blit surface): \S.*$")


# How long the program may take to draw or refuse a sheet. sdl12-compat on
# SDL 3 (Debian's next release) reads all 4 GiB that a 32768x32768 sheet
# claims before refusing it, about 100 s on a loaded 2-core machine.
SHEET_SECONDS = 30
SLOW_SHEET_SECONDS = {"size wraps 32 bits": 400}


def grey_palette(entries=256):
    return b"".join(bytes((i, i, i, 0)) for i in range(entries))


def generated_sheets():
    """{name: (bytes, whether the sheet is valid and must be drawn)}"""
    noise = random.Random(20240601)
    whole = bmp(96, 96)
    return {
        "empty": (b"", False),
        "garbage": (noise.randbytes(4096), False),
        "magic then garbage": (b"BM" + noise.randbytes(4094), False),
        "header only": (whole[:54], False),
        "truncated pixels": (whole[:54 + (len(whole) - 54) // 2], False),
        "claims 100000x100000": (bmp(100000, 100000, pixels=noise.randbytes(1024)), False),
        "size wraps 32 bits": (bmp(32768, 32768, bits=32, pixels=noise.randbytes(1024)), False),
        "zero width": (bmp(0, 96), False),
        "zero height": (bmp(96, 0), False),
        "zero by zero": (bmp(0, 0), False),
        "negative width": (bmp(-96, 96, pixels=whole[54:]), False),
        "unsupported 7 bits": (bmp(96, 96, bits=7), False),
        "pixel offset past the end": (bmp(96, 96, offset=len(whole) + 4096), False),
        "absurd palette size": (bmp(96, 96, bits=8, colours_used=0x7FFFFFFF, palette=grey_palette()), False),
        "top-down 96x96": (bmp(96, -96), True),
        "3000x3000": (bmp(3000, 3000), True),
        "1x1": (bmp(1, 1), True),
        "2x2": (bmp(2, 2), True),
    }


class SheetCase(DisplayTestCase):
    """Runs a sheet through each mode and judges what the program did."""

    def finish(self, program, library, failure, must_draw, seconds):
        """Waits for the library's window (then stops it with Escape) or the
        exit; checks the lines and the status."""
        outcome = poll(lambda: "exit" if program.process.poll() is not None else
                       "window" if [lib for lib, _ in self.display.tilebench_windows()] == [library] else None,
                       seconds, 0.05, f"the {library} window or the exit")
        if outcome == "window":
            try:
                self.focused_window(library, 5)
                self.display.key("Escape")
            except (RuntimeError, TimeoutError):
                pass  # gone on its own: the lines below say why
        status = program.wait_exit(seconds)
        said = f"stdout {program.stdout}, stderr {program.stderr[-1500:]}"
        self.assertEqual(status, 0, said)
        self.assertEqual((program.stdout[:1], program.stdout[-1:]), (["started"], ["stopped"]), said)
        middle = program.stdout[1:-1]
        if must_draw:
            self.assertEqual(middle, [], said)
        elif middle:
            self.assertEqual(len(middle), 1, said)
            self.assertRegex(middle[0], failure, said)
        return middle[0] if middle else "ran"

    def check_sfml(self, content, must_draw, seconds):
        with self.running(workdir=self.scratch_folder(content)) as program:
            program.wait_line("started")
            return self.finish(program, "SFML", SFML_FAILURE, must_draw, seconds)

    def check_sdl(self, content, must_draw, seconds):
        with self.running() as program:
            self.started_window(program)
            program.replace_sheet(content)
            self.display.key("space")
            return self.finish(program, "SDL", SDL_FAILURE, must_draw, seconds)

    def check_corpus(self, sheets):
        """sheets: (name, bytes, must_draw) each; prints what each mode did."""
        outcomes = {}
        for name, content, must_draw in sheets:
            for library, check in (("SFML", self.check_sfml), ("SDL", self.check_sdl)):
                with self.subTest(sheet=name, library=library):
                    outcomes.setdefault(name, {})[library] = check(content, must_draw,
                                                                   SLOW_SHEET_SECONDS.get(name, SHEET_SECONDS))
        for name, by_library in outcomes.items():
            print(f"{name}: " + "; ".join(f"{lib} {what}" for lib, what in by_library.items()), file=sys.stderr)


class GeneratedSheets(SheetCase):
    def test_each_sheet_in_each_mode(self):
        self.check_corpus((name, content, must_draw) for name, (content, must_draw) in generated_sheets().items())


class BmpSuite(SheetCase):
    def test_every_file_in_each_mode(self):
        if not os.path.isdir(BMPSUITE):
            self.skipTest(f"no BMP suite at {BMPSUITE}: it is not part of the project, only of the test machine")
        files = sorted(os.path.join(folder, name) for folder in ("g", "q", "b", "x")
                       for name in os.listdir(os.path.join(BMPSUITE, folder)) if name.endswith(".bmp"))
        self.assertTrue(files, BMPSUITE)

        def sheets():
            for relative in files:
                with open(os.path.join(BMPSUITE, relative), "rb") as sheet:
                    yield relative, sheet.read(), False
        self.check_corpus(sheets())


if __name__ == "__main__":
    unittest.main()
