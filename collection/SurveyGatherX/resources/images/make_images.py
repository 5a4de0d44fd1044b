#!/usr/bin/env python3
# Draws the collector controls' images (our own simple artwork) as RGBA PNGs: icons 233 (no
# information: a grey ring), 234-236 (protection states: red, green and amber shields), 237 (the
# comparison dialog: two bars side by side), all 24 x 24, and the real-time control's tool bar
# strip 256 (four 32 x 32 images: connect, disconnect, configuration, clock) and the tool box
# picture 102 (16 x 16, a collector).
# Run from this folder: python3 make_images.py
import math
import struct
import zlib


def png(path, w, h, pixels):
    raw = b''.join(b'\0' + bytes(c for p in pixels[y * w:(y + 1) * w] for c in p) for y in range(h))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def canvas(w, h):
    return [(0, 0, 0, 0)] * (w * h)


def disc(img, w, cx, cy, r, colour, inner=0.0):
    for i in range(len(img)):
        x, y = i % w, i // w
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        if inner <= d <= r:
            img[i] = colour


def rect(img, w, x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            img[y * w + x] = colour


GREY, RED, GREEN, AMBER, BLUE, DARK = (128, 128, 128, 255), (220, 30, 30, 255), (40, 160, 80, 255), \
    (230, 160, 20, 255), (40, 80, 200, 255), (40, 40, 40, 255)

img = canvas(24, 24)
disc(img, 24, 12, 12, 10, GREY, 7)
png('233.png', 24, 24, img)
for name, colour in (('234', RED), ('235', GREEN), ('236', AMBER)):
    img = canvas(24, 24)
    disc(img, 24, 12, 12, 10, colour)
    disc(img, 24, 12, 12, 4, (255, 255, 255, 255))
    png(name + '.png', 24, 24, img)
img = canvas(24, 24)
rect(img, 24, 3, 4, 11, 20, BLUE)
rect(img, 24, 13, 4, 21, 20, GREEN)
png('237.png', 24, 24, img)

strip = canvas(128, 32)
rect(strip, 128, 4, 14, 28, 18, GREEN)                      # connect: a closed line
rect(strip, 128, 32 + 4, 14, 32 + 13, 18, RED)              # disconnect: a broken line
rect(strip, 128, 32 + 19, 14, 32 + 28, 18, RED)
rect(strip, 128, 64 + 5, 6, 64 + 14, 26, BLUE)              # configuration: two columns
rect(strip, 128, 64 + 18, 6, 64 + 27, 26, GREEN)
disc(strip, 128, 96 + 16, 16, 12, DARK, 10)                 # clock: a ring with two hands
rect(strip, 128, 96 + 15, 7, 96 + 17, 17, DARK)
rect(strip, 128, 96 + 15, 15, 96 + 23, 17, DARK)
png('256.png', 128, 32, strip)

box = canvas(16, 16)                                        # tool box picture: a collector
rect(box, 16, 3, 1, 13, 15, DARK)
rect(box, 16, 5, 3, 11, 8, GREEN)
rect(box, 16, 5, 10, 7, 12, GREY)
rect(box, 16, 9, 10, 11, 12, GREY)
png('102.png', 16, 16, box)
