"""Runs the status-line benchmark and fails if a frame's own work (one
Sample and one FormatStatusLine) costs 200 ns or more."""

import json
import subprocess
import sys

LIMIT_NS = 200.0

done = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=5",
                       "--benchmark_min_time=0.2"], capture_output=True, text=True, check=True, timeout=120)
report = json.loads(done.stdout)
median = next(b for b in report["benchmarks"] if b.get("aggregate_name") == "median")
assert median["time_unit"] == "ns", median["time_unit"]
print(f"Sample + FormatStatusLine: {median['cpu_time']:.1f} ns per frame (median of 5), limit {LIMIT_NS:g} ns")
sys.exit(0 if median["cpu_time"] < LIMIT_NS else 1)
