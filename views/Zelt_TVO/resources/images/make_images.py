#!/usr/bin/env python3
# Draws the amplitude-phase view's image strips (our own simple artwork) as 24-bit BMP files on
# the transparent light grey RGB(192, 192, 192): the tool bar sets (225, 226 small; 214, 228
# large), the menu images (211 small, 216 large), the fixed set 213, and the lists 206 and 221.
# Run from this folder: python3 make_images.py
import math
import struct

MASK = (192, 192, 192)
COLOURS = [(0, 0, 128), (0, 128, 0), (128, 0, 0), (0, 128, 128), (128, 0, 128), (0, 0, 0)]


def glyph(width, height, index):
    img = [[MASK] * width for _ in range(height)]
    colour = COLOURS[index % len(COLOURS)]

    def put(x, y):
        if 0 <= x < width and 0 <= y < height:
            img[y][x] = colour

    kind = index % 5
    if kind == 0:  # a resonance curve (Bode)
        for x in range(1, width - 1):
            t = (x - width / 2) / (width / 6)
            put(x, int(round(height - 3 - (height - 6) / (1 + t * t))))
    elif kind == 1:  # a spiral (Nyquist)
        r0 = min(width, height) / 2 - 2
        for k in range(720):
            a = math.radians(k)
            r = r0 * (1 - k / 900)
            put(int(round(width / 2 + r * math.cos(a))), int(round(height / 2 + r * math.sin(a))))
    elif kind == 2:  # a cursor line with a mark
        for y in range(1, height - 1):
            put(width // 2, y)
        for d in range(-2, 3):
            put(width // 2 + d, height // 2)
    elif kind == 3:  # bars
        for x in range(2, width - 2, 3):
            for y in range(height - 2 - (x * 7 + index) % (height - 4), height - 2):
                put(x, y)
    else:  # a frame
        for x in range(2, width - 2):
            put(x, 2)
            put(x, height - 3)
        for y in range(2, height - 2):
            put(2, y)
            put(width - 3, y)
    # A dot per index so that every image differs.
    put(1 + index % max(1, width - 2), 1)
    return img


def write_bmp(name, width, height, count):
    total = width * count
    rows = []
    for y in range(height):
        row = b''
        for i in range(count):
            g = glyph(width, height, i)
            row += b''.join(bytes((b, gg, r)) for (r, gg, b) in g[y])
        row += b'\0' * ((4 - len(row) % 4) % 4)
        rows.append(row)
    pixels = b''.join(reversed(rows))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, total, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(name, 'wb') as f:
        f.write(header + info + pixels)


for number, width, height, count in [(206, 38, 16, 4), (225, 16, 16, 13), (226, 16, 16, 13), (214, 24, 24, 13),
                                     (228, 24, 24, 13), (211, 16, 16, 12), (216, 24, 24, 12), (213, 20, 20, 4),
                                     (221, 16, 16, 4)]:
    write_bmp('%d.bmp' % number, width, height, count)
