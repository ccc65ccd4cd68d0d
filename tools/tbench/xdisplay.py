"""Runs the real tilebench on an X display with a window manager (a private
Xvfb one when asked), drives it with XTest key events, and reads its
windows back, all through python-xlib.

Every wait here is bounded and waits for something to happen: an X event
(a property of the root window or of a client window changed, a window
mapped, moved or given the focus), a line on the program's standard
output, a change of pixels, the process's exit.
"""

import os
import queue
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import Xlib.display
import Xlib.error
from Xlib import X, XK
from Xlib.ext import damage, xtest
from Xlib.protocol import event

from tbench.xserver import set_monitors, start_window_manager, start_xvfb

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHEET = "image_3x3.bmp"
FONT = "frzquadn.ttf"

SFML_TITLE = "run SFML"

# What the driver hears of a client window: its properties, its mapping,
# moves and end, its focus.
CLIENT_EVENTS = X.PropertyChangeMask | X.StructureNotifyMask | X.FocusChangeMask
KEY_PACE = 0.006
# Modifier names as keys are written ("shift+Escape").
MODIFIERS = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L", "super": "Super_L"}


class WindowGone(RuntimeError):
    pass


def program_path():
    return os.environ.get("TILEBENCH", os.path.join(ROOT, "build", "tilebench"))


