#!/usr/bin/env python3
# Draws the viewer's pictures (our own simple artwork) as PNG files: the three 16 x 16 status
# icons of the file list (read, faulty tag data, unreadable) and the 16 x 15 tool-box bitmap.
# Run from this folder: python3 make_images.py
import struct
import zlib


def png(name, pixels):
    h, w = len(pixels), len(pixels[0])
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(name, 'wb') as f:
        f.write(data)


CLEAR = (0, 0, 0, 0)


def disc(colour, mark):
    img = [[CLEAR] * 16 for _ in range(16)]
    for y in range(16):
        for x in range(16):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            if d <= 49:
                img[y][x] = (0, 0, 0, 255) if d > 36 else colour
    for x, y in mark:
        img[y][x] = (255, 255, 255, 255)
    return img


tick = [(4, 8), (5, 9), (6, 10), (7, 9), (8, 8), (9, 7), (10, 6), (11, 5), (5, 8), (6, 9), (7, 8), (8, 7), (9, 6),
        (10, 5)]
bang = [(7, y) for y in range(3, 10)] + [(8, y) for y in range(3, 10)] + [(7, 11), (8, 11), (7, 12), (8, 12)]
cross = [(4 + i, 4 + i) for i in range(8)] + [(11 - i, 4 + i) for i in range(8)] + \
        [(5 + i, 4 + i) for i in range(7)] + [(10 - i, 4 + i) for i in range(7)]
png('206.png', disc((0, 160, 0, 255), tick))
png('207.png', disc((230, 170, 0, 255), bang))
png('208.png', disc((200, 0, 0, 255), cross))

# The tool-box picture: a list of three rows on the left, a falling curve on the right.
box = [[(192, 192, 192, 255)] * 16 for _ in range(15)]
for y in range(1, 14):
    for x in range(1, 6):
        box[y][x] = (255, 255, 255, 255)
for y in (3, 7, 11):
    box[y][2] = (0, 128, 0, 255)
    box[y][3] = box[y][4] = (0, 0, 0, 255)
for y in range(1, 14):
    for x in range(7, 15):
        box[y][x] = (255, 255, 255, 255)
for x in range(7, 15):
    y = 2 + (x - 7) * (x - 7) * 11 // 49
    box[y][x] = (0, 0, 160, 255)
png('102.png', box)
