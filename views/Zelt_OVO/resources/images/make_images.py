#!/usr/bin/env python3
# Draws the orbit view's bitmaps (our own simple artwork) as 4-bit BMP strips with the mask colour
# RGB(192, 192, 192) as background: the control's bitmap 102, the tool bar strips (normal 208 and
# 201, hot 209 and 202), the further menu images (210 and 203) and the overflow button (204).
# Run from this folder: python3 make_images.py
import math
import struct

PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
MASK, BLACK, GREY, NAVY, BLUE, TEAL, GREEN, RED = 7, 0, 8, 4, 12, 6, 2, 9


def blank(size):
    return [[MASK] * size for _ in range(size)]


def put(img, x, y, c):
    if 0 <= y < len(img) and 0 <= x < len(img[0]):
        img[y][x] = c


def ellipse(size, colour, squash=0.6, turn=0.5):
    # A tilted orbit: an ellipse drawn point by point.
    img = blank(size)
    r = size / 2 - 2
    for k in range(360):
        a = math.radians(k)
        x, y = r * math.cos(a), r * squash * math.sin(a)
        xr, yr = x * math.cos(turn) - y * math.sin(turn), x * math.sin(turn) + y * math.cos(turn)
        put(img, int(round(size / 2 - 0.5 + xr)), int(round(size / 2 - 0.5 + yr)), colour)
    return img


def wave(size, colour, cycles=1.5):
    img = blank(size)
    for x in range(1, size - 1):
        y = size / 2 - (size / 2 - 3) * math.sin((x - 1) * 2 * math.pi * cycles / (size - 2))
        put(img, x, int(round(y)), colour)
    return img


def cross(size, colour):
    img = blank(size)
    for i in range(2, size - 2):
        put(img, size // 2, i, colour)
        put(img, i, size // 2, colour)
    return img


def bars(size, colour, vertical):
    img = blank(size)
    for i in range(3, size - 3, 3):
        for j in range(2, size - 2):
            put(img, i, j, colour) if vertical else put(img, j, i, colour)
    return img


def box(size, colour):
    img = blank(size)
    for i in range(2, size - 2):
        put(img, i, 2, colour)
        put(img, i, size - 3, colour)
        put(img, 2, i, colour)
        put(img, size - 3, i, colour)
    return img


def arrows(size, colour):
    img = blank(size)
    for k in (0, 4):  # double chevron, then a small down arrow
        for i in range(4):
            put(img, size // 2 - 4 + k + i, 3 + i, colour)
            put(img, size // 2 - 4 + k + i, 10 - i, colour)
    for r in range(3):
        for x in range(size // 2 - 2 + r, size // 2 + 3 - r):
            put(img, x, 13 + r, colour)
    return img


def strip(size, colour):
    # Automatic scale, X scale, Y scale, cursor, labels, view, print, save, then the images of the
    # split commands: X expand, X compress, Y expand, Y compress, Y fit.
    return [ellipse(size, colour), bars(size, colour, True), bars(size, colour, False), cross(size, colour),
            box(size, colour), wave(size, colour), box(size, GREY), wave(size, GREEN),
            bars(size, GREEN, True), bars(size, RED, True), bars(size, GREEN, False), bars(size, RED, False),
            box(size, GREEN)]


def commands(size, colour):
    # X full, expand, compress, precisely; Y full, expand, compress, fit; data, screen and printer
    # view options.
    return [bars(size, colour, True), bars(size, GREEN, True), bars(size, RED, True), box(size, colour),
            bars(size, colour, False), bars(size, GREEN, False), bars(size, RED, False), box(size, GREEN),
            wave(size, colour), ellipse(size, colour), cross(size, colour)]


def write4(name, cells):
    h = len(cells[0])
    w = sum(len(c[0]) for c in cells)
    rows = [[px for c in cells for px in c[y]] for y in range(h)]
    stride = ((w * 4 + 31) // 32) * 4
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for x in range(0, w, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < w else 0
            line.append((hi << 4) | lo)
        line += b'\0' * (stride - len(line))
        data += line
    pal = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    off = 14 + 40 + len(pal)
    hdr = struct.pack('<2sIHHI', b'BM', off + len(data), 0, 0, off)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    with open(name, 'wb') as f:
        f.write(hdr + info + pal + bytes(data))


write4('102.bmp', [ellipse(16, RED)])
write4('208.bmp', strip(16, NAVY))
write4('209.bmp', strip(16, BLUE))
write4('201.bmp', strip(24, NAVY))
write4('202.bmp', strip(24, BLUE))
write4('210.bmp', commands(16, TEAL))
write4('203.bmp', commands(24, TEAL))
write4('204.bmp', [arrows(20, BLACK), arrows(20, NAVY), arrows(20, BLUE), arrows(20, GREY)])
