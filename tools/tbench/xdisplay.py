"""Runs the real tilebench on an X display with a window manager (a private
Xvfb one when asked), drives it with XTest key and mouse events, and reads
its windows back.

Every wait here is bounded and waits for something to happen: a line on the
program's standard output, a window in the window manager's client list, a
change of pixels, the process's exit.
"""

import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TILEBENCH = os.environ.get("TILEBENCH", os.path.join(ROOT, "build", "tilebench"))
ASSETS = os.environ.get("TILEBENCH_ASSETS", os.path.join(ROOT, "assets"))
SHEET = "image_3x3.bmp"
FONT = "frzquadn.ttf"

SFML_TITLE = "run SFML"


def process_tree(pid):
    """pid and every process below it, parents first: a wrapper such as
    strace runs the program as its child."""
    tree, index = [pid], 0
    while index < len(tree):
        try:
            with open(f"/proc/{tree[index]}/task/{tree[index]}/children") as children:
                tree += [int(child) for child in children.read().split()]
        except OSError:
            pass
        index += 1
    return tree


def poll(condition, timeout, interval=0.02, what="condition"):
    """Waits until condition() returns something true; returns it."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def display_is_reachable(env=None):
    env = env if env is not None else os.environ
    if not env.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=20).returncode == 0


def start_xvfb(width, height, reset=False):
    """Xvfb on a free display number, and the environment that reaches it.
    With reset, the server resets when its last client leaves, as it does by
    default; otherwise it never does."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         *(() if reset else ("-noreset",)), "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    env = dict(os.environ, DISPLAY=f":{number}")
    env.pop("XAUTHORITY", None)
    return server, env


# Window managers a display can have, as started: openbox puts a window's
# frame at the point a program asks for, fvwm the window itself.
WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "fvwm": ["fvwm", "-f", "/dev/null"],
}


def program_window(run, library, seen=()):
    """The program's one visible window of that library, found where there
    is no window manager's client list to read: SFML's by its title, SDL's
    as the program's other window, not among the windows seen before; None
    while there is not exactly one. run is a display's run method."""
    found = run("xdotool", "search", "--onlyvisible", "--classname", "tilebench", check=False).split()
    titled = set(run("xdotool", "search", "--name", f"^{SFML_TITLE}$", check=False).split())
    chosen = [int(w) for w in found if (w in titled) == (library == "SFML") and int(w) not in seen]
    return chosen[0] if len(chosen) == 1 else None


