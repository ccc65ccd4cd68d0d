"""Tile sheets made by the tests."""

import struct


def bmp(width, height, bits=24, pixels=None, offset=None, colours_used=0, palette=b"", compression=0):
    """A Windows BMP (BITMAPINFOHEADER) with the given fields; the pixel rows
    a well-formed one would have unless pixels is given."""
    if pixels is None:
        stride = (abs(width) * bits + 31) // 32 * 4
        pixels = bytes((i * 37) & 0xFF for i in range(stride)) * abs(height)
    offset = 14 + 40 + len(palette) if offset is None else offset
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835,
                       colours_used, 0)
    size = 14 + len(info) + len(palette) + len(pixels)
    return struct.pack("<2sIHHI", b"BM", size, 0, 0, offset) + info + palette + pixels
