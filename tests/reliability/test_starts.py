"""Many starts on X servers that reset when their last client leaves, with
nothing else connected: under xvfb-run, as people run window programs
without a screen, and one after another on one bare Xvfb. Every start must
show its window and end as it should.

Nothing else may connect to the server before the program has drawn: any
other client would keep the server from resetting and hide the fault. So
the first frame is seen through the present probe's file, and only then
does the test connect, find the window, give it the keyboard, release
Escape through XTest and leave."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

from screen import all_windows
from tbench.xdisplay import SFML_TITLE, Tilebench, UserDisplay, poll
from tbench.xserver import start_xvfb

STARTS = int(os.environ.get("TILEBENCH_STARTS", "40"))
PROBE = os.environ.get("PRESENT_PROBE")
SCREEN = (1366, 768)


def one_start(env):
    """Starts the program alone on env's display, waits for its first frame,
    releases Escape in its window; what it said and its exit status, or why
    it did not get that far."""
    with tempfile.TemporaryDirectory(prefix="tilebench-start-") as folder:
        log = os.path.join(folder, "presents")
        program = Tilebench(env, extra_env={"LD_PRELOAD": PROBE, "PRESENT_PROBE_LOG": log})
        try:
            try:
                program.wait_line("started", 30)
                # The probe writes this file on the first frame presented.
                poll(lambda: os.path.exists(log + ".libs") or program.process.poll() is not None, 30, 0.02,
                     "the first frame")
            except (TimeoutError, AssertionError) as error:
                return f"no first frame: {error}"
            if program.process.poll() is not None:
                status = program.wait_exit(10)
                return f"ended before its first frame with {status}: {program.stdout}, stderr {program.stderr[-500:]}"
            display = UserDisplay(env)
            try:
                windows = [w.id for w in all_windows(display) if display.window_name(w.id) == SFML_TITLE]
                if len(windows) != 1:
                    return f"first frame drawn, but windows titled {SFML_TITLE!r}: {windows}"
                # No window manager gives the focus here: the key goes where it is set.
                display.focus(windows[0], manager=False)
                display.key("Escape")
            finally:
                # The server may reset only once the program is its last client.
                display.close()
            status = program.wait_exit(30)
            if program.stdout != ["started", "stopped"] or status != 0:
                return f"said {program.stdout}, exit status {status}, stderr {program.stderr[-500:]}"
            return "ok"
        finally:
            program.close()


class Starts(unittest.TestCase):
    def setUp(self):
        if not PROBE or not os.path.exists(PROBE):
            self.fail(f"no present probe at {PROBE!r} (PRESENT_PROBE)")

    def assertAllStarted(self, outcomes):
        failures = [(number, outcome) for number, outcome in enumerate(outcomes, 1) if outcome != "ok"]
        print(f"{len(outcomes) - len(failures)} of {len(outcomes)} starts showed the window and stopped",
              file=sys.stderr)
        self.assertEqual(failures, [])

    def test_starts_under_xvfb_run(self):
        outcomes = []
        started = time.monotonic()
        for _ in range(STARTS):
            done = subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN[0]}x{SCREEN[1]}x24", sys.executable,
                                   os.path.abspath(__file__), "--one-start"],
                                  capture_output=True, text=True, timeout=120)
            outcomes.append(done.stdout.strip() or f"xvfb-run ended with {done.returncode}: {done.stderr[-500:]}")
        print(f"{STARTS} starts under xvfb-run in {time.monotonic() - started:.0f} s", file=sys.stderr)
        self.assertAllStarted(outcomes)

    def test_starts_one_after_another_on_a_bare_server(self):
        # Xvfb as it starts by default, resetting when its last client
        # leaves, with no client of its own.
        server, env = start_xvfb(*SCREEN, reset=True)
        try:
            # Each program's leaving resets the server; the next one starts
            # at once, into that reset.
            outcomes = [one_start(env) for _ in range(STARTS)]
        finally:
            server.terminate()
            server.wait(10)
        self.assertAllStarted(outcomes)


if __name__ == "__main__":
    if sys.argv[1:] == ["--one-start"]:
        print(one_start(dict(os.environ)))
    else:
        unittest.main()
