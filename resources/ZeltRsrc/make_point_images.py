#!/usr/bin/env python3
# Draws the tree icons of a measurement point by the kind of data it holds (16 x 16): a point ring
# with a badge in its lower right corner, three bars for a parameter (ICON_POINT_PARAM), spectral
# lines for a spectrum (ICON_POINT_SPECTRUM), a sine for a waveform (ICON_POINT_WAVE), and for a
# multi-channel point holding waveforms two rings and an orbit (ICON_2CHANEL_POINT_ORBIT).
# Run from this folder: python3 make_point_images.py
import math
import struct
import zlib
from pathlib import Path

GREEN, BLUE, DARK, WHITE, RED = (40, 150, 70, 255), (50, 100, 190, 255), (40, 40, 40, 255), \
    (255, 255, 255, 255), (200, 30, 30, 255)


def png(path, pixels):
    rows = b"".join(b"\0" + b"".join(bytes(pixels[y * 16 + x]) for x in range(16)) for y in range(16))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(data)


def ring(img, cx, cy, r, colour):
    for y in range(16):
        for x in range(16):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if d <= r + 0.5:
                img[y * 16 + x] = DARK if d > r - 0.7 else (colour if d > r - 2.6 else WHITE)


def badge(img):
    for y in range(8, 16):
        for x in range(8, 16):
            img[y * 16 + x] = DARK if x in (8, 15) or y in (8, 15) else WHITE


def put(img, x, y, colour):
    if 0 <= x < 16 and 0 <= y < 16:
        img[y * 16 + x] = colour


def point(kind):
    img = [(0, 0, 0, 0)] * 256
    ring(img, 6.5, 6.5, 6, GREEN)
    badge(img)
    if kind == "param":
        for x, h in ((10, 3), (12, 5), (14, 4)):
            for y in range(14 - h + 1, 15):
                put(img, x, y, RED)
    elif kind == "spectrum":
        for x, h in ((10, 5), (11, 2), (12, 4), (13, 1), (14, 3)):
            for y in range(14 - h + 1, 15):
                put(img, x, y, BLUE)
    else:
        prev = None
        for x in range(9, 15):
            y = round(11.5 - 2.4 * math.sin((x - 9) * math.pi / 2.5))
            for yy in range(min(y, prev if prev is not None else y), max(y, prev if prev is not None else y) + 1):
                put(img, x, yy, BLUE)
            prev = y
    return img


def orbit():
    img = [(0, 0, 0, 0)] * 256
    ring(img, 4.5, 4.5, 4.2, GREEN)
    ring(img, 8.5, 6.5, 4.2, BLUE)
    badge(img)
    for i in range(48):
        t = 2 * math.pi * i / 48
        put(img, round(11.5 + 2.6 * math.cos(t) - 0.3), round(11.5 + 1.7 * math.sin(t + 0.6) - 0.3), RED)
    return img


here = Path(__file__).parent
png(here / "pointparam.png", point("param"))
png(here / "pointspectrum.png", point("spectrum"))
png(here / "pointwave.png", point("wave"))
png(here / "pointorbit.png", orbit())
