"""What runs around tilebench: the display driver its launcher and tests
use, and under tools/compare.py its measuring, analysis, results file,
console output, charts and report page, a module each."""
