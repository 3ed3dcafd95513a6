#!/usr/bin/env python3
"""Writes glitch_mask.png, the painted matte of the example script's B_MultiSample node.

A 960 x 540 RGBA image (the example pair's format), opaque over three "glitches" and black and transparent
elsewhere: a disc across the left edge of the near disc, a band across the left edge of the mid plane, and a
disc in the background. Alpha marks the glitches (the areas the script damages and then fills again); the
colour is white only over the left third of each glitch, the seed from which the script spreads the wrong
disparity over the whole glitch, and black over the rest. Coordinates are the host's (y up); PNG rows are
written top-down. Only the standard library is used.
"""
import os
import struct
import zlib

WIDTH, HEIGHT = 960, 540
DISCS = [(498, 227, 30), (120, 450, 20)]  # centre x, centre y, radius
BANDS = [(220, 300, 270, 340)]  # x, y, r, t (r and t exclusive)


def pixel(x, y):
    """The RGBA bytes of pixel (x, y): transparent, an opaque glitch, or an opaque glitch seed."""
    cx, cy = x + 0.5, y + 0.5
    for dx, dy, r in DISCS:
        if (cx - dx) ** 2 + (cy - dy) ** 2 <= r * r:
            return b"\xff\xff\xff\xff" if cx < dx - r / 3 else b"\x00\x00\x00\xff"
    for bx, by, br, bt in BANDS:
        if bx <= x < br and by <= y < bt:
            return b"\xff\xff\xff\xff" if x < bx + (br - bx) / 3 else b"\x00\x00\x00\xff"
    return b"\x00\x00\x00\x00"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = bytearray()
for y in reversed(range(HEIGHT)):
    rows.append(0)  # no filter
    for x in range(WIDTH):
        rows += pixel(x, y)
png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
png += chunk(b"IEND", b"")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "glitch_mask.png"), "wb") as f:
    f.write(png)
