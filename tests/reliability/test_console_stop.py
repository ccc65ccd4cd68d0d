"""The console stop at random moments: at start-up, mid-frame in either
library, and while one library hands over to the other after Space.

TILEBENCH_SEED repeats a run's order of moments, signals and delays; the
seed used is printed first.
"""

import os
import random
import signal
import sys
import time
import unittest

from tilebench_test import DisplayTestCase

RUNS = 50
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
MOMENTS = ("right after started", "SFML starting", "SFML frame", "SDL frame", "SFML to SDL", "SDL to SFML")


class ConsoleStopAnyMoment(DisplayTestCase):
    def reach(self, program, moment, delay):
        """Brings the program to the moment; the signal follows delay
        seconds later."""
        program.wait_line("started")
        if moment == "right after started":
            return
        if moment == "SFML starting":
            time.sleep(delay)
            return
        self.focused_window("SFML")
        if moment in ("SDL frame", "SDL to SFML"):
            self.switch("SDL")
        if moment in ("SFML to SDL", "SDL to SFML"):
            self.display.key("space")
        time.sleep(delay)

    def test_fifty_random_moments(self):
        seed = int(os.environ.get("TILEBENCH_SEED") or random.SystemRandom().randrange(2 ** 32))
        print(f"console stop seed: {seed} (TILEBENCH_SEED={seed} repeats it)", file=sys.stderr, flush=True)
        rng = random.Random(seed)
        moments = [MOMENTS[i % len(MOMENTS)] for i in range(RUNS)]
        signals = [SIGNALS[i % len(SIGNALS)] for i in range(RUNS)]
        rng.shuffle(moments)
        rng.shuffle(signals)
        for run, (moment, number) in enumerate(zip(moments, signals)):
            delay = 0.0 if moment == "right after started" else rng.uniform(0.0, 0.3)
            name = signal.Signals(number).name
            with self.subTest(run=run, moment=moment, signal=name, delay_ms=round(delay * 1000), seed=seed):
                with self.running() as program:
                    self.reach(program, moment, delay)
                    program.signal(number)
                    status = program.wait_exit(5)
                    self.assertEqual(program.stdout, ["started", "exiting the hard way"],
                                     f"stderr: {program.stderr[-2000:]}")
                    self.assertEqual(status, 0, f"stderr: {program.stderr[-2000:]}")


if __name__ == "__main__":
    unittest.main()
