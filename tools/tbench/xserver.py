"""Private X servers: Xvfb on a free display number, and the window managers
a display can have."""

import os
import subprocess

# As started: openbox puts a window's frame at the point a program asks
# for, fvwm the window itself.
WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "fvwm": ["fvwm", "-f", "/dev/null"],
}


def start_xvfb(width, height, reset=False, authority=None):
    """Xvfb on a free display number, and the environment that reaches it.
    With reset, the server resets when its last client leaves, as it does by
    default; otherwise it never does. With an authority file, it accepts
    only clients showing a cookie of that file."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), *(("-auth", authority) if authority else ()),
         "-screen", "0", f"{width}x{height}x24", *(() if reset else ("-noreset",)), "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        server.kill()
        server.wait(10)
        raise RuntimeError("Xvfb did not start")
    env = dict(os.environ, DISPLAY=f":{number}")
    env.pop("XAUTHORITY", None)
    return server, env


def start_window_manager(name, env):
    return subprocess.Popen(WINDOW_MANAGERS[name], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def set_monitors(env, monitors):
    """Splits the screen into RandR monitors: (name, width, height, x, y,
    primary) each. Through xrandr: python-xlib 0.33's set_monitor cannot
    pack its monitor (rq.Object hands the request a bare byte string)."""
    for index, (name, width, height, x, y, primary) in enumerate(monitors):
        # The first takes over Xvfb's one output ("screen"), which would
        # otherwise stay a monitor covering the whole screen.
        subprocess.run(["xrandr", "--setmonitor", ("*" if primary else "") + name,
                        f"{width}/{width // 4}x{height}/{height // 4}+{x}+{y}", "screen" if index == 0 else "none"],
                       env=env, check=True, capture_output=True, timeout=20)
