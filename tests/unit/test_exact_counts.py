"""tools/compare --exact's pure parts: a callgrind dump read into each
shared object's own instructions, objects put in their groups, and the
counts judged: the program/bare loop target and one run against another."""

import os
import tempfile
import unittest

from tbench.analysis import compare_figures, exact_summary
from tbench.exact import FrameCount, group_of, read_dump
from tbench.registry import INSTRUCTION_GROUPS
from tbench.stats import EXACT_MARGIN, judge_exact_difference, judge_exact_target

# A dump as callgrind writes one: objects and functions declared once with
# a number and named by it after, call costs (inclusive, after "calls=")
# that belong to the callee, and relative positions. The program's main
# costs 100 + 20 itself and calls SDL_Flip in libSDL (5 + 70) twice; the
# probe costs 3.
DUMP = """# callgrind format
version: 1
creator: callgrind-3.19.0
cmd:  /opt/tilebench
part: 1
desc: Trigger: Client Request: SDL frames

positions: line
events: Ir
summary: 198

ob=(1) /opt/tilebench
fl=(1) main.cpp
fn=(1) main
10 100
+2 20
cob=(2) /usr/lib/libSDL-1.2.so.0.11.4
cfn=(2) SDL_Flip
calls=2 0
* 75
ob=(2)
fn=(2)
0 5
-1 70
cfn=(1)
calls=1 0
0 999
ob=(3) /work/build/tools/present_probe.so
fn=(3) Note
0 3
totals: 198
"""


def dump_file(folder, text):
    path = os.path.join(folder, "callgrind.out.1")
    with open(path, "w") as out:
        out.write(text)
    return path


class ReadingDumps(unittest.TestCase):
    def test_each_object_gets_its_own_instructions_and_they_add_up(self):
        with tempfile.TemporaryDirectory() as folder:
            name, by_object = read_dump(dump_file(folder, DUMP))
        self.assertEqual(name, "SDL frames")
        self.assertEqual(by_object, {"/opt/tilebench": 120, "/usr/lib/libSDL-1.2.so.0.11.4": 75,
                                     "/work/build/tools/present_probe.so": 3})

    def test_a_dump_that_does_not_add_up_or_has_no_total_is_refused(self):
        for what, text in (("a call's cost counted as the caller's own", DUMP.replace("calls=2 0\n", "")),
                           ("no totals", DUMP.replace("totals: 198\n", ""))):
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                with self.assertRaises(ValueError):
                    read_dump(dump_file(folder, text))


