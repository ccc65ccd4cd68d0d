"""Where the windows open: both centred, frame included, on the primary
monitor (else the first), on the screens and monitor layouts people have,
with either SDL 1.2 implementation."""

import os
import re
import tempfile
import unittest

from scene import drawn_window, wait_drawn
from screen import frame_extents, frame_geometry, randr_monitors
from tilebench_test import SDL12_COMPAT, loaded_sdl
from tbench.xdisplay import Tilebench, VirtualDisplay

# name, screen size, RandR monitors (name, width, height, x, y, primary);
# without monitors the whole screen is the one monitor.
LAYOUTS = (
    ("laptop", (1366, 768), ()),
    ("full HD", (1920, 1080), ()),
    ("QHD", (2560, 1440), ()),
    ("4K", (3840, 2160), ()),
    ("two full HD side by side, the right one primary", (3840, 1080),
     (("left", 1920, 1080, 0, 0, False), ("right", 1920, 1080, 1920, 0, True))),
    ("laptop low on the left of a QHD, the laptop primary", (3926, 1440),
     (("qhd", 2560, 1440, 1366, 0, False), ("laptop", 1366, 768, 0, 672, True))),
    ("two full HD stacked, none primary", (1920, 2160),
     (("top", 1920, 1080, 0, 0, False), ("bottom", 1920, 1080, 0, 1080, False))),
    ("primary too small for the window", (2720, 1080),
     (("small", 800, 600, 0, 0, True), ("big", 1920, 1080, 800, 0, False))),
)


def inside(rectangle, monitor):
    x, y, width, height = rectangle
    mx, my, m_width, m_height = monitor[:4]
    return mx <= x and my <= y and x + width <= mx + m_width and y + height <= my + m_height


def placed_on(rectangle, monitor):
    """Centred on the monitor to the pixel, or, when it cannot fit there,
    with its top-left corner on the monitor's."""
    x, y, width, height = rectangle
    mx, my, m_width, m_height = monitor[:4]
    if width > m_width or height > m_height:
        return (x, y) == (mx, my)
    return (inside(rectangle, monitor) and abs((x - mx) - (mx + m_width - x - width)) <= 1
            and abs((y - my) - (my + m_height - y - height)) <= 1)


def wait_frame(display, window, condition, what):
    """The window's frame rectangle once condition holds for it: the window
    manager carries out a move some time after the program asks for it,
    which the window's ConfigureNotify announces."""
    last = []

    def settled():
        display.watch(window)
        last[:] = [frame_geometry(display, window)]
        return last[0] if condition(last[0]) else None
    try:
        return display.wait_until(settled, 10, what)
    except TimeoutError:
        raise AssertionError(f"never {what}: frame at {last[0]}") from None


class Placement(unittest.TestCase):
    def test_windows_open_wholly_on_one_monitor(self):
        for name, (width, height), monitors in LAYOUTS:
            with self.subTest(layout=name):
                display = VirtualDisplay(width, height, monitors)
                self.addCleanup(display.close)
                listed = randr_monitors(display)
                expected = [(x, y, w, h, primary) for _, w, h, x, y, primary in monitors] or \
                    [(0, 0, width, height, False)]
                self.assertCountEqual(listed, expected)
                target = next((m for m in expected if m[4]), expected[0])
                self.check_layout(display, name, listed, target)

    def check_layout(self, display, name, monitors, target):
        program = Tilebench(display.env)
        self.addCleanup(program.close)
        program.wait_line("started")

        # The program waits for the window manager to move the window
        # before it draws: once a frame shows, the window is in place.
        window = display.wait_window("SFML")
        try:
            wait_drawn(display, window)
        except TimeoutError:
            self.fail(f"no whole frame seen; SFML frame at {frame_geometry(display, window)}, monitor {target}")
        frame = frame_geometry(display, window)
        self.assertTrue(placed_on(frame, target), f"SFML frame at {frame}, monitor {target}")
        print(f"{name}: SFML frame {frame}, extents {frame_extents(display, window)}, monitor {target[:4]}")

        display.focus(window)
        display.key("space")
        # sdl12-compat may replace the first window it maps: the drawn one counts.
        window = drawn_window(display, "SDL")
        if SDL12_COMPAT:
            self.assertEqual(loaded_sdl(program.pid), os.path.realpath(SDL12_COMPAT))
        frame = wait_frame(display, window, lambda r: placed_on(r, target), f"placed on {target}")
        print(f"{name}: SDL frame {frame}, extents {frame_extents(display, window)}")

        display.focus(window)
        display.key("Escape")
        self.assertEqual(program.wait_exit(30), 0, program.stderr)
        self.assertEqual(program.stdout, ["started", "stopped"])


# The program's wait for the window manager to move a window polls the
# display connection with a time limit of at least 1 ms; such a poll that
# runs out is the wait reaching its limit (SFML 3 and SDL 3 also poll the
# connection without waiting, with a limit of 0).
WAIT_RAN_OUT = re.compile(r"poll\(\[\{fd=\d+, events=POLLIN\}\], 1, [1-9]\d*\) += 0 \(Timeout\)")


class ClientPlacingManager(unittest.TestCase):
    """fvwm puts the window itself, not its frame, at the point a program
    moves it to: the window still lands wholly on the monitor, and the wait
    for the move ends when fvwm has moved it, never at the wait's limit."""

    def test_windows_on_the_monitor_without_waiting_out_the_limit(self):
        display = VirtualDisplay(1920, 1080, window_manager="fvwm")
        self.addCleanup(display.close)
        monitor = randr_monitors(display)[0]
        trace = os.path.join(tempfile.mkdtemp(prefix="tilebench-fvwm-"), "polls")
        # The main thread alone, where the windows are placed.
        program = Tilebench(display.env, wrapper=["strace", "-qq", "-e", "trace=poll", "-o", trace])
        self.addCleanup(program.close)
        program.wait_line("started")
        placed = []
        for library, key in (("SFML", "space"), ("SDL", "space"), ("SFML", "Escape")):
            window = drawn_window(display, library)
            frame = frame_geometry(display, window)
            placed.append((library, frame))
            self.assertTrue(inside(frame, monitor), f"{library} frame at {frame}, monitor {monitor}")
            display.focus(window)
            display.key(key)
        self.assertEqual(program.wait_exit(30), 0, program.stderr)
        self.assertEqual(program.stdout, ["started", "stopped"])
        print(f"under fvwm: {placed}")
        with open(trace) as polls:
            ran_out = [line.strip() for line in polls if WAIT_RAN_OUT.search(line)]
        self.assertEqual(ran_out, [], "the wait for the window manager ran to its limit")


if __name__ == "__main__":
    unittest.main()
