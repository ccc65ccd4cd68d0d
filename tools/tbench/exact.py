"""tools/compare.py --exact: what a frame costs in instructions, counted
by valgrind's callgrind rather than timed, so that neither the machine's
other work nor its clock can move it. The program and each bare loop run
under callgrind with the probe preloaded; the probe starts the count at a
present after a warm-up and dumps it a number of presents later, once per
library run (see tools/probe/present_probe.cpp), so a dump holds whole
frames of every thread of the process, the GL driver's included, and
neither start-up nor shutdown. Each dump is split by the shared object
that ran the instructions."""

import os
import re
import subprocess
from dataclasses import dataclass

from . import xdisplay
from .registry import INSTRUCTION_GROUPS, LIBRARIES

TRIGGER = "desc: Trigger: Client Request: "
# The probe names its dumps "SFML frames" and "SDL frames".
DUMP_NAME = "{library} frames"
# A start and a frame under callgrind are slow, and slower on a busy
# machine: seconds for the window to show, and for each present to come.
START_SECONDS, SECONDS_A_PRESENT = 180, 10

# The groups of INSTRUCTION_GROUPS by the file name of a shared object,
# tried in order; the program's own executable is "program", any other
# object "other" (the probe, valgrind's preloads, FreeType...). llvmpipe
# compiles its shaders at run time into code of no object, which callgrind
# names "???".
OBJECT_GROUPS = (
    ("SFML", re.compile(r"^libsfml-")),
    ("SDL_gfx", re.compile(r"^libSDL_gfx")),
    ("SDL 1.2", re.compile(r"^libSDL-1\.2\.so")),
    ("SDL 2 or 3 below it", re.compile(r"^libSDL(2-2\.0|3)\.so")),
    ("GL driver", re.compile(r"^(lib(GLX?|GLdispatch|OpenGL|glapi|EGL|gbm|gallium|LLVM|drm)[-_.]|.*_dri\.so|\?\?\?$)")),
    ("X11 and libc", re.compile(r"^(libX[A-Za-z0-9]*|libxcb[a-z0-9-]*|libxshmfence|libc|libm|libstdc\+\+|libgcc_s"
                                r"|libpthread|libdl|librt)\.so|^ld-linux")),
)


def group_of(object_path, program):
    """The group of INSTRUCTION_GROUPS a shared object's instructions count
    to; program: the real path of the process's own executable."""
    if object_path and os.path.realpath(object_path) == program:
        return "program"
    name = os.path.basename(object_path or "???")
    return next((group for group, pattern in OBJECT_GROUPS if pattern.search(name)), "other")