class Groups(unittest.TestCase):
    def test_objects_by_group(self):
        program = "/work/build/tilebench"
        cases = (
            (program, "program"),
            ("/work/build/../build/tilebench", "program"),
            ("/work/build/tools/bare_loop", "other"),
            ("/usr/lib/x86_64-linux-gnu/libsfml-graphics.so.2.5.1", "SFML"),
            ("/usr/lib/x86_64-linux-gnu/libsfml-window.so.3.0.0", "SFML"),
            ("/usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0.11.4", "SDL 1.2"),
            ("/usr/lib/x86_64-linux-gnu/sdl12-compat/libSDL-1.2.so.1.2.60", "SDL 1.2"),
            ("/usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0.2600.5", "SDL 2 or 3 below it"),
            ("/usr/lib/x86_64-linux-gnu/libSDL3.so.0.2.10", "SDL 2 or 3 below it"),
            ("/usr/lib/x86_64-linux-gnu/libSDL_gfx.so.15.9.1", "SDL_gfx"),
            ("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "GL driver"),
            ("/usr/lib/x86_64-linux-gnu/libgallium-24.2.8-1.so", "GL driver"),
            ("/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0.0.0", "GL driver"),
            ("/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "GL driver"),
            ("???", "GL driver"),
            ("/usr/lib/x86_64-linux-gnu/libX11.so.6.4.0", "X11 and libc"),
            ("/usr/lib/x86_64-linux-gnu/libxcb-shm.so.0.0.0", "X11 and libc"),
            ("/usr/lib/x86_64-linux-gnu/libc.so.6", "X11 and libc"),
            ("/usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30", "X11 and libc"),
            ("/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "X11 and libc"),
            ("/usr/lib/x86_64-linux-gnu/libfreetype.so.6.18.3", "other"),
            ("/usr/lib/x86_64-linux-gnu/libcrypt.so.1", "other"),
            ("/work/build/tools/present_probe.so", "other"),
        )
        for path, group in cases:
            with self.subTest(path):
                self.assertEqual(group_of(path, program), group)
                self.assertIn(group, INSTRUCTION_GROUPS)


def counted_runs(values):
    """{(source, library): [FrameCount]} of per-frame counts, all of them
    the GL driver's but a program's thousand."""
    return {key: [FrameCount(value, dict(dict.fromkeys(INSTRUCTION_GROUPS, 0.0), **{
        "GL driver": value - (1000 if key[0] == "program" else 0), "program": 1000 if key[0] == "program" else 0}))
        for value in runs] for key, runs in values.items()}


class Judging(unittest.TestCase):
    def test_the_target_is_met_or_missed_by_every_run_and_otherwise_not_told(self):
        cases = (
            # what, program's counts a run, bare loop's, verdict
            ("program 1% dearer", [40.4e6, 40.41e6], [40.0e6, 40.0e6], "met"),
            ("program 5% dearer", [42.0e6, 42.0e6], [40.0e6, 40.0e6], "missed"),
            ("program cheaper", [7.9e6], [8.0e6], "met"),
            ("runs on both sides of the target", [41.0e6, 41.5e6], [40.0e6, 40.0e6], "cannot tell"),
        )
        for what, program, bare, verdict in cases:
            with self.subTest(what):
                judged = judge_exact_target(program, bare)
                self.assertEqual(judged.verdict, verdict, judged)
                self.assertAlmostEqual(judged.ratio.low, min(b / p for p, b in zip(program, bare)))
                self.assertAlmostEqual(judged.ratio.high, max(b / p for p, b in zip(program, bare)))

    def test_one_run_against_another(self):
        cases = (
            ("the same count", [8.0e6], [8.0e6], "no difference"),
            ("within the margin", [8.0e6 * (1 + EXACT_MARGIN / 2)], [8.0e6], "no difference"),
            ("dearer beyond it", [8.0e6 * (1 + EXACT_MARGIN * 2)], [8.0e6], "worse"),
            ("cheaper beyond it", [8.0e6 * (1 - EXACT_MARGIN * 2)], [8.0e6], "better"),
        )
        for what, this, other, verdict in cases:
            with self.subTest(what):
                self.assertEqual(judge_exact_difference(this, other, "lower").verdict, verdict)

    def test_summary_figures_and_targets(self):
        counted = counted_runs({("program", "SFML"): [40.4e6, 40.2e6], ("bare loop", "SFML"): [40.0e6, 40.0e6],
                                ("program", "SDL"): [9.0e6, 9.0e6], ("bare loop", "SDL"): [8.0e6, 8.0e6]})
        figures, targets = exact_summary(counted, "2 frames")
        by_key = {figure["key"]: figure for figure in figures}
        self.assertEqual(set(by_key), {f"instructions/{source}/{library}" for source in ("program", "bare loop")
                                       for library in ("SFML", "SDL")})
        sfml = by_key["instructions/program/SFML"]
        self.assertEqual((sfml["median"], sfml["min"], sfml["max"], sfml["rounds"]),
                         (40.3e6, 40.2e6, 40.4e6, [40.4e6, 40.2e6]))
        self.assertAlmostEqual(sum(sfml["by_object"].values()), sfml["median"])
        self.assertEqual(sfml["by_object"]["program"], 1000)
        verdicts = {target["key"]: target["verdict"] for target in targets}
        self.assertEqual(verdicts, {"program/bare loop instructions/SFML": "met",
                                    "program/bare loop instructions/SDL": "missed"})
        # A later run set against this one, exactly.
        later, _ = exact_summary(counted_runs({("program", "SDL"): [9.3e6], ("bare loop", "SDL"): [8.0e6]}), "1")
        judged = {figure["key"]: difference.verdict for figure, _, difference in compare_figures(later, figures)}
        self.assertEqual(judged, {"instructions/program/SDL": "worse", "instructions/bare loop/SDL": "no difference"})


if __name__ == "__main__":
    unittest.main()