class VirtualDisplay:
    """Xvfb on a free display number, with a window manager (openbox unless
    told) managing it.

    monitors, when given, splits the screen into RandR monitors before the
    window manager starts: (name, width, height, x, y, primary) each."""

    # The WM_CLASS of the program's windows (Wine names them after the .exe).
    program_class = "tilebench"

    def __init__(self, width=1280, height=1024, monitors=(), window_manager="openbox"):
        self.xvfb, self.env = start_xvfb(width, height)
        self.name = self.env["DISPLAY"]
        for index, (name, mon_width, mon_height, x, y, primary) in enumerate(monitors):
            # The first takes over Xvfb's one output ("screen"), which would
            # otherwise stay a monitor covering the whole screen.
            self.run("xrandr", "--setmonitor", ("*" if primary else "") + name,
                     f"{mon_width}/{mon_width // 4}x{mon_height}/{mon_height // 4}+{x}+{y}",
                     "screen" if index == 0 else "none")
        self.wm = subprocess.Popen(WINDOW_MANAGERS[window_manager], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        poll(lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False),
             20, 0.05, f"{window_manager} to manage the display")

    def run(self, *command, check=True, timeout=20):
        done = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise RuntimeError(f"{command} failed: {done.stderr.strip()}")
        return done.stdout

    def close(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    # Windows as the window manager sees them.

    def client_windows(self):
        out = self.run("xprop", "-root", "_NET_CLIENT_LIST", check=False)
        return [int(w, 16) for w in out.replace(",", " ").split() if w.startswith("0x")]

    def window_name(self, window):
        out = self.run("xprop", "-id", str(window), "WM_NAME", check=False)
        return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""

    def window_class(self, window):
        out = self.run("xprop", "-id", str(window), "WM_CLASS", check=False)
        return out.split("=", 1)[1].strip() if "=" in out else ""

    def tilebench_windows(self):
        """(library, window id) of every tilebench window being managed."""
        found = []
        for window in self.client_windows():
            # Class and name in one query: a window that goes away between
            # two queries must not pass for the other library's.
            done = subprocess.run(["xprop", "-id", str(window), "WM_CLASS", "WM_NAME"], env=self.env,
                                  capture_output=True, text=True, timeout=20)
            if done.returncode != 0 or done.stderr or f'"{self.program_class}"' not in done.stdout:
                continue
            titled = f'WM_NAME(STRING) = "{SFML_TITLE}"' in done.stdout
            found.append(("SFML" if titled else "SDL", window))
        return found

    def wait_window(self, library, timeout=30):
        seen = []

        def only_that():
            seen[:] = self.tilebench_windows()
            if len(seen) == 1 and seen[0][0] == library:
                return seen[0][1]
            return None
        try:
            return poll(only_that, timeout, 0.05, f"the {library} window")
        except TimeoutError as timeout_error:
            raise TimeoutError(f"{timeout_error}; last seen: program windows {seen}, "
                               f"{len(self.client_windows())} managed windows in all") from None

    def monitors(self):
        """(x, y, width, height, primary) of each RandR monitor."""
        found = []
        for line in self.run("xrandr", "--listmonitors").splitlines()[1:]:
            name, geometry = line.split()[1:3]
            size, x, y = geometry.split("+")
            width, height = (int(part.split("/")[0]) for part in size.split("x"))
            found.append((int(x), int(y), width, height, "*" in name))
        return found

    def frame_extents(self, window):
        """(left, right, top, bottom) that the window manager's frame adds."""
        out = self.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def frame_geometry(self, window):
        """(x, y, width, height) of the window with the frame around it."""
        x, y, width, height = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        return x - left, y - top, width + left + right, height + top + bottom

    def geometry(self, window):
        info = {}
        for line in self.run("xwininfo", "-id", str(window)).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    # Input through XTest, to the focused window.

    def focus(self, window):
        self.run("xdotool", "windowactivate", "--sync", str(window))
        poll(lambda: self.run("xdotool", "getwindowfocus", check=False).strip() == str(window),
             10, 0.02, "keyboard focus")

    def key(self, *keys, action="key"):
        self.run("xdotool", action, *keys)

    def click_close_button(self, window):
        """Clicks the close button that openbox draws in the title bar."""
        x, y, width, _ = self.geometry(window)
        left, right, top, _ = self.frame_extents(window)
        self.run("xdotool", "mousemove", str(x + width + right - 10), str(y - top // 2), "click", "1")

    # Pixels.

    def capture(self, window):
        raw = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"],
                             env=self.env, capture_output=True, timeout=30, check=True).stdout
        _, _, width, height = self.geometry(window)
        return Picture(width, height, raw)

    def save_png(self, window, path):
        self.run("import", "-window", str(window), path)


class Picture:
    def __init__(self, width, height, raw):
        if len(raw) != width * height * 3:
            raise ValueError(f"{len(raw)} bytes for {width}x{height}")
        self.width, self.height, self.raw = width, height, raw

    @classmethod
    def from_png(cls, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                              check=True, timeout=30).stdout.split()
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                             timeout=30).stdout
        return cls(int(size[0]), int(size[1]), raw)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.raw[i:i + 3])

    def band(self, top, bottom):
        return self.raw[top * self.width * 3:bottom * self.width * 3]

    def one_colour(self):
        """Whether every pixel is alike: a window with no frame shown yet."""
        return self.raw == self.raw[:3] * (self.width * self.height)


class Tilebench:
    """One run of the real program in a working directory of its own."""

    def __init__(self, env, sheet=True, font=True, extra_env=None, preexec_fn=None, workdir=None, wrapper=(),
                 program=TILEBENCH):
        # Unless given a folder to run in, it runs in a copy of the assets
        # that a test may change under it. A wrapper (strace, valgrind, wine)
        # is a command the program is started under; pid is then the
        # wrapper's (wine's is the Windows program's own).
        self.own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="tilebench-")
        if self.own_workdir and sheet:
            shutil.copy(os.path.join(ASSETS, SHEET), self.workdir)
        if self.own_workdir and font:
            shutil.copy(os.path.join(ASSETS, FONT), self.workdir)
        run_env = dict(env)
        if os.environ.get("TILEBENCH_PRELOAD"):
            run_env["LD_PRELOAD"] = os.environ["TILEBENCH_PRELOAD"]
        run_env.update(extra_env or {})
        self.process = subprocess.Popen([*wrapper, program], cwd=self.workdir, env=run_env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        preexec_fn=preexec_fn)
        self.pid = self.process.pid
        self._lines = queue.Queue()
        self.stdout = []
        self.stderr = ""
        self._reader = threading.Thread(target=self._read_stdout, daemon=True)
        self._reader.start()
        self._err_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._err_reader.start()

    def _read_stdout(self):
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _read_stderr(self):
        self.stderr = self.process.stderr.read()

    def wait_line(self, expected, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no line {expected!r}; saw {self.stdout}")
            try:
                line = self._lines.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                self._lines.put(None)
                raise AssertionError(f"output ended before {expected!r}; saw {self.stdout}")
            self.stdout.append(line)
            if line == expected or (callable(expected) and expected(line)):
                return line

    def wait_exit(self, timeout=30):
        status = self.process.wait(timeout)
        self._reader.join(10)
        self._err_reader.join(10)
        while True:
            line = self._lines.get_nowait() if not self._lines.empty() else None
            if line is None:
                break
            self.stdout.append(line)
        return status

    def sanitizer_report(self):
        """What a sanitizer wrote for this process, when it logs to files."""
        reports = []
        for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            for option in os.environ.get(variable, "").split(":"):
                if option.startswith("log_path="):
                    path = f"{option[len('log_path='):]}.{self.pid}"
                    if os.path.exists(path) and path not in reports:
                        reports.append(path)
        text = ""
        for path in reports:
            with open(path, errors="replace") as report:
                text += report.read()
        return text

    def remove_sheet(self):
        os.remove(os.path.join(self.workdir, SHEET))

    def replace_sheet(self, content):
        with open(os.path.join(self.workdir, SHEET), "wb") as sheet:
            sheet.write(content)

    def signal(self, number):
        os.kill(self.pid, number)

    def close(self):
        if self.process.poll() is None:
            # A wrapped program outlives its wrapper's end: a tracee left by a killed strace runs on, holding
            # the output pipes open.
            for pid in reversed(process_tree(self.pid)):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.process.wait(10)
        self._reader.join(10)
        self._err_reader.join(10)
        self.process.stdout.close()
        self.process.stderr.close()
        if self.own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)



