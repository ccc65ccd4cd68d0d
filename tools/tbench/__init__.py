"""What runs around tilebench: the display driver its launcher and tests
use, and tools/compare.py's measuring, analysis, results files and page."""
