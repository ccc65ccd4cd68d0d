"""Markdown tables of results files, kept inside the documents that show
them: a table sits between a marker naming its files and an end marker,

    <!-- results table: debian-12.json debian-13.json -->
    | results file | ... |
    <!-- end of results table -->

and is made again from those files (named relative to the document), so
it cannot drift from them."""

import os
import re

from .registry import LIBRARIES, shown_value
from .results import read_results

MARKED_TABLE = re.compile(r"(<!-- results table: (?P<files>[^>]*?) -->\n)(?P<table>.*?)(<!-- end of results table -->)",
                          re.DOTALL)

COLUMNS = ("results file", "Debian", "SFML", "SDL 1.2", "measured (UTC)", "commit", "load before",
           *(f"{library} {source} fps" for source in ("program", "bare loop") for library in LIBRARIES),
           *(f"{library} program/bare loop (95% interval)" for library in LIBRARIES),
           *(f"{library} instructions a frame: program / bare loop (ratio)" for library in LIBRARIES))


def _figure(results, key):
    found = [figure for figure in results["figures"] if figure["key"] == key]
    return shown_value(found[0]['median']) if found else "–"


def _target(results, library):
    found = [target for target in results.get("targets", []) if target.get("key") == f"program/bare loop/{library}"]
    if not found or "ratio" not in found[0]:
        return "–"
    target = found[0]
    return f"{target['ratio']:.3f} ({target['low']:.3f}–{target['high']:.3f}): {target['verdict']}"


def _instructions(results, library):
    """The program's and the bare loop's instructions a frame and the
    exact target's verdict, for a run made with --exact."""
    counts = [[figure for figure in results["figures"] if figure["key"] == f"instructions/{source}/{library}"]
              for source in ("program", "bare loop")]
    found = [target for target in results.get("targets", [])
             if target.get("key") == f"program/bare loop instructions/{library}"]
    if not all(counts) or not found or "ratio" not in found[0]:
        return "–"
    program, bare = (f"{count[0]['median'] / 1e6:.3f} M" for count in counts)
    return f"{program} / {bare} ({found[0]['ratio']:.4f}): {found[0]['verdict']}"


def row(link, results):
    measured = results["measured"]
    return (f"[`{os.path.basename(link)}`]({link})", measured.get("os", "unknown"),
            measured.get("sfml_version", "unknown"),
            f"{measured.get('sdl_implementation', 'unknown')} {measured.get('sdl_version', '')}".strip(),
            measured.get("date", "unknown").replace("T", " ")[:16], measured.get("commit", "unknown")[:7],
            f"{measured['load_average_before'][0]:.1f}" if measured.get("load_average_before") else "unknown",
            *(_figure(results, f"fps/{source}/{library}") for source in ("program", "bare loop")
              for library in LIBRARIES),
            *(_target(results, library) for library in LIBRARIES),
            *(_instructions(results, library) for library in LIBRARIES))


def markdown_table(paths, links):
    """The table of the results files at paths, each linked as links gives."""
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for path, link in zip(paths, links):
        lines.append("| " + " | ".join(row(link, read_results(path))) + " |")
    return "\n".join(lines) + "\n"


def remade(document_path, text):
    """text with every marked table made again from its files, and every
    table of calibration sessions (tbench.calibration's)."""
    folder = os.path.dirname(os.path.abspath(document_path))

    def table(match):
        links = match["files"].split()
        paths = [os.path.join(folder, link) for link in links]
        return match.group(1) + markdown_table(paths, links) + match.group(4)
    text = MARKED_TABLE.sub(table, text)
    if "<!-- calibration table:" in text:
        # Its verdicts need SciPy, which a document without one does not.
        from . import calibration
        text = calibration.remade(document_path, text)
    return text