# What tools/compare.py asks of a display.

def wait_window_of_class(display, name, timeout=30):

    def find():
        windows = [w for w in display.client_windows() if f'"{name}"' in display.window_class(w)]
        return windows[0] if len(windows) == 1 else None
    return poll(find, timeout, 0.05, f"the {name} window")


class KeyReleaseClock:
    """When a key release reached the X server, by the server's own
    timestamp on the event. xev asks for the window's key events beside the
    program (the server hands them to every client that asks), and for its
    property changes, which show when it is listening."""

    MARK = "TILEBENCH_COMPARE_LISTENING"

    def __init__(self, display, window):
        self.display, self.window = display, window
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-id", str(window), "-event", "keyboard", "-event", "property"],
            env=display.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # xev asks for both kinds of event at once: a property change it
        # reports proves it gets the keys too.
        marks = iter(range(1, 1_000_000))
        poll(lambda: self._mark(next(marks)), 10, 0.05, "xev to listen to the window")

    def _read(self):
        block = []
        for line in self.process.stdout:
            if line.strip():
                block.append(line.strip())
            elif block:
                self.events.put(" ".join(block))
                block = []
        self.events.put(None)

    def _mark(self, number):
        self.display.run("xprop", "-id", str(self.window), "-f", self.MARK, "32c", "-set", self.MARK, str(number))
        return self._next(lambda event: event.startswith("PropertyNotify") and f"({self.MARK})" in event, 0.2)

    def _next(self, wanted, timeout):
        deadline = time.monotonic() + timeout
        while (remaining := deadline - time.monotonic()) > 0:
            try:
                event = self.events.get(timeout=remaining)
            except queue.Empty:
                break
            if event is None:
                raise RuntimeError("xev stopped listening to the window")
            if wanted(event):
                return event
        return None

    def press(self, key):
        """Presses and releases key; the server's timestamp of the release
        (milliseconds), with this machine's monotonic clock in nanoseconds
        just before the press and just after the release was seen."""
        before = time.monotonic_ns()
        self.display.key(key)
        event = self._next(lambda event: event.startswith("KeyRelease") and f", {key})" in event, 10)
        after = time.monotonic_ns()
        if event is None:
            raise RuntimeError(f"no release of {key} reached the window")
        server_ms = int(re.search(r"time (\d+)", event).group(1))
        return server_ms, before, after

    def close(self):
        self.process.kill()
        self.process.wait(10)
        self.reader.join(10)
        self.process.stdout.close()


def release_time(display, window, key):
    clock = KeyReleaseClock(display, window)
    try:
        return clock.press(key)
    finally:
        clock.close()


def command_output(*command, env=None):
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.SubprocessError):
        return ""
    return done.stdout if done.returncode == 0 else ""


def x_server_facts(env):
    info = command_output("xdpyinfo", env=env)

    def field(name):
        match = re.search(rf"^{name}:\s*(.+)$", info, re.MULTILINE)
        return match.group(1).strip() if match else "unknown"
    check = re.search(r"window id # (0x[0-9a-f]+)", command_output("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                                  env=env))
    wm = re.search(r'= "(.*)"', command_output("xprop", "-id", check.group(1), "_NET_WM_NAME", env=env)
                   if check else "")
    return {"x_server": f"{field('vendor string')} {field('vendor release number')}",
            "screen": field("  dimensions").split(" pixels")[0],
            "window_manager": wm.group(1) if wm else "none found"}


def assets_folder():
    return ASSETS
