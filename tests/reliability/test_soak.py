"""Many switches in one process: it keeps drawing and answering, its memory
settles, it leaves no window behind and leaks nothing of its own."""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from tilebench_test import OTHER_LIBRARY, SDL12_COMPAT, DisplayTestCase
from tbench.xdisplay import program_path

SWITCHES = 200
SETTLED_AFTER = 20
MIB = 1024 * 1024


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmRSS for {pid}")


class SwitchSoak(DisplayTestCase):
    def test_two_hundred_switches(self):
        spy = self.spy_on_client_list()
        program = self.start_program()
        window = self.started_window(program)
        library = "SFML"
        resident = {}
        for switch in range(1, SWITCHES + 1):
            library = OTHER_LIBRARY[library]
            try:
                window = self.switch(library)
            except (RuntimeError, TimeoutError) as error:
                windows = self.display.tilebench_windows()
                state = "running" if program.process.poll() is None else f"exited {program.process.returncode}"
                program.process.kill()
                program.wait_exit(10)
                self.fail(f"switch {switch} to {library}: {error}\nprogram {state}, windows {windows}, "
                          f"stdout {program.stdout}, stderr {program.stderr[-2000:]}")
            if switch in (SETTLED_AFTER, SWITCHES):
                # Both readings in the same library, while it draws frames.
                self.wait_repaint(window)
            resident[switch] = resident_bytes(program.pid)
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])

        growth = resident[SWITCHES] - resident[SETTLED_AFTER]
        trend = {s: round(r / MIB, 1) for s, r in resident.items() if s % 20 == 0}
        spy.wait(lambda states: states[-1] == [], 10, "no window after the exit")
        self.assertEqual(spy.most_windows_at_once(), 1, spy.states)
        # The spy may read the list only after the next window is already in
        # it, so a window counts when its id joins the list.
        appearances = sum(1 for before, after in zip(spy.states, spy.states[1:]) if set(after) - set(before))
        if SDL12_COMPAT:
            # SDL 2 under sdl12-compat may map a first window and replace it
            # with one its renderer can draw in: one or two per SDL run.
            self.assertIn(appearances, range(SWITCHES + 1, SWITCHES + 1 + SWITCHES // 2 + 1), spy.states)
        else:
            self.assertEqual(appearances, SWITCHES + 1, spy.states)
        # SDL 1.2 may keep something of every video start and stop itself
        # (sdl12-compat on SDL 2 about 120 KB): the program is allowed that
        # over its SDL runs, measured without it once its windows are
        # counted, and 8 MB more.
        cycles = subprocess.run([os.environ["SDL_VIDEO_CYCLES"], str(SETTLED_AFTER // 2), str(SWITCHES // 2)],
                                env=self.display.env, capture_output=True, text=True, timeout=300, check=True)
        library_growth = max(0, int(cycles.stdout))
        print(f"resident MiB by switch: {trend}; SDL's own growth over {SWITCHES // 2 - SETTLED_AFTER // 2} "
              f"video cycles: {library_growth / MIB:.1f} MiB", file=sys.stderr)
        self.assertLess(growth, library_growth + 8 * MIB,
                        f"resident MiB by switch: {trend}; SDL's own growth {library_growth / MIB:.1f} MiB")


# A leak counts as the program's own when the frame that called the
# allocator is in the tilebench executable, which is built from src/*.cpp
# alone. Leaks allocated from inside the GL driver, Xlib, SDL or SFML are
# those libraries' own business and are not judged here.
ALLOCATORS = ("malloc", "calloc", "realloc", "memalign", "posix_memalign", "aligned_alloc", "valloc")
JUDGED_LEAKS = ("Leak_DefinitelyLost", "Leak_IndirectlyLost")


def allocating_frame(error):
    for frame in error.find("stack").iter("frame"):
        function = frame.findtext("fn") or ""
        if "vgpreload" in (frame.findtext("obj") or "") or function in ALLOCATORS \
                or function.startswith("operator new"):
            continue
        return frame
    return None


def own_leaks(report, executable):
    leaks = []
    for error in report.iter("error"):
        if error.findtext("kind") not in JUDGED_LEAKS:
            continue
        frame = allocating_frame(error)
        if frame is not None and os.path.realpath(frame.findtext("obj") or "") == executable:
            stack = [f"{f.findtext('fn')} ({os.path.basename(f.findtext('obj') or '?')})"
                     for f in error.find("stack").iter("frame")]
            leaks.append(f"{error.find('xwhat').findtext('text')}: " + " <- ".join(stack[:8]))
    return leaks


class Memcheck(DisplayTestCase):
    # Mesa's software GL under valgrind takes tens of seconds per window.
    window_timeout = 400

    def test_no_leak_of_its_own_over_a_few_switches(self):
        report_path = os.path.join(tempfile.mkdtemp(prefix="tilebench-memcheck-"), "memcheck.xml")
        # Where SDL 1.2 is sdl12-compat, something in the process forks a child, whose own valgrind report
        # written into the same file would leave it no XML document at all.
        program = self.start_program(wrapper=["valgrind", "--leak-check=full", "--show-leak-kinds=definite,indirect",
                                      "--num-callers=30", "--child-silent-after-fork=yes", "--xml=yes",
                                      f"--xml-file={report_path}"])
        program.wait_line("started", 120)
        self.focused_window("SFML")
        self.switch("SDL")
        self.switch("SFML")
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"], timeout=self.window_timeout)

        report = ElementTree.parse(report_path).getroot()
        self.assertEqual([s.findtext("state") for s in report.iter("status")], ["RUNNING", "FINISHED"])
        judged = sum(1 for error in report.iter("error") if error.findtext("kind") in JUDGED_LEAKS)
        print(f"{judged} definitely or indirectly lost records in all; only tilebench's own fail", file=sys.stderr)
        self.assertEqual(own_leaks(report, os.path.realpath(program_path())), [])


if __name__ == "__main__":
    unittest.main()
