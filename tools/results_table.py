#!/usr/bin/python3
"""Makes again the tables of results files marked in Markdown documents
(<!-- results table: FILE ... --> ... <!-- end of results table -->), and
the rates tables of calibration sessions (<!-- calibration table: ... -->
... <!-- end of calibration table -->, see tbench/calibration.py), from
the files they name. With --check it changes nothing and exits 1 when a
table differs from its files, showing how."""

import argparse
import difflib
import sys

from tbench.results_table import MARKED_TABLE, remade


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("documents", nargs="+", metavar="DOCUMENT.md")
    parser.add_argument("--check", action="store_true", help="change nothing; exit 1 if a table is out of date")
    args = parser.parse_args()
    status = 0
    for document in args.documents:
        with open(document, encoding="utf-8") as source:
            text = source.read()
        if not MARKED_TABLE.search(text) and "<!-- calibration table:" not in text:
            print(f"{document}: no marked results table", file=sys.stderr)
            status = 1
            continue
        try:
            new = remade(document, text)
        except (OSError, ValueError) as failure:
            print(f"{document}: {failure}", file=sys.stderr)
            status = 1
            continue
        if new == text:
            continue
        if args.check:
            sys.stdout.writelines(difflib.unified_diff(text.splitlines(True), new.splitlines(True),
                                                       document, f"{document} from its results files"))
            status = 1
        else:
            with open(document, "w", encoding="utf-8") as out:
                out.write(new)
            print(f"{document}: tables made again")
    return status


if __name__ == "__main__":
    sys.exit(main())