def read_dump(path):
    """(its name, {object: instructions}) of one callgrind dump: the
    self cost of every object, which adds up to the dump's total (a
    ValueError if it does not). Objects and their numbers are declared
    once, as "ob=(n) path", and named "ob=(n)" after; the cost line after
    a "calls=" line is the call's inclusive cost and belongs to the
    callee, which has it as its own self cost too."""
    names, by_object = {}, {}
    name = total = current = None
    events = ["Ir"]
    call_cost_next = False
    with open(path, encoding="utf-8", errors="replace") as dump:
        for line in dump:
            if line.startswith(TRIGGER):
                name = line[len(TRIGGER):].strip()
            elif line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("totals:"):
                total = int(line.split()[1])
            elif line.startswith(("ob=", "cob=")):
                declared = re.match(r"(c?ob)=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
                kind, number, path_named = declared.groups()
                if number is not None and path_named:
                    names[number] = path_named
                object_path = names.get(number, path_named) if number is not None else path_named
                if kind == "ob":
                    current = object_path
            elif line.startswith("calls="):
                call_cost_next = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if call_cost_next:
                    call_cost_next = False
                    continue
                fields = line.split()
                if len(fields) > 1:
                    by_object[current] = by_object.get(current, 0) + int(fields[1 + events.index("Ir")])
    if total is None:
        raise ValueError(f"{path}: a callgrind dump without its totals")
    if sum(by_object.values()) != total:
        raise ValueError(f"{path}: the objects' costs add up to {sum(by_object.values())}, not the total {total}")
    return name, by_object


@dataclass
class FrameCount:
    """One counted run of one library: instructions per frame, in all and
    by group."""
    per_frame: float
    by_group: dict


def frame_count(by_object, frames, program):
    """by_object: a dump's instructions by object, as read_dump gives
    them."""
    by_group = dict.fromkeys(INSTRUCTION_GROUPS, 0.0)
    for object_path, instructions in by_object.items():
        by_group[group_of(object_path, program)] += instructions / frames
    return FrameCount(sum(by_object.values()) / frames, by_group)


LLVMPIPE_THREADS = "0"


@dataclass
class Counting:
    """How frames are counted: from_present, the warm-up's presents; frames
    counted after it, in each of runs runs."""
    from_present: int = 20
    frames: int = 50
    runs: int = 2

    def env(self, gate):
        # Mesa compiles some shaders only after the first frames (SDL 2's
        # renderer under sdl12-compat: between the 5th and the 9th present),
        # and a compile costs far more than a frame; without its shader
        # cache every counted run compiles as the first ever did, whatever
        # runs came before, and the warm-up holds it.
        # llvmpipe's worker threads rasterise a frame after its present has
        # returned, as the machine lets them: on a busy one a count could
        # hold a frame's rasterising more or less than it should (a third
        # more in 3 frames). Without them, each frame is rasterised within
        # its own present.
        return {"PRESENT_PROBE_COUNT_FROM": str(self.from_present), "PRESENT_PROBE_COUNT_FRAMES": str(self.frames),
                "PRESENT_PROBE_COUNT_GATE": gate, "MESA_SHADER_CACHE_DISABLE": "true",
                "LP_NUM_THREADS": LLVMPIPE_THREADS}

    def seconds_for_a_dump(self):
        return START_SECONDS + SECONDS_A_PRESENT * (self.from_present + self.frames)


def valgrind_version():
    try:
        return subprocess.run(["valgrind", "--version"], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def callgrind(out):
    """The command a counted process runs under; the probe zeroes the
    counts where its count starts."""
    return ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]


def open_gate(gate, library):
    """Lets the probe start counting library's frames: its window is shown
    and has the focus."""
    with open(f"{gate}.{library}", "w"):
        pass


def probe_cannot_count(log):
    """Whether the probe writing log says it was built without valgrind's
    client requests (it says so with its first present)."""
    try:
        with open(f"{log}.libs", encoding="utf-8", errors="replace") as libraries:
            return "counts_frames=no\n" in libraries.read()
    except FileNotFoundError:
        return False


def wait_dump(out, number, library, timeout, process, what, log):
    """The instructions by object (read_dump's) of the number-th dump of
    out, once callgrind has written it whole, named for library's frames;
    log: the probe's."""
    path = f"{out}.{number}"

    def written():
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended with {process.returncode} before its {library} frames were counted")
        if probe_cannot_count(log):
            raise RuntimeError("the probe was built without valgrind's headers and counts nothing: "
                               "run scripts/setup compare, then scripts/build")
        try:
            with open(path, encoding="utf-8", errors="replace") as dump:
                return "\ntotals:" in dump.read()
        except FileNotFoundError:
            return False
    xdisplay.poll(written, timeout, 0.2, f"the count of {what}'s {library} frames in {path}")
    name, by_object = read_dump(path)
    if name != DUMP_NAME.format(library=library):
        raise RuntimeError(f"{path} counted {name!r}, not {DUMP_NAME.format(library=library)!r}")
    return by_object


def count_program(display, paths, counting, scratch, dumps, run_number, probe_env):
    """The program counted: its SFML run, Space, its SDL run, Escape; its
    dumps go to the folder dumps. {library: FrameCount}."""
    out = os.path.join(dumps, f"callgrind.program.{run_number}.out")
    gate = os.path.join(scratch, f"gate-program-{run_number}")
    log = os.path.join(scratch, f"counted-program-{run_number}.log")
    env = dict(probe_env(paths, log, display.env), **counting.env(gate))
    program = xdisplay.Tilebench(display.env, extra_env=env, workdir=paths["assets"], program=paths["program"],
                                 wrapper=callgrind(out))
    timeout = counting.seconds_for_a_dump()
    counted = {}
    try:
        program.wait_line("started", START_SECONDS)
        for number, library in enumerate(LIBRARIES, 1):
            def find(seconds_left, library=library):
                return display.wait_window(library, seconds_left)
            display.focus_found(find, START_SECONDS)
            open_gate(gate, library)
            by_object = wait_dump(out, number, library, timeout, program.process, "the program", log)
            counted[library] = frame_count(by_object, counting.frames, os.path.realpath(paths["program"]))
            display.focus_found(find, START_SECONDS)
            display.key("space" if number < len(LIBRARIES) else "Escape")
        status = program.wait_exit(START_SECONDS)
        if status != 0 or program.stdout != ["started", "stopped"]:
            raise RuntimeError(f"tilebench under callgrind ended with {status}, said {program.stdout}: "
                               f"{program.stderr[-2000:]}")
    finally:
        program.close()
    return counted


def count_bare_loop(display, paths, library, counting, scratch, dumps, run_number, probe_env):
    """One bare loop counted, its dump in the folder dumps: FrameCount."""
    out = os.path.join(dumps, f"callgrind.bare-loop-{library}.{run_number}.out")
    gate = os.path.join(scratch, f"gate-bare-{library}-{run_number}")
    log = os.path.join(scratch, f"counted-bare-{library}-{run_number}.log")
    env = dict(display.env, **probe_env(paths, log, display.env), **counting.env(gate))
    timeout = counting.seconds_for_a_dump()
    # Its own guard must outlast the count.
    process = subprocess.Popen([*callgrind(out), paths["bare"], library.lower(), paths["assets"], str(timeout * 2)],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        def find(seconds_left):
            return xdisplay.wait_window_of_class(display, "bare_loop", seconds_left)
        display.focus_found(find, START_SECONDS)
        open_gate(gate, library)
        by_object = wait_dump(out, 1, library, timeout, process, f"bare_loop {library}", log)
        counted = frame_count(by_object, counting.frames, os.path.realpath(paths["bare"]))
        display.focus_found(find, START_SECONDS)
        display.key("Escape")
        _, errors = process.communicate(timeout=START_SECONDS)
        if process.returncode != 0:
            raise RuntimeError(f"bare_loop {library} under callgrind ended with {process.returncode}: "
                               f"{errors[-2000:]}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(10)
    return counted


def count(display, paths, counting, scratch, dumps, probe_env, report=print):
    """Every source and library counted counting.runs times, run after
    run: {(source, library): [FrameCount, one a run]}. The dumps stay in
    the folder dumps, for callgrind_annotate or KCachegrind: the program's
    .1 is SFML's frames, .2 SDL's."""
    # The program runs in its assets folder, where a relative path would lead valgrind astray.
    dumps = os.path.abspath(dumps)
    os.makedirs(dumps, exist_ok=True)
    # An earlier run's dump would be read as this one's.
    for name in os.listdir(dumps):
        if name.startswith("callgrind."):
            os.remove(os.path.join(dumps, name))
    counted = {}
    for run_number in range(1, counting.runs + 1):
        for library, frames in count_program(display, paths, counting, scratch, dumps, run_number,
                                             probe_env).items():
            counted.setdefault(("program", library), []).append(frames)
            report(run_number, counting.runs, "program", library, frames)
        for library in LIBRARIES:
            frames = count_bare_loop(display, paths, library, counting, scratch, dumps, run_number, probe_env)
            counted.setdefault(("bare loop", library), []).append(frames)
            report(run_number, counting.runs, "bare loop", library, frames)
    return counted
