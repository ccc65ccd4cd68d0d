"""Results files of tools/compare.py made from synthetic sessions, for the
tests of what reads them."""

from tbench.analysis import summarise
from tbench.probe_log import LIBRARY_FIELDS
from tbench.registry import every_key
from tbench.results import write_results


def synthetic_results(fps, rounds, measured, startup_ms=100.0):
    """A results file's content from a synthetic session: fps[(source,
    library)] frames a second, a little spread over the rounds, each
    round's frames one slow in ten."""
    rows, frames, timings = [], {}, {}
    libraries = {field: measured[field] for field in LIBRARY_FIELDS}
    for round_number in range(1, rounds + 1):
        for (source, library), rate in fps.items():
            rate += round_number
            rows += [dict(libraries, round=round_number, source=source, library=library, fps=rate + second)
                     for second in (-20, 0, 25)]
            frames.setdefault((source, library), {})[round_number] = [
                (1.0 + i / rate, 1000 / rate * (3 if i % 10 == 0 else 1) * (1 + (i % 7) / 20)) for i in range(rate)]
    for figure, source, library, _ in every_key():
        if figure.kind == "timing":
            timings[figure.name, source, library] = [startup_ms + 7 * n for n in range(rounds)]
    figures, curves, ratios, targets = summarise(rows, frames, timings, [{"ok": True}] * 3)
    return {"measured": dict(measured, rounds=rounds), "figures": figures, "curves": curves, "ratios": ratios,
            "targets": targets}


def measured_on(release, number):
    """What a run was measured on, every field of it told apart from the
    other runs'."""
    return {"date": f"2026-0{number}-1{number}T10:00:00+00:00",
            "commit": f"{number}abcdef0123456789 with local changes", "seconds_per_run": 4.0,
            "display": "virtual display :1", "sdl_implementation": "SDL 1.2 classic",
            "sdl_version": f"1.2.{10 + number}", "sfml_version": f"2.{number}.1",
            "sdl_file": "/usr/lib/libSDL-1.2.so.0",
            "gl_vendor": "Mesa", "gl_renderer": f"llvmpipe (LLVM {14 + number}.0.6, 256 bits)",
            "gl_version": "4.5 Mesa", "x_server": f"The X.Org Foundation 121010{number}", "screen": "1280x1024",
            "window_manager": f"Openbox {number}", "os": release, "cpu_model": f"CPU model {number}",
            "cores": 2 * number, "load_average_before": [0.1, 0.1, 0.1], "load_average_after": [0.2, 0.2, 0.2]}


REFERENCE_FPS = {("program", "SFML"): 300, ("bare loop", "SFML"): 305, ("program", "SDL"): 900,
                 ("bare loop", "SDL"): 1000}


def write_results_file(path, results):
    write_results(path, results["measured"], results["figures"], results["curves"], results["ratios"],
                  results["targets"])
