"""The CSV tables tools/compare.py writes beside results.json: every
1-second interval, every frame's time, the SDL status-line checks, and a
summary of the figures, ratios and targets."""

import csv
import os

from .probe_log import LIBRARY_FIELDS
from .registry import INSTRUCTION_GROUPS


def write_csv(path, fields, rows):
    with open(path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=fields, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)


def write_tables(out, rows, frames, checks, figures, ratios, targets):
    write_csv(os.path.join(out, "intervals.csv"),
              ["round", "source", "library", "interval", "frames", "fps", *LIBRARY_FIELDS], rows)
    write_csv(os.path.join(out, "statusline.csv"), ["round", "frame", "seconds", "shown", "counted", "ok"],
              [dict(check, seconds=f"{check['seconds']:.3f}") for check in checks])
    write_csv(os.path.join(out, "frametimes.csv"), ["round", "source", "library", "seconds", "ms"],
              [{"round": round_number, "source": source, "library": library, "seconds": f"{seconds:.6f}",
                "ms": f"{ms:.4f}"}
               for (source, library), by_round in frames.items()
               for round_number, times in sorted(by_round.items()) for seconds, ms in times])
    # The rows and columns of earlier versions first, as they were.
    summary = [{"row": "fps", "name": f"{figure['source']} {figure['library']}", "median": f"{figure['median']:g}",
                "min": figure["min"], "max": figure["max"], "intervals": figure["count"], "met": "",
                "unit": "fps", "count": figure["count"], **figure["libraries"]}
               for figure in figures if figure["key"].startswith("fps/")]
    summary += [{"row": "figure", "name": figure["key"], "median": f"{figure['median']:g}", "min": f"{figure['min']:g}",
                 "max": f"{figure['max']:g}", "unit": figure["unit"], "count": figure["count"]}
                for figure in figures if not figure["key"].startswith("fps/")]
    summary += [{"row": "ratio", "name": name, "median": f"{value:.4f}"} for name, value in ratios.items()]
    summary += [{"row": "target", "name": target["name"], "median": target["value"],
                 "met": {"met": "yes", "missed": "no"}.get(target["verdict"], target["verdict"])}
                for target in targets]
    write_csv(os.path.join(out, "summary.csv"),
              ["row", "name", "median", "min", "max", "intervals", "met", *LIBRARY_FIELDS, "unit", "count"], summary)


def write_instructions(out, counted):
    """Every counted run's instructions a frame, in all and by shared
    object (tools/compare.py --exact); counted as exact.count returns it."""
    write_csv(os.path.join(out, "instructions.csv"), ["run", "source", "library", "instructions", *INSTRUCTION_GROUPS],
              [{"run": number, "source": source, "library": library, "instructions": f"{frames.per_frame:.1f}",
                **{group: f"{frames.by_group[group]:.1f}" for group in INSTRUCTION_GROUPS}}
               for (source, library), runs in counted.items() for number, frames in enumerate(runs, 1)])
