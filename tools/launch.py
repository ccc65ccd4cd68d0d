#!/usr/bin/env python3
"""Starts tilebench in the assets folder on your display. Without a display
it shows what the benchmark does on a virtual one instead: a few seconds of
SFML, Space, a few seconds of SDL, Escape, and a picture of each window."""

import argparse
import os
import sys
import time

from tbench.xdisplay import Tilebench, VirtualDisplay, assets_folder, display_is_reachable, poll, program_path


def run_on_virtual_display(out_dir, seconds):
    os.makedirs(out_dir, exist_ok=True)
    print(f"no display: running tilebench on a virtual one for about {2 * seconds:g} s", flush=True)
    display = VirtualDisplay()
    program = None
    try:
        program = Tilebench(display.env, workdir=assets_folder())
        program.wait_line("started")
        pictures = []
        for library, key in (("SFML", "space"), ("SDL", "Escape")):
            def find(seconds_left, library=library):
                return display.wait_window(library, seconds_left)
            display.focus_found(find)
            time.sleep(seconds)  # let it run and show a measured rate
            # sdl12-compat may replace its first window even after it had the
            # focus: the picture and the key are the one there now.
            window = display.focus_found(find)
            # A first frame can come late (GL shaders compiled on a first
            # run): the picture waits for one, whatever the seconds asked.
            poll(lambda: not display.capture(window).one_colour(), 60, 0.1, f"a frame in the {library} window")
            picture = os.path.join(out_dir, f"{library.lower()}.png")
            display.save_png(window, picture)
            pictures.append(picture)
            display.key(key)
        status = program.wait_exit(30)
        print("tilebench said:")
        for line in program.stdout:
            print(f"  {line}")
        print(f"exit status {status}")
        for picture in pictures:
            print(f"picture: {os.path.abspath(picture)}")
        return status
    finally:
        if program is not None:
            program.close()
        display.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(assets_folder()), "out"),
                        help="where the pictures go without a display (default: out/)")
    parser.add_argument("--seconds", type=float, default=3.0, help="time shown per library without a display")
    args = parser.parse_args()
    if display_is_reachable():
        os.chdir(assets_folder())
        os.execv(program_path(), [program_path()])
    return run_on_virtual_display(args.out, args.seconds)


if __name__ == "__main__":
    sys.exit(main())
