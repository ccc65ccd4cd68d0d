"""Where windows are on the screen and what is around them: RandR monitors,
the window manager's frame, its close button, the program's windows where
no window manager lists them; keys sent to one window; pictures saved."""

import subprocess

import Xlib.error
from Xlib import X
from Xlib.ext import xtest
from Xlib.protocol import event

from tbench.xdisplay import SFML_TITLE, Picture, keycode


def randr_monitors(display):
    """(x, y, width, height, primary) of each RandR monitor, as xrandr
    --listmonitors lists them."""
    return [(m.x, m.y, m.width_in_pixels, m.height_in_pixels, bool(m.primary))
            for m in display.root.xrandr_get_monitors(is_active=False).monitors]


def frame_extents(display, window):
    """(left, right, top, bottom) that the window manager's frame adds."""
    extents = display.property(window, "_NET_FRAME_EXTENTS")
    if extents is None:
        raise RuntimeError(f"no _NET_FRAME_EXTENTS on window {window:#x}")
    return tuple(extents)


def frame_geometry(display, window):
    """(x, y, width, height) of the window with the frame around it."""
    x, y, width, height = display.geometry(window)
    left, right, top, bottom = frame_extents(display, window)
    return x - left, y - top, width + left + right, height + top + bottom


def click_close_button(display, window):
    """Clicks the close button that openbox draws in the title bar: the
    pointer moved there, then button 1 pressed and released, through XTest."""
    x, y, width, _ = display.geometry(window)
    left, right, top, _ = frame_extents(display, window)
    xtest.fake_input(display.x, X.MotionNotify, x=x + width + right - 10, y=y - top // 2)
    xtest.fake_input(display.x, X.ButtonPress, 1)
    xtest.fake_input(display.x, X.ButtonRelease, 1)
    display.x.sync()


def all_windows(display):
    windows, index = [display.root], 0
    while index < len(windows):
        try:
            windows += windows[index].query_tree().children
        except Xlib.error.XError:
            pass
        index += 1
    return windows[1:]


def program_window(display, library, seen=()):
    """The program's one visible window of that library, found where there
    is no window manager's client list to read: SFML's by its title, SDL's
    as the program's other window, not among the windows seen before; None
    while there is not exactly one. Every window looked at is watched, so
    that a wait on the display wakes when one changes."""
    chosen = []
    for window in all_windows(display):
        display.watch(window.id)
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            classes = display.text_property(window.id, "WM_CLASS", Xlib.error.XError) or ""
            titled = display.text_property(window.id, "WM_NAME", Xlib.error.XError) == SFML_TITLE
        except Xlib.error.XError:
            continue
        if display.program_class in classes.split("\0") and titled == (library == "SFML") and window.id not in seen:
            chosen.append(window.id)
    return chosen[0] if len(chosen) == 1 else None


def send_key(display, window, key, kinds=(X.KeyPress, X.KeyRelease)):
    """Sends the key's events to the window itself (SendEvent, marked as
    sent), whichever window has the keyboard; as xdotool key --window sends
    them to a window without the focus, to the clients that ask for key
    presses there or on a window above."""
    target = display.window(window)
    for kind in kinds:
        sent = (event.KeyPress if kind == X.KeyPress else event.KeyRelease)(
            time=X.CurrentTime, root=display.root, window=target, same_screen=1, child=X.NONE, root_x=1, root_y=1,
            event_x=1, event_y=1, state=0, detail=keycode(display.x, key))
        target.send_event(sent, event_mask=X.KeyPressMask, propagate=True)
    display.x.sync()


def read_png(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                          timeout=30).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                         timeout=30).stdout
    return Picture(int(size[0]), int(size[1]), raw)
