"""The status-line font is read once per process however many SFML runs
follow; the tile sheet once per run of either library."""

import collections
import os
import re
import tempfile
import unittest

from tilebench_test import DisplayTestCase
from tbench.xdisplay import FONT, SHEET

# With -f, a call another thread interrupts is split into an "unfinished"
# line, which holds the path, and a "resumed" one, which does not.
OPEN_CALL = re.compile(r'\bopen(?:at)?\((?:[^"]*, )?"((?:[^"\\]|\\.)*)"')


def opened_names(trace_path):
    with open(trace_path) as trace:
        return collections.Counter(os.path.basename(match.group(1)) for match in map(OPEN_CALL.search, trace)
                                   if match)


class FileOpens(DisplayTestCase):
    # strace slows the program's start and each switch.
    window_timeout = 60

    def test_font_once_and_sheet_once_per_run(self):
        # Ends on Escape: a console stop's _exit would leave strace's record
        # of the last calls to chance.
        trace_path = os.path.join(tempfile.mkdtemp(prefix="tilebench-strace-"), "opens.trace")
        program = self.start_program(wrapper=["strace", "-f", "-e", "trace=openat,open", "-o", trace_path])
        runs = ("SFML", "SDL", "SFML", "SDL", "SFML")
        self.started_window(program)
        for library in runs[1:]:
            self.switch(library)
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"], timeout=60)

        opened = opened_names(trace_path)
        self.assertEqual((opened[FONT], opened[SHEET]), (1, len(runs)),
                         f"{FONT} opened {opened[FONT]} times, {SHEET} {opened[SHEET]} times")


if __name__ == "__main__":
    unittest.main()
