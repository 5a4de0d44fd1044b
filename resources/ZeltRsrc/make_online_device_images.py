#!/usr/bin/env python3
# Draws the pictures of the online monitors on their property page (105 x 78): BITMAP_410 and
# BITMAP_411, a rack monitor with a display and one channel lamp per vibration channel (6 and 16),
# and BITMAP_STATDEV, the machine shop's monitoring cabinet with its rows of modules.
import struct
import zlib
from pathlib import Path

W, H = 105, 78


def png(path, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(W)) for y in range(H))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(data)


def monitor(channels, body):
    per_row = 8
    lamp_rows = (channels + per_row - 1) // per_row

    def pixel(x, y):
        if not (4 <= x <= 100 and 10 <= y <= 68):
            return (0, 0, 0, 0)
        if x in (4, 100) or y in (10, 68):
            return (40, 40, 40, 255)  # outline
        if 8 <= x <= 12 and 14 <= y <= 64 and y % 10 < 2:
            return (200, 200, 200, 255)  # rack screws
        if 18 <= x <= 56 and 16 <= y <= 36:
            return (30, 60, 40, 255) if x in (18, 56) or y in (16, 36) else (150, 220, 170, 255)  # display
        for r in range(lamp_rows):
            for c in range(per_row):
                n = r * per_row + c
                if n >= channels:
                    continue
                cx, cy = 22 + c * 9, 46 + r * 10
                if (x - cx) ** 2 + (y - cy) ** 2 <= 6:
                    return (60, 200, 80, 255) if n % 5 else (230, 170, 30, 255)  # channel lamps
        if 64 <= x <= 94 and 18 <= y <= 30 and (x + y) % 4 == 0:
            return (90, 90, 90, 255)  # vents
        if 70 <= x <= 90 and 52 <= y <= 60:
            return (230, 230, 230, 255)  # connector block
        return body + (255,)
    return pixel


def cabinet(x, y):
    if not (30 <= x <= 74 and 2 <= y <= 75):
        return (0, 0, 0, 0)
    if x in (30, 74) or y in (2, 75):
        return (40, 40, 40, 255)
    if 34 <= x <= 70 and 6 <= y <= 71:
        row = (y - 6) // 13
        inner = (y - 6) % 13
        if inner == 0:
            return (70, 70, 80, 255)  # module rails
        if 38 <= x <= 42 and 4 <= inner <= 7:
            return (60, 200, 80, 255) if row % 2 == 0 else (230, 170, 30, 255)  # module lamps
        if 48 <= x <= 66 and 3 <= inner <= 9 and x % 3 == 0:
            return (120, 120, 130, 255)  # module slots
        return (175, 180, 190, 255)
    return (110, 115, 125, 255)


png("drk410_picture.png", monitor(6, (80, 110, 160)))
png("drk411_picture.png", monitor(16, (60, 90, 140)))
png("statdev_picture.png", cabinet)
