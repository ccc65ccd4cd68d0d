"""The results file of tools/compare.py (results.json), which sets one
machine's run beside another's: written, read, checked, and a file of an
earlier format brought up to the current one as it is read, so that
whatever reads it sees one format only."""

import json
import math
from numbers import Real

from .registry import INSTRUCTION_GROUPS, LIBRARIES, figure_of_key

RESULTS_FORMAT = "tilebench-compare-results 2"
FIRST_FORMAT = "tilebench-compare-results 1"


def is_number(value):
    """A real, finite number, as a figure's values must be (JSON's true and
    false are no numbers here)."""
    return isinstance(value, Real) and not isinstance(value, bool) and math.isfinite(value)


def write_results(path, measured, figures, curves, ratios, targets, **more):
    """more: what a session against a baseline adds, "baseline" (the
    baseline's figures, ratios and targets) and "differences" (the verdicts
    of this build against it)."""
    results = {"format": RESULTS_FORMAT, "measured": measured, "figures": figures, "curves": curves,
               "ratios": ratios, "targets": targets, **more}
    with open(path, "w") as out:
        json.dump(results, out, indent=1)
        out.write("\n")


def read_results(path, notes=None):
    """The results file at path in the current format; ValueError naming
    the file and what is wrong with it when it is not one tools/compare.py
    wrote. Parts it cannot use are left out, and notes, when given, gets a
    line for each, as does a file of the first format for what it lacks."""
    notes = [] if notes is None else notes
    try:
        with open(path, encoding="utf-8") as results:
            loaded = json.load(results)
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not a results file: not text") from None
    except json.JSONDecodeError as failure:
        raise ValueError(f"{path}: not a results file: not JSON ({failure})") from None
    if not isinstance(loaded, dict) or loaded.get("format") not in (FIRST_FORMAT, RESULTS_FORMAT):
        raise ValueError(f"{path}: not a results file of tools/compare (no \"format\": \"{RESULTS_FORMAT}\")")
    if not isinstance(loaded.get("measured"), dict) or not isinstance(loaded.get("figures"), list):
        raise ValueError(f"{path}: a results file without its \"measured\" or \"figures\"")
    check_figures(path, loaded["figures"], notes)
    baseline = loaded.get("baseline")
    if baseline is not None:
        if not isinstance(baseline, dict) or not isinstance(baseline.get("figures"), list):
            raise ValueError(f"{path}: a baseline without its \"figures\"")
        check_figures(path, baseline["figures"], notes)
    if loaded["format"] == FIRST_FORMAT:
        upgrade_first_format(loaded)
        notes.append("a results file of the first format: no values of the rounds, no frame-time curves "
                     "and no 95% intervals")
    for name, kind in (("ratios", dict), ("targets", list), ("curves", list)):
        if not isinstance(loaded.get(name, kind()), kind) or (name == "targets" and not all(
                isinstance(target, dict) and isinstance(target.get("name"), str)
                and isinstance(target.get("verdict"), str) for target in loaded[name])):
            notes.append(f"has {name} this version cannot read; they are left out")
            loaded[name] = kind()
        loaded.setdefault(name, kind())
    loaded["format"] = RESULTS_FORMAT
    return loaded


def check_figures(path, figures, notes):
    for figure in figures:
        if not isinstance(figure, dict) or not {"key", "median", "min", "max"} <= set(figure) \
                or figure_of_key(str(figure["key"])) is None:
            raise ValueError(f"{path}: a figure this version does not know: {json.dumps(figure)[:80]}")
        rounds = figure.setdefault("rounds", [])
        values = [figure["median"], figure["min"], figure["max"], *(rounds if isinstance(rounds, list) else [None])]
        if not all(is_number(value) for value in values):
            raise ValueError(f"{path}: figure {figure['key']} has a value that is not a finite number")
        # Which way is better is the registry's to say, whatever the file says.
        figure["better"] = figure_of_key(figure["key"]).better
        if "by_object" in figure and not usable_by_object(figure["by_object"]):
            del figure["by_object"]
            notes.append(f"has instructions by shared object for {figure['key']} this version cannot read; "
                         "they are left out")


def usable_by_object(by_object):
    """Instructions per frame by group of shared objects: known groups only,
    none negative; a group left out ran nothing."""
    return (isinstance(by_object, dict) and by_object and set(by_object) <= set(INSTRUCTION_GROUPS)
            and all(is_number(value) and value >= 0 for value in by_object.values()))


def upgrade_first_format(results):
    """Format 1 had no values round by round (each figure now has none), no
    curves, and targets that said only whether they were met, without
    their keys, verdicts or intervals."""
    results.setdefault("curves", [])
    targets = results.get("targets")
    if not isinstance(targets, list):
        return
    for target in targets:
        if not isinstance(target, dict):
            continue
        name, verdict = str(target.get("name", "")), "met" if target.get("met") else "missed"
        library = next((library for library in LIBRARIES if name.startswith(f"{library} program/bare loop")), None)
        target.update(verdict=verdict, met=verdict == "met")
        if library is None:
            target.setdefault("key", "status line" if "status line" in name else name)
            continue
        try:
            ratio = float(str(target.get("value", "")).split(" ")[0])
        except ValueError:
            ratio = None
        target.update(key=f"program/bare loop/{library}", ratio=ratio if is_number(ratio) else None, low=None,
                      high=None, reason="judged on the ratio alone, without an interval")
