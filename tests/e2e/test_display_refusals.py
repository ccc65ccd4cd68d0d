"""How the program's first connection to the X server ends, on real servers
that refuse it, on a display nobody serves, and on a server that resets
when its last client leaves.

A server that answered with a refusal, or a display nobody listens on, must
be given up on at once: the mode's failure line soon after the start, and
the library's reason for the refusal on standard error once. Only a
connection the resetting server dropped may be tried again, and there every
start must succeed.

On the resetting server nothing else may connect before the program has
drawn (another client would keep the server from resetting), so the first
frame is seen through the present probe's file, as in the reliability
suite's starts."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

from screen import all_windows
from tbench.xdisplay import SFML_TITLE, Tilebench, UserDisplay, poll
from tbench.xserver import start_xvfb
from tilebench_test import sanitizer_report

PROBE = os.environ.get("PRESENT_PROBE")
SCREEN = (1024, 768)
FAILURE_LINES = ["started", "failed to open window", "stopped"]
# The failure line must come well before the two seconds for which a
# dropped connection is tried again: that retry alone takes longer.
GIVE_UP_SECONDS = 1.5
RESET_STARTS = 5


def new_cookie_file(path, display):
    subprocess.run(["xauth", "-q", "-f", path, "add", display, ".", os.urandom(16).hex()], check=True,
                   capture_output=True, timeout=20)


def start_refusing_xvfb(folder, stale):
    """Xvfb resetting as by default, which accepts only clients showing the
    cookie of its own authority file, and an environment whose authority
    file holds another cookie: for that display, as a stale file does, or
    for another display only."""
    server_authority = os.path.join(folder, "server-authority")
    # The server takes every cookie in its file, whatever display it names.
    new_cookie_file(server_authority, ":0")
    server, env = start_xvfb(*SCREEN, reset=True, authority=server_authority)
    number = env["DISPLAY"][1:]
    client_authority = os.path.join(folder, "client-authority")
    new_cookie_file(client_authority, f":{number}" if stale else f":{int(number) + 1}")
    return server, dict(env, XAUTHORITY=client_authority)


def unserved_display():
    """An environment naming a display with neither socket nor lock file."""
    with open("/proc/net/unix") as sockets:
        listening = sockets.read()
    for number in range(900, 1000):
        path = f"/tmp/.X11-unix/X{number}"
        if not (os.path.exists(path) or os.path.exists(f"/tmp/.X{number}-lock") or f"{path}\n" in listening):
            return dict(os.environ, DISPLAY=f":{number}")
    raise RuntimeError("every display from :900 to :999 is in use")


def no_cookie(folder):
    return start_refusing_xvfb(folder, stale=False)


def stale_cookie(folder):
    return start_refusing_xvfb(folder, stale=True)


def no_server(_folder):
    return None, unserved_display()


def bare_resetting_server(_folder):
    # Xvfb as it starts by default, resetting when its last client leaves,
    # with no client of its own.
    return start_xvfb(*SCREEN, reset=True)


def run_to_failure(env):
    """Runs the program where it cannot connect: its lines, exit status,
    standard error, and the seconds from its start to the failure line."""
    started = time.monotonic()
    program = Tilebench(env)
    try:
        try:
            program.wait_line("failed to open window", 30)
        except (TimeoutError, AssertionError) as error:
            return program.stdout, program.process.poll(), f"{error}; stderr {program.stderr[-1000:]}", None
        seconds = time.monotonic() - started
        status = program.wait_exit(30)
        return program.stdout, status, program.stderr + sanitizer_report(program), seconds
    finally:
        program.close()


def run_to_first_frame(env):
    """Runs the program alone on env's display, waits for its first frame
    and releases Escape in its window: its lines, exit status (None if it
    did not get that far), standard error with what went otherwise, and no
    time."""
    with tempfile.TemporaryDirectory(prefix="tilebench-start-") as folder:
        log = os.path.join(folder, "presents")
        preload = " ".join(filter(None, (os.environ.get("TILEBENCH_PRELOAD"), PROBE)))
        program = Tilebench(env, extra_env={"LD_PRELOAD": preload, "PRESENT_PROBE_LOG": log})
        try:
            try:
                program.wait_line("started", 30)
                # The probe writes this file on the first frame presented.
                poll(lambda: os.path.exists(log + ".libs") or program.process.poll() is not None, 30, 0.02,
                     "the first frame")
            except (TimeoutError, AssertionError) as error:
                return program.stdout, program.process.poll(), f"no first frame: {error}", None
            if program.process.poll() is None:
                # No window manager gives the focus here: the key goes where it is set.
                display = UserDisplay(env)
                try:
                    windows = [w.id for w in all_windows(display) if display.window_name(w.id) == SFML_TITLE]
                    if len(windows) != 1:
                        return program.stdout, None, f"windows titled {SFML_TITLE!r}: {windows}", None
                    display.focus(windows[0], manager=False)
                    display.key("Escape")
                finally:
                    # The server may reset only once the program is its last client.
                    display.close()
            status = program.wait_exit(30)
            return program.stdout, status, program.stderr + sanitizer_report(program), None
        finally:
            program.close()


# The reasons the server gives for a refusal, which libxcb writes on
# standard error for each connection refused.
NO_COOKIE = "Authorization required, but no authorization protocol specified"
WRONG_COOKIE = "Invalid MIT-MAGIC-COOKIE-1 key"
REFUSALS = (NO_COOKIE, WRONG_COOKIE)

# (case, the display, starts, how one start runs, the lines each start
# says, the server's refusals each start's stderr shows)
CASES = (
    ("refused: no cookie for the display", no_cookie, 1, run_to_failure, FAILURE_LINES, [NO_COOKIE]),
    ("refused: a stale cookie", stale_cookie, 1, run_to_failure, FAILURE_LINES, [WRONG_COOKIE]),
    ("no server", no_server, 1, run_to_failure, FAILURE_LINES, []),
    ("server resetting between clients", bare_resetting_server, RESET_STARTS, run_to_first_frame,
     ["started", "stopped"], []),
)


class FirstConnection(unittest.TestCase):
    def test_first_connection(self):
        if not PROBE or not os.path.exists(PROBE):
            self.fail(f"no present probe at {PROBE!r} (PRESENT_PROBE)")
        for case, reach, starts, run, expected_lines, expected_refusals in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="tilebench-refusal-") as folder:
                server, env = reach(folder)
                try:
                    # Each start on the resetting server begins as the one
                    # before leaves, into that reset.
                    outcomes = [run(env) for _ in range(starts)]
                finally:
                    if server is not None:
                        server.terminate()
                        server.wait(10)
                for number, (lines, status, stderr, seconds) in enumerate(outcomes, 1):
                    said = f"{case}, start {number}: stderr {stderr[-2000:]}"
                    refusals = [line for line in stderr.splitlines() if line.strip() in REFUSALS]
                    print(f"{case}, start {number}: {lines}, exit {status}, {len(refusals)} refusal lines"
                          + ("" if seconds is None else f", failure line {seconds:.3f} s after the start"),
                          file=sys.stderr)
                    self.assertEqual((lines, status), (expected_lines, 0), said)
                    # The one refused attempt's line, as the library writes it.
                    self.assertEqual(refusals, expected_refusals, said)
                    if expected_lines == FAILURE_LINES:
                        self.assertLess(seconds, GIVE_UP_SECONDS, said)


if __name__ == "__main__":
    unittest.main()
