"""The SDL status line read back from a picture, glyph by glyph, against
the built-in font as SDL_gfx itself draws it."""

import functools
import os
import re
import subprocess

SDL_STATUS_PREFIX = "Space: switch | Escape: exit | Mode: SDL | FPS: "
# The whole line; group 1 is the rate.
SDL_STATUS = re.compile("^" + re.escape(SDL_STATUS_PREFIX) + r"(0|[1-9][0-9]*)$")


@functools.cache
def sdl_gfx_glyphs():
    """{8x8 mask: character} as SDL_gfx itself draws its built-in font."""
    listing = subprocess.run([os.environ.get("SDL_GFX_GLYPHS", "sdl_gfx_glyphs")], capture_output=True,
                             text=True, check=True, timeout=30).stdout
    glyphs = {}
    for line in listing.splitlines():
        code, bits = line.split()
        glyphs.setdefault(bits, chr(int(code)))
    return glyphs


def read_sdl_status_line(picture, x=10, y=10, length=90):
    """The text SDL_gfx drew in white at (x, y), read back glyph by glyph;
    '?' where a cell matches no glyph."""
    glyphs = sdl_gfx_glyphs()
    text = []
    for index in range(length):
        left = x + 8 * index
        if left + 8 > picture.width:
            break
        bits = "".join("1" if picture.pixel(left + dx, y + dy) == (255, 255, 255) else "0"
                       for dy in range(8) for dx in range(8))
        text.append(glyphs.get(bits, "?"))
    return "".join(text).rstrip()