def assets_folder():
    return os.environ.get("TILEBENCH_ASSETS", os.path.join(ROOT, "assets"))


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
    """Waits until condition() returns something true; returns it. For what
    no X event announces: pixels, files, processes."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def open_connection(env):
    name = env.get("DISPLAY")
    if not name:
        raise Xlib.error.DisplayNameError(name)
    return Xlib.display.Display(name)


def display_is_reachable(env=None):
    try:
        open_connection(os.environ if env is None else env).close()
        return True
    except (Xlib.error.DisplayError, Xlib.error.ConnectionClosedError, OSError):
        return False


def read_events(connection, timeout):
    """The events the connection has, waiting up to timeout seconds for a
    first one."""
    if not connection.pending_events():
        select.select([connection.fileno()], [], [], max(0.0, timeout))
    return [connection.next_event() for _ in range(connection.pending_events())]


def ignore_error(*_):
    """For requests about a window that may be gone by the time the server
    reads them: the error is taken care of."""
    return True


def keycode(connection, name):
    code = connection.keysym_to_keycode(XK.string_to_keysym(MODIFIERS.get(name, name)))
    if not code:
        raise ValueError(f"no key {name!r} on this display's keyboard")
    return code


class XDisplay:
    """An X display driven through one Xlib connection of its own, opened
    on first use; not to be shared between threads."""

    # The WM_CLASS of the program's windows (Wine names them after the .exe).
    program_class = "tilebench"

    def __init__(self, env):
        self.env = env
        self.name = env.get("DISPLAY")

    @property
    def x(self):
        if "_x" not in vars(self):
            self._x = open_connection(self.env)
            self._x.screen().root.change_attributes(event_mask=X.PropertyChangeMask | X.SubstructureNotifyMask)
        return self._x

    @property
    def root(self):
        return self.x.screen().root

    def close(self):
        if "_x" in vars(self):
            self._x.close()
            del self._x

    def window(self, window):
        return self.x.create_resource_object("window", window)

    # Waits on the server's events.

    def watch(self, window):
        """Has the events of a client window woken the waits: before the
        window is looked at, so that no change after the look goes unheard."""
        self.window(window).change_attributes(event_mask=CLIENT_EVENTS, onerror=ignore_error)

    def wait_until(self, condition, timeout, what, seen=lambda: "nothing"):
        """condition()'s result once true, tried again after each event this
        connection hears (the root window's property changes and top-level
        windows' changes, and those of the windows watched; kept in heard
        for the condition) and at the deadline. seen() says what was there
        when the time ran out."""
        deadline = time.monotonic() + timeout
        self.x.sync()
        self.heard = []
        while True:
            result = condition()
            if result:
                return result
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"timed out after {timeout} s waiting for {what}; saw {seen()}")
            self.heard += read_events(self.x, remaining)

    # Properties and places.

    def property(self, window, name, gone=None):
        """The property's value (bytes, str or a list of numbers), None if
        unset; gone if the window is gone (the XError itself when gone is
        Xlib.error.XError)."""
        try:
            found = self.window(window).get_full_property(self.x.get_atom(name), X.AnyPropertyType)
        except Xlib.error.XError:
            if gone is Xlib.error.XError:
                raise
            return gone
        return found.value if found is not None else None

    def text_property(self, window, name, gone=None):
        value = self.property(window, name, gone)
        if value is None or value is gone:
            return value
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def client_windows(self):
        return list(self.property(self.root.id, "_NET_CLIENT_LIST") or [])

    def window_name(self, window):
        return self.text_property(window, "WM_NAME") or ""

    def window_class(self, window):
        """(instance, class) of WM_CLASS; () if unset or the window is gone."""
        return tuple(filter(None, (self.text_property(window, "WM_CLASS") or "").split("\0")))

    def tilebench_windows(self):
        """(library, window id) of every tilebench window being managed."""
        found = []
        for window in self.client_windows():
            self.watch(window)
            # A window that goes away between the two reads must not pass
            # for the other library's.
            try:
                classes = self.text_property(window, "WM_CLASS", Xlib.error.XError) or ""
                name = self.text_property(window, "WM_NAME", Xlib.error.XError)
            except Xlib.error.XError:
                continue
            if self.program_class in classes.split("\0"):
                found.append(("SFML" if name == SFML_TITLE else "SDL", window))
        return found

    def wait_window(self, library, timeout=30):
        seen = []

        def only_that():
            seen[:] = self.tilebench_windows()
            if len(seen) == 1 and seen[0][0] == library:
                return seen[0][1]
            return None
        return self.wait_until(only_that, timeout, f"the {library} window",
                               lambda: f"program windows {seen}, {len(self.client_windows())} managed windows in all")

    def geometry(self, window):
        """(x, y, width, height) of the window, its position on the root."""
        drawable = self.window(window)
        size = drawable.get_geometry()
        place = self.root.translate_coords(drawable, 0, 0)
        return place.x, place.y, size.width, size.height

    # Keyboard, through XTest to the focused window.

    def focus(self, window, timeout=10, manager=True):
        """Gives the window the keyboard (through the window manager's
        _NET_ACTIVE_WINDOW unless told there is none) and waits until it has
        it; RuntimeError if the window goes away first."""
        self.watch(window)
        if manager:
            activate = event.ClientMessage(
                window=self.window(window), client_type=self.x.get_atom("_NET_ACTIVE_WINDOW"),
                data=(32, [2, X.CurrentTime, 0, 0, 0]))  # 2: asked for by a pager, as xdotool does
            self.root.send_event(activate, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        else:
            self.window(window).set_input_focus(X.RevertToParent, X.CurrentTime)
        focused = []

        def has_it():
            try:
                self.window(window).get_geometry()
            except Xlib.error.XError:
                raise WindowGone(f"window {window:#x} went away before it had the keyboard") from None
            focus = self.x.get_input_focus().focus
            active = self.property(self.root.id, "_NET_ACTIVE_WINDOW") if manager else [window]
            focused[:] = [getattr(focus, "id", focus), active]
            # The manager names the window active once it has done with
            # the focus, as xdotool windowactivate --sync waits for.
            return focused[0] == window and list(active or ()) == [window]
        self.wait_until(has_it, timeout, f"keyboard focus on {window:#x}",
                        lambda: f"focus on {focused[0]}, _NET_ACTIVE_WINDOW {focused[1]}" if focused else "nothing")

    def focus_found(self, find, timeout=30, manager=True):
        """The window find(seconds left) returns, with the keyboard focus.
        sdl12-compat may replace the first window it maps with another: a
        window that went away before it had the focus is looked for again."""
        deadline = time.monotonic() + timeout
        while True:
            window = find(max(1.0, deadline - time.monotonic()))
            try:
                self.focus(window, manager=manager)
                return window
            except WindowGone:
                if time.monotonic() > deadline:
                    raise

    def wait_drawing(self, window, timeout=10):
        """Waits until something draws into the window twice after the call
        (the DAMAGE extension's reports, the first one taken back): the
        server's own painting of the window's background, as it is mapped
        or moved, comes once; the program's loop draws again, and reads its
        keys after each frame."""
        if "_damage_version" not in vars(self):
            self._damage_version = self.x.damage_query_version()
        report = self.window(window).damage_create(damage.DamageReportNonEmpty)
        taken_back = []

        def seen_drawing():
            try:
                self.window(window).get_geometry()
            except Xlib.error.XError:
                raise WindowGone(f"window {window:#x} went away before it was drawn") from None
            reports = sum(1 for heard in self.heard if getattr(heard, "damage", None) == report)
            if reports == 1 and not taken_back:
                self.x.damage_subtract(report)
                taken_back.append(True)
            return reports >= 2
        try:
            self.wait_until(seen_drawing, timeout, f"drawing in window {window:#x}",
                            lambda: f"{len(self.heard)} other events")
        finally:
            # Gone with the window if the window went first.
            damage.DamageDestroy(display=self.x.display, onerror=ignore_error, damage=report,
                                 opcode=self.x.display.get_extension_major(damage.extname))
            self.x.display.free_resource_id(report)

    def key(self, *keys, action="key"):
        """Presses and releases each key, modifiers first ("ctrl+space"), as
        xdotool's key, keydown and keyup actions do, and at its pace: 6 ms
        after each press and each release, as a typist's keys are apart."""
        for chord in keys:
            codes = [keycode(self.x, name) for name in chord.split("+")]
            for kind, order in ((X.KeyPress, codes), (X.KeyRelease, codes[::-1])):
                if action in ("key", "keydown" if kind == X.KeyPress else "keyup"):
                    for code in order:
                        xtest.fake_input(self.x, kind, code)
                    self.x.sync()
                    time.sleep(KEY_PACE)

    # Pixels.

    def capture(self, window):
        """The window's pixels as the screen shows them; ValueError while it
        is not shown whole on the screen, WindowGone once it is gone."""
        try:
            _, _, width, height = self.geometry(window)
            image = self.window(window).get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
        except Xlib.error.BadMatch:
            raise ValueError(f"window {window:#x} is not shown whole on the screen") from None
        except Xlib.error.XError:
            raise WindowGone(f"window {window:#x} is gone") from None
        formats = {f.depth: f.bits_per_pixel for f in self.x.display.info.pixmap_formats}
        if formats.get(image.depth) != 32 or self.x.display.info.image_byte_order != X.LSBFirst:
            raise RuntimeError(f"pixels of depth {image.depth} in {formats.get(image.depth)} bits not read here")
        # Blue, green, red and a spare byte per pixel.
        raw = bytearray(width * height * 3)
        raw[0::3], raw[1::3], raw[2::3] = image.data[2::4], image.data[1::4], image.data[0::4]
        return Picture(width, height, bytes(raw))

    def save_png(self, window, path):
        subprocess.run(["import", "-window", str(window), path], env=self.env, check=True, capture_output=True,
                       timeout=30)


class UserDisplay(XDisplay):
    """The display the user already has, driven the same way; close() only
    closes this connection."""


class VirtualDisplay(XDisplay):
    """Xvfb on a free display number, with a window manager (openbox unless
    told) managing it.

    monitors, when given, splits the screen into RandR monitors before the
    window manager starts: (name, width, height, x, y, primary) each."""

    def __init__(self, width=1280, height=1024, monitors=(), window_manager="openbox"):
        self.xvfb, env = start_xvfb(width, height)
        super().__init__(env)
        set_monitors(self.env, monitors)
        self.wm = start_window_manager(window_manager, self.env)
        self.wait_until(lambda: self.property(self.root.id, "_NET_SUPPORTING_WM_CHECK"), 20,
                        f"{window_manager} to manage the display",
                        lambda: f"root window properties {self.root_properties()}; {window_manager} "
                                f"{'running' if self.wm.poll() is None else f'ended with {self.wm.returncode}'}")
        self.wait_managing(window_manager)

    def wait_managing(self, window_manager, timeout=20):
        """Waits until the window manager manages a window of the driver's
        own, then until that window is gone. openbox names its check window
        and lists no clients before its loop runs: a window mapped then can
        stay unmapped for good. The window is mapped again each second
        until it is managed."""
        probe = self.root.create_window(0, 0, 16, 16, 0, X.CopyFromParent)
        probe.set_wm_name("tilebench display probe")
        deadline = time.monotonic() + timeout
        try:
            while True:
                probe.map()
                try:
                    self.wait_until(lambda: probe.id in self.client_windows(),
                                    min(1.0, max(0.0, deadline - time.monotonic())),
                                    f"{window_manager} to manage a window",
                                    lambda: f"client list {self.client_windows()}")
                    break
                except TimeoutError:
                    if time.monotonic() > deadline:
                        raise
        finally:
            probe.destroy()
        self.wait_until(lambda: probe.id not in self.client_windows(), timeout,
                        f"{window_manager} to forget a window", lambda: f"client list {self.client_windows()}")

    def root_properties(self):
        return sorted(self.x.get_atom_name(atom) for atom in self.root.list_properties())

    def close(self):
        super().close()
        for process in (self.wm, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Picture:
    def __init__(self, width, height, raw):
        if len(raw) != width * height * 3:
            raise ValueError(f"{len(raw)} bytes for {width}x{height}")
        self.width, self.height, self.raw = width, height, raw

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
                 program=None):
        # Unless given a folder to run in, it runs in a copy of the assets
        # that a test may change under it. A wrapper (strace, valgrind, wine)
        # is a command the program is started under; pid is then the
        # wrapper's (wine's is the Windows program's own).
        self.own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="tilebench-")
        if self.own_workdir and sheet:
            shutil.copy(os.path.join(assets_folder(), SHEET), self.workdir)
        if self.own_workdir and font:
            shutil.copy(os.path.join(assets_folder(), FONT), self.workdir)
        run_env = dict(env)
        if os.environ.get("TILEBENCH_PRELOAD"):
            run_env["LD_PRELOAD"] = os.environ["TILEBENCH_PRELOAD"]
        run_env.update(extra_env or {})
        self.process = subprocess.Popen([*wrapper, program or program_path()], cwd=self.workdir, env=run_env,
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
    found = []

    def only_one():
        found.clear()
        for window in display.client_windows():
            display.watch(window)
            if name in display.window_class(window):
                found.append(window)
        return found[0] if len(found) == 1 else None
    return display.wait_until(only_one, timeout, f"the {name} window", lambda: f"windows of that class {found}")


class KeyReleaseClock:
    """When a key release reached the X server, by the server's own
    timestamp on the event: a connection of its own asks for the window's
    key events beside the program (the server hands them to every client
    that asks), and once the server has taken that request (a round trip
    later) no release can pass unseen."""

    def __init__(self, display, window):
        self.display, self.window = display, window
        self.x = open_connection(display.env)
        refused = Xlib.error.CatchError(Xlib.error.BadWindow)
        self.x.create_resource_object("window", window).change_attributes(
            event_mask=X.KeyPressMask | X.KeyReleaseMask | X.PropertyChangeMask, onerror=refused)
        self.x.sync()
        if refused.get_error():
            self.x.close()
            raise RuntimeError(f"window {window:#x} is gone")

    def press(self, key):
        """Presses and releases key; the server's timestamp of the release
        (milliseconds), with this machine's monotonic clock in nanoseconds
        just before the press and just after the release was seen."""
        code = keycode(self.x, key)
        before = time.monotonic_ns()
        self.display.key(key)
        deadline = time.monotonic() + 10
        heard = []
        while (remaining := deadline - time.monotonic()) > 0:
            for heard_event in read_events(self.x, remaining):
                heard.append(heard_event.__class__.__name__)
                if (heard_event.type == X.KeyRelease and heard_event.detail == code
                        and heard_event.window.id == self.window):
                    return heard_event.time, before, time.monotonic_ns()
        raise RuntimeError(f"no release of {key} reached the window; heard {heard}")

    def close(self):
        self.x.close()


def release_time(display, window, key):
    clock = KeyReleaseClock(display, window)
    try:
        return clock.press(key)
    finally:
        clock.close()


def x_server_facts(env):
    """The X server's vendor and release, the first screen's size and the
    window manager's name, as results files record them."""
    display = UserDisplay(env)
    try:
        info, screen = display.x.display.info, display.x.screen(0)
    except (KeyError, Xlib.error.DisplayError, Xlib.error.ConnectionClosedError, OSError):
        return {"x_server": "unknown unknown", "screen": "unknown", "window_manager": "none found"}
    try:
        check = display.property(screen.root.id, "_NET_SUPPORTING_WM_CHECK")
        manager = display.text_property(check[0], "_NET_WM_NAME") if check else None
        return {"x_server": f"{info.vendor} {info.release_number}",
                "screen": f"{screen.width_in_pixels}x{screen.height_in_pixels}",
                "window_manager": manager if manager is not None else "none found"}
    finally:
        display.close()
