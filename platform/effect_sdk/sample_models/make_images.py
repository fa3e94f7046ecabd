#!/usr/bin/env python3
"""Writes the PNG images of the sample model folder: two lookup tables and a sticker.

Run from any directory; the images are written next to this script. Only the standard library
is used (zlib for the PNG stream).
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a), rows from the top."""
    rows = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            line.extend(pixel(x, y))
        # Filter type "sub": each byte less the same channel of the pixel to its left, which
        # turns the smooth ramps of the lookup tables into runs that compress well.
        rows.append(1)
        rows.extend((line[i] - (line[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(line)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


def lut(transform):
    """512 x 512: blue picks one of 8 x 8 tiles, red runs along x and green along y in a tile."""
    def pixel(x, y):
        r, g = x % 64, y % 64
        b = (y // 64) * 8 + x // 64
        out = transform(r / 63.0, g / 63.0, b / 63.0)
        return tuple(max(0, min(255, round(c * 255))) for c in out) + (255,)
    return pixel


def warm(r, g, b):
    return (r * 1.08 + 0.04, g * 1.02, b * 0.82)


def badge(x, y):
    """A yellow disc on a transparent square."""
    dx, dy = x - 31.5, y - 31.5
    return (255, 210, 0, 255) if dx * dx + dy * dy <= 30 * 30 else (0, 0, 0, 0)


write_png(os.path.join(HERE, "filters/identity/lut.png"), 512, 512, lut(lambda r, g, b: (r, g, b)))
write_png(os.path.join(HERE, "filters/warm/lut.png"), 512, 512, lut(warm))
write_png(os.path.join(HERE, "stickers/badge/badge.png"), 64, 64, badge)
