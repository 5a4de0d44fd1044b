#!/usr/bin/env python3
# Draws the control's icons: 202, 203 and 204, red, yellow and green dots (32 x 32) for the
# statuses of the write confirmation list, and 102, the 16 x 16 tool box picture (a collector).
import struct
import zlib
from pathlib import Path


def png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(data)


def dot(rgb):
    def pixel(x, y):
        d = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
        if d > 13:
            return (0, 0, 0, 0)
        if d > 11.5:
            return (64, 64, 64, 255)
        return (*rgb, 255)
    return pixel


def collector(x, y):
    if 3 <= x <= 12 and 1 <= y <= 14:
        if 5 <= x <= 10 and 3 <= y <= 7:
            return (0, 128, 0, 255)
        return (48, 48, 48, 255)
    return (0, 0, 0, 0)


here = Path(__file__).parent
png(here / "202.png", 32, 32, dot((220, 0, 0)))
png(here / "203.png", 32, 32, dot((240, 200, 0)))
png(here / "204.png", 32, 32, dot((0, 170, 0)))
png(here / "102.png", 16, 16, collector)
