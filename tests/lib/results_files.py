"""Results files of tools/compare.py made from synthetic sessions, for the
tests of what reads them."""

from tbench.analysis import summarise
from tbench.probe_log import LIBRARY_FIELDS
from tbench.registry import LIBRARIES, RATIO_TARGET, SOURCES, every_key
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


# Instructions per frame by group of shared objects, as an --exact count
# might give them: SFML's frames go mostly to the GL driver, SDL's to
# SDL_gfx; the bare loops a little under their programs.
REFERENCE_INSTRUCTIONS = {
    ("program", "SFML"): {"program": 1.4e6, "SFML": 6.3e6, "SDL 1.2": 0, "SDL 2 or 3 below it": 0, "SDL_gfx": 0,
                          "GL driver": 28.9e6, "X11 and libc": 3.1e6, "other": 0.5e6},
    ("bare loop", "SFML"): {"program": 0.9e6, "SFML": 6.3e6, "SDL 1.2": 0, "SDL 2 or 3 below it": 0, "SDL_gfx": 0,
                            "GL driver": 28.9e6, "X11 and libc": 3.0e6, "other": 0.5e6},
    ("program", "SDL"): {"program": 1.1e6, "SFML": 0, "SDL 1.2": 0.6e6, "SDL 2 or 3 below it": 0, "SDL_gfx": 4.6e6,
                         "GL driver": 0, "X11 and libc": 1.6e6, "other": 0.2e6},
    ("bare loop", "SDL"): {"program": 0.6e6, "SFML": 0, "SDL 1.2": 0.6e6, "SDL 2 or 3 below it": 0, "SDL_gfx": 4.6e6,
                           "GL driver": 0, "X11 and libc": 1.6e6, "other": 0.2e6},
}


def with_exact(results, instructions=REFERENCE_INSTRUCTIONS, runs=2):
    """results with what an --exact count adds: instructions per frame of
    each source and library, runs counts a little apart, split by group;
    the program/bare loop instructions targets; and how it was counted."""
    figures = []
    for (source, library), by_object in instructions.items():
        total = sum(by_object.values())
        # Spread evenly about the total, their median.
        rounds = [total * (1 + (n - (runs - 1) / 2) / 1000) for n in range(runs)]
        if source == "bare loop":
            rounds.reverse()
        figures.append({"key": f"instructions/{source}/{library}", "what": "instructions per frame",
                        "source": source, "library": library, "unit": "instructions", "better": "lower",
                        "over": "100 frames a run (from the 20th present), under callgrind",
                        "median": total, "min": min(rounds),
                        "max": max(rounds), "count": runs, "rounds": rounds, "by_object": dict(by_object)})
    by_key = {figure["key"]: figure for figure in figures}
    targets = []
    for library in LIBRARIES:
        program, bare = (by_key[f"instructions/{source}/{library}"] for source in SOURCES)
        # Fewer instructions is faster: the bare loop's count over the program's.
        each = [b / p for p, b in zip(program["rounds"], bare["rounds"])]
        ratio, low, high = bare["median"] / program["median"], min(each), max(each)
        verdict = "met" if low >= RATIO_TARGET else "missed" if high < RATIO_TARGET else "cannot tell"
        targets.append({"key": f"program/bare loop instructions/{library}",
                        "name": f"{library} program/bare loop instructions >= {RATIO_TARGET}",
                        "value": f"{ratio:.3f} (runs {low:.3f} to {high:.3f})", "ratio": ratio, "low": low,
                        "high": high, "verdict": verdict, "reason": f"{verdict}: every counted run", "met":
                        verdict == "met"})
    measured = dict(results["measured"], exact={"tool": "valgrind-3.19.0 callgrind", "from_present": 20,
                                                "frames": 100, "runs": runs, "seconds": 312.4,
                                                "llvmpipe_threads": "0"})
    return dict(results, measured=measured, figures=results["figures"] + figures,
                targets=results["targets"] + targets)
