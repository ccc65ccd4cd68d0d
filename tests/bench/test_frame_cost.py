"""Runs the status-line benchmark (STATUS_LINE_BENCHMARK names it) and fails
if a frame's own work (one Sample and one FormatStatusLine) costs 200 ns or
more."""

import json
import os
import subprocess
import unittest

LIMIT_NS = 200.0


class FrameCost(unittest.TestCase):
    def test_a_frames_own_work_is_cheap(self):
        done = subprocess.run([os.environ["STATUS_LINE_BENCHMARK"], "--benchmark_format=json",
                               "--benchmark_repetitions=5", "--benchmark_min_time=0.2"],
                              capture_output=True, text=True, check=True, timeout=120)
        report = json.loads(done.stdout)
        median = next(b for b in report["benchmarks"] if b.get("aggregate_name") == "median")
        self.assertEqual(median["time_unit"], "ns")
        print(f"Sample + FormatStatusLine: {median['cpu_time']:.1f} ns per frame (median of 5), "
              f"limit {LIMIT_NS:g} ns")
        self.assertLess(median["cpu_time"], LIMIT_NS)


if __name__ == "__main__":
    unittest.main()
