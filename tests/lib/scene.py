"""What the program must draw: the shipped centre tile in every 32x32 cell
of the 800x600 window, under the status line, and checks of a picture
against it."""

import time

from tbench.xdisplay import WindowGone, poll

WIDTH, HEIGHT, CELL = 800, 600, 32
MAGENTA = (255, 0, 255)
WHITE = (255, 255, 255)
# The shipped sheet's centre tile, by 16x16 quarter: top-left, top-right,
# bottom-left, bottom-right. No tile pixel is white or magenta.
CENTRE_QUARTERS = ((200, 40, 40), (40, 160, 60), (40, 60, 200), (220, 200, 40))
# Rows 10..41 hold the status line (24 px text in SFML, 8 px in SDL).
STATUS_BAND = (0, 42)


def close_to(colour, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def scene_faults(picture, tolerance=8):
    """What differs from the 25x19 grid of the shipped centre tile at 32x32,
    outside the status-line band; an empty list when the scene is right."""
    faults = []
    if (picture.width, picture.height) != (WIDTH, HEIGHT):
        return [f"window is {picture.width}x{picture.height}"]
    for cell_y in range(0, HEIGHT, CELL):
        for cell_x in range(0, WIDTH, CELL):
            # Two points in each quarter: its middle and a point one pixel in
            # from the tile's own corner, which shows the tile is not shifted.
            for quarter, (qx, qy) in enumerate(((0, 0), (16, 0), (0, 16), (16, 16))):
                corner = (1 if qx == 0 else 30, 1 if qy == 0 else 30)
                for dx, dy in ((qx + 8, qy + 8), corner):
                    x, y = cell_x + dx, cell_y + dy
                    if y >= HEIGHT or STATUS_BAND[0] <= y < STATUS_BAND[1]:
                        continue
                    colour = picture.pixel(x, y)
                    if not close_to(colour, CENTRE_QUARTERS[quarter], tolerance):
                        faults.append(f"({x},{y}) is {colour}, not {CENTRE_QUARTERS[quarter]}")
    for y in list(range(0, STATUS_BAND[0])) + list(range(STATUS_BAND[1], HEIGHT)):
        row = picture.band(y, y + 1)
        for x in range(WIDTH):
            if row[3 * x:3 * x + 3] == bytes(MAGENTA):
                faults.append(f"({x},{y}) is uncovered magenta")
                break
    return faults


def white_pixels(picture, top, bottom, left=0, right=WIDTH):
    count = 0
    for y in range(top, bottom):
        for x in range(left, right):
            if close_to(picture.pixel(x, y), WHITE, 24):
                count += 1
    return count


def wait_drawn(display, window, timeout=15):
    """Waits until a frame shows in the window: the program's set-up, the
    window's placement included, is over."""
    def drawn():
        try:
            return close_to(display.capture(window).pixel(8, 40), CENTRE_QUARTERS[0], 8)
        except ValueError:  # cut short by the screen's edge: not in place yet
            return False
    poll(drawn, timeout, 0.05, "a drawn frame")


def drawn_window(display, library, timeout=30, find=None):
    """The library's window once a frame shows in it; find(seconds) finds
    it, display.wait_window unless given. sdl12-compat may replace the first
    window it maps with another: a window that went away before it was drawn
    is looked for again."""
    find = find or (lambda seconds: display.wait_window(library, seconds))
    deadline = time.monotonic() + timeout
    while True:
        window = find(max(1.0, deadline - time.monotonic()))
        try:
            wait_drawn(display, window, max(1.0, deadline - time.monotonic()))
            return window
        except WindowGone:
            if time.monotonic() > deadline:
                raise
