#!/usr/bin/env python3
# Draws the pictures of the portable collectors: ICON_DRK210/220/740 (16 x 16, the tree's icons)
# and BITMAP_DRK210/220/740 (64 x 96, the properties page's picture): a hand-held device with a
# display, its keys and, for the DRK-220 and the DRK-740, the transducer cable.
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


BODY = {"210": (40, 90, 160), "220": (30, 120, 90), "740": (150, 60, 40)}


def device(w, h, body, cable):
    def pixel(x, y):
        u, v = x / w, y / h
        if cable and u > 0.78 and 0.05 < v < 0.35 and abs((u - 0.78) * w - (0.35 - v) * h * 0.3) < max(1, w / 16):
            return (40, 40, 40, 255)
        if 0.12 <= u <= 0.78 and 0.05 <= v <= 0.95:
            if 0.2 <= u <= 0.7 and 0.12 <= v <= 0.42:
                return (190, 230, 200, 255)  # display
            if 0.2 <= u <= 0.7 and 0.5 <= v <= 0.88 and (int(u * w) + int(v * h)) % 3 == 0:
                return (230, 230, 230, 255)  # keys
            return body + (255,)
        return (0, 0, 0, 0)
    return pixel


for model, body in BODY.items():
    cable = model != "210"
    png(f"drk{model}.png", 16, 16, device(16, 16, body, cable))
    png(f"drk{model}_picture.png", 64, 96, device(64, 96, body, cable))
