#!/usr/bin/env python3
# Draws the image strips of the signal view (our own simple artwork) as BMP files: 4-bit strips
# with the mask colour RGB(192, 192, 192) as background, and the 24-bit overflow strip.
# Run from this folder: python3 make_images.py
import struct

PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
MASK, BLACK, GREY, BLUE, RED, GREEN, NAVY, WHITE, TEAL = 7, 0, 8, 12, 9, 2, 4, 15, 6

FONT = {  # 3 x 5 glyphs, rows top to bottom
    'A': ['010', '101', '111', '101', '101'], 'C': ['011', '100', '100', '100', '011'],
    'D': ['110', '101', '101', '101', '110'], 'E': ['111', '100', '110', '100', '111'],
    'L': ['100', '100', '100', '100', '111'], 'P': ['110', '101', '110', '100', '100'],
    'S': ['011', '100', '010', '001', '110'], 'V': ['101', '101', '101', '101', '010'],
    'W': ['101', '101', '101', '111', '101'], 'X': ['101', '101', '010', '101', '101'],
    'Y': ['101', '101', '010', '010', '010'], '+': ['000', '010', '111', '010', '000'],
    '-': ['000', '000', '111', '000', '000'], '=': ['000', '111', '000', '111', '000'],
    'F': ['111', '100', '110', '100', '100'], 'O': ['010', '101', '101', '101', '010'],
    '?': ['110', '001', '010', '000', '010'], 'R': ['110', '101', '110', '101', '101'],
}


def blank(w, h, c=MASK):
    return [[c] * w for _ in range(h)]


def text(img, x0, s, colour, scale):
    h = len(img)
    y0 = (h - 5 * scale) // 2
    for ch in s:
        for r, row in enumerate(FONT[ch]):
            for c, bit in enumerate(row):
                if bit == '1':
                    for dy in range(scale):
                        for dx in range(scale):
                            img[y0 + r * scale + dy][x0 + c * scale + dx] = colour
        x0 += 4 * scale


def framed(size, label, colour):
    img = blank(size, size)
    for i in range(1, size - 1):
        img[1][i] = img[size - 2][i] = img[i][1] = img[i][size - 2] = colour
    scale = 2 if size >= 24 and len(label) == 1 else 1
    width = len(label) * 4 * scale - scale
    text(img, (size - width) // 2, label, colour, scale)
    return img


def arrow(size, down, colour):
    img = blank(size, size)
    for r in range(5):
        y = (size // 2 - 2) + (r if down else 4 - r)
        for x in range(size // 2 - 4 + r, size // 2 + 5 - r):
            img[y][x] = colour
    return img


def kind(size, wave):
    img = blank(size, size)
    if wave:
        import math
        for x in range(2, size - 2):
            y = int(round(size / 2 - (size / 2 - 3) * math.sin((x - 2) * 2 * math.pi / (size - 4))))
            img[y][x] = BLUE
    else:
        for i, hgt in enumerate([3, 9, 5, 11, 4, 7]):
            x = 2 + i * 2
            for y in range(size - 2 - hgt, size - 2):
                img[y][x] = RED
    return img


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


def write24(name, cells):
    h = len(cells[0])
    w = sum(len(c[0]) for c in cells)
    rows = [[px for c in cells for px in c[y]] for y in range(h)]
    stride = ((w * 24 + 31) // 32) * 4
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for (r, g, b) in row:
            line += bytes((b, g, r))
        line += b'\0' * (stride - len(line))
        data += line
    off = 14 + 40
    hdr = struct.pack('<2sIHHI', b'BM', off + len(data), 0, 0, off)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(name, 'wb') as f:
        f.write(hdr + info + bytes(data))


TOOL = ['W', 'S', 'E', 'C', 'D', 'V', 'A', 'A', 'X', 'Y', '+', 'L', 'V', 'P', 'S', 'X+', 'X-', 'Y+', 'Y-', 'Y=']
MENU = ['X', 'X+', 'X-', '?', 'Y', 'Y+', 'Y-', 'Y=', 'D', 'S', 'P']

write4('206.bmp', [kind(16, False), kind(16, True), arrow(16, True, BLACK), arrow(16, False, BLACK),
                   arrow(16, True, GREY), arrow(16, False, GREY)])
write4('225.bmp', [framed(16, t, NAVY) for t in TOOL])
write4('226.bmp', [framed(16, t, BLUE) for t in TOOL])
write4('214.bmp', [framed(24, t, NAVY) for t in TOOL])
write4('228.bmp', [framed(24, t, BLUE) for t in TOOL])
write4('211.bmp', [framed(16, t, TEAL) for t in MENU])
write4('216.bmp', [framed(24, t, TEAL) for t in MENU])


def overflow(colour, back):
    img = [[back] * 20 for _ in range(20)]
    for k in (0, 4):  # double chevron
        for i in range(4):
            img[3 + i][6 + k + i] = img[10 - i][6 + k + i] = colour
    for r in range(3):  # small down arrow
        for x in range(8 + r, 13 - r):
            img[13 + r][x] = colour
    return img


FACE = (240, 240, 240)
write24('213.bmp', [overflow((0, 0, 0), FACE), overflow((0, 0, 0), (200, 200, 200)),
                    overflow((0, 0, 128), FACE), overflow((128, 128, 128), FACE)])
