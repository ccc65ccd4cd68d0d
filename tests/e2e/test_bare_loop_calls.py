"""tools/compare's bare loop makes the library calls the program makes, with
the same arguments, in the same order: one frame of each library, written
down call by call by call_recorder.so in the program and in the bare loop,
reads the same in both, the digits of the frame rate aside (the recorder
writes each run of digits in drawn text as one '#').

With TILEBENCH_SDL12_COMPAT set, both must have loaded that SDL 1.2."""

import difflib
import os
import shutil
import subprocess
import tempfile
import unittest

from tilebench_test import SDL12_COMPAT, DisplayTestCase, loaded_sdl
from tbench.xdisplay import assets_folder, poll

BARE_LOOP = os.environ["BARE_LOOP"]
CALL_RECORDER = os.environ["CALL_RECORDER"]
# Far enough from start-up that both processes draw as they do from then on.
FRAME = 10
FRAME_FILES = {"SFML": "sfml.calls", "SDL": "sdl.calls"}
PRESENTS = {"SFML": "display", "SDL": "SDL_Flip"}
FRAME_TIMEOUT = 60
# A failure shows this much of the difference.
DIFF_LINES_SHOWN = 80


def recorder_env(folder):
    return {"LD_PRELOAD": CALL_RECORDER, "CALL_RECORDER_DIR": folder, "CALL_RECORDER_FRAME": str(FRAME)}


class BareLoopCalls(DisplayTestCase):
    def test_one_frame_of_each_library_makes_the_programs_calls(self):
        program_frames = self.record_program()
        for library in FRAME_FILES:
            with self.subTest(library=library):
                self.assertSameCalls(program_frames[library], self.record_bare_loop(library), library)

    def record_program(self):
        """The program's frame of each library: SFML's as it starts, SDL's
        after Space."""
        folder = self.empty_folder()
        program = self.start_program(extra_env=recorder_env(folder))

        def ended():
            if program.process.poll() is None:
                return None
            return f"ended with {program.process.returncode}, said {program.stdout}: {program.stderr[-2000:]}"
        self.started_window(program)
        frames = {"SFML": self.wait_frame(folder, "SFML", "tilebench", ended)}
        self.switch("SDL")
        frames["SDL"] = self.wait_frame(folder, "SDL", "tilebench", ended)
        return frames

    def record_bare_loop(self, library):
        folder = self.empty_folder()
        errors = self.enterContext(tempfile.TemporaryFile("w+"))
        guard_seconds = str(FRAME_TIMEOUT * 2)
        process = subprocess.Popen([BARE_LOOP, library.lower(), assets_folder(), guard_seconds],
                                   env=dict(self.display.env, **recorder_env(folder)),
                                   stdout=subprocess.DEVNULL, stderr=errors)

        def ended():
            if process.poll() is None:
                return None
            errors.seek(0)
            return f"ended with {process.returncode}: {errors.read()[-2000:]}"
        try:
            frame = self.wait_frame(folder, library, "bare_loop", ended)
            if SDL12_COMPAT:
                self.assertEqual(loaded_sdl(process.pid), os.path.realpath(SDL12_COMPAT))
        finally:
            process.kill()
            process.wait(10)
        return frame

    def empty_folder(self):
        folder = tempfile.mkdtemp(prefix="tilebench-calls-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def wait_frame(self, folder, library, who, ended):
        """The lines of who's recorded frame of the library, once written;
        ended() describes how who ended, or is None while it runs."""
        path = os.path.join(folder, FRAME_FILES[library])

        def written():
            if os.path.exists(path):
                return True
            how = ended()
            if how is not None:
                raise AssertionError(f"{who} {how} before writing its {library} frame")
            return False
        try:
            poll(written, FRAME_TIMEOUT, 0.05, f"{who}'s {library} frame")
        except TimeoutError as timeout_error:
            raise TimeoutError(f"{timeout_error}; {who} is still running, {folder} holds "
                               f"{os.listdir(folder)}") from None
        with open(path) as frame_file:
            lines = frame_file.read().splitlines()
        self.assertTrue(lines and lines[-1].startswith(PRESENTS[library]),
                        f"{who}'s {library} frame does not end with its present: {lines[-3:]}")
        return lines

    def assertSameCalls(self, program_frame, bare_frame, library):
        if program_frame == bare_frame:
            return
        diff = list(difflib.unified_diff(program_frame, bare_frame, f"tilebench {library} frame {FRAME}",
                                         f"bare_loop {library} frame {FRAME}", n=1, lineterm=""))
        shown = "\n".join(diff[:DIFF_LINES_SHOWN])
        if len(diff) > DIFF_LINES_SHOWN:
            shown += f"\n... and {len(diff) - DIFF_LINES_SHOWN} more lines of difference"
        self.fail(f"the bare loop's {library} calls differ from the program's "
                  f"({len(program_frame)} calls against {len(bare_frame)}):\n{shown}")


if __name__ == "__main__":
    unittest.main()
