#!/usr/bin/env python3
"""Writes glitch_mask.png, the painted matte of the example script's B_MultiSample node.

A 960 x 540 RGBA image (the example pair's format) that is white and opaque over three "glitches" and
black and transparent elsewhere: a disc across the left edge of the near disc, a band across the left
edge of the mid plane, and a disc in the background. Coordinates are the host's (y up); PNG rows are
written top-down. Only the standard library is used.
"""
import os
import struct
import zlib

WIDTH, HEIGHT = 960, 540
DISCS = [(498, 227, 30), (120, 450, 20)]  # centre x, centre y, radius
BANDS = [(220, 300, 270, 340)]  # x, y, r, t (r and t exclusive)


def painted(x, y):
    cx, cy = x + 0.5, y + 0.5
    if any((cx - dx) ** 2 + (cy - dy) ** 2 <= r * r for dx, dy, r in DISCS):
        return True
    return any(bx <= x < br and by <= y < bt for bx, by, br, bt in BANDS)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = bytearray()
for y in reversed(range(HEIGHT)):
    rows.append(0)  # no filter
    for x in range(WIDTH):
        rows += b"\xff\xff\xff\xff" if painted(x, y) else b"\x00\x00\x00\x00"
png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
png += chunk(b"IEND", b"")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "glitch_mask.png"), "wb") as f:
    f.write(png)
