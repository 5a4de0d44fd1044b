#!/usr/bin/env python3
# Draws the tree and page icons of the container's nodes, storages, processors and categories as
# 16 x 16 RGBA PNGs (our own simple pictograms): folders for the roots, a database for the plants
# root and archives, buildings for divisions and stations, devices and monitors, charts for trends
# and parameters, and so on. Run from this folder: python3 make_node_images.py
import math
import struct
import zlib
from pathlib import Path

N = 16
CLEAR = (0, 0, 0, 0)
DARK, GREY, LIGHT, WHITE = (40, 40, 40, 255), (120, 120, 120, 255), (200, 200, 200, 255), (255, 255, 255, 255)
YELLOW, ORANGE, RED = (240, 200, 60, 255), (230, 140, 30, 255), (200, 30, 30, 255)
GREEN, BLUE, NAVY, TEAL, PURPLE = (40, 150, 70, 255), (50, 100, 190, 255), (30, 50, 110, 255), \
    (30, 140, 150, 255), (130, 70, 160, 255)


def png(path, img):
    rows = b"".join(b"\0" + b"".join(bytes(img[y * N + x]) for x in range(N)) for y in range(N))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(data)


class Pic:
    def __init__(self):
        self.p = [CLEAR] * (N * N)

    def put(self, x, y, c):
        if 0 <= x < N and 0 <= y < N:
            self.p[y * N + x] = c

    def rect(self, x0, y0, x1, y1, fill, edge=DARK):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, edge if edge and (x in (x0, x1) or y in (y0, y1)) else fill)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.put(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def poly(self, pts, c):
        for a, b in zip(pts, pts[1:]):
            self.line(*a, *b, c)

    def disc(self, cx, cy, r, fill, edge=DARK):
        for y in range(N):
            for x in range(N):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r:
                    self.put(x, y, edge if edge and d > r - 1 else fill)

    def triangle(self, fill):
        for y in range(2, 15):
            half = (y - 2) * 7 / 12
            for x in range(N):
                if abs(x + 0.5 - 8) <= half + 0.5:
                    self.put(x, y, DARK if abs(x + 0.5 - 8) > half - 0.5 or y == 14 else fill)


def folder(badge=None):
    p = Pic()
    p.rect(1, 3, 6, 5, YELLOW)
    p.rect(1, 5, 14, 13, YELLOW)
    if badge:
        badge(p)
    return p


def database(colour=BLUE):
    p = Pic()
    p.rect(3, 3, 12, 13, colour)
    for y in (3, 7, 10):
        p.line(4, y, 11, y, LIGHT)
    p.line(3, 13, 12, 13, DARK)
    return p


def building(roof, wall):
    p = Pic()
    p.rect(2, 6, 13, 14, wall)
    p.poly([(1, 6), (8, 1), (14, 6)], roof)
    for x in (4, 7, 10):
        p.rect(x, 9, x + 1, 10, WHITE, None)
    return p


def box_device(body, led):
    p = Pic()
    p.rect(1, 4, 14, 12, body)
    p.rect(3, 6, 9, 10, (190, 230, 200, 255))
    p.disc(12, 8, 1.6, led, None)
    return p


def chart(c, points):
    p = Pic()
    p.rect(1, 1, 14, 14, WHITE)
    p.poly(points, c)
    return p


def bars(colours, heights, frame=True):
    p = Pic()
    if frame:
        p.rect(1, 1, 14, 14, WHITE)
    for i, (c, h) in enumerate(zip(colours, heights)):
        x = 3 + i * 3
        p.rect(x, 13 - h, x + 1, 13, c, None)
    return p


def sensor():
    p = Pic()
    p.rect(5, 2, 10, 10, GREY)
    p.rect(6, 11, 9, 12, DARK, None)
    p.line(8, 12, 12, 15, DARK)
    return p


def gear():
    p = Pic()
    for i in range(8):
        t = i * math.pi / 4
        p.rect(round(7.5 + 5.5 * math.cos(t)) - 1, round(7.5 + 5.5 * math.sin(t)) - 1,
               round(7.5 + 5.5 * math.cos(t)), round(7.5 + 5.5 * math.sin(t)), GREY, None)
    p.disc(8, 8, 5, GREY)
    p.disc(8, 8, 2, WHITE)
    return p


def key():
    p = Pic()
    p.disc(5, 8, 4, YELLOW)
    p.disc(5, 8, 1.5, CLEAR, None)
    p.rect(8, 7, 14, 9, YELLOW)
    p.rect(12, 10, 13, 11, YELLOW, None)
    return p


def bin_full():
    p = Pic()
    p.rect(3, 5, 12, 14, LIGHT)
    p.rect(2, 3, 13, 4, GREY)
    for x in (5, 8, 11):
        p.line(x, 7, x, 12, GREY)
    p.rect(5, 1, 10, 3, GREEN, None)
    return p


def phase():
    p = Pic()
    p.disc(8, 8, 6.5, WHITE)
    p.line(8, 8, 14, 8, DARK)
    p.line(8, 8, 12, 3, RED)
    return p


def converter():
    p = Pic()
    p.line(2, 5, 12, 5, BLUE)
    p.poly([(10, 3), (12, 5), (10, 7)], BLUE)
    p.line(13, 11, 3, 11, GREEN)
    p.poly([(5, 9), (3, 11), (5, 13)], GREEN)
    return p


def out_route():
    p = Pic()
    p.disc(6, 8, 5, GREEN)
    p.disc(6, 8, 2.5, WHITE, None)
    p.line(10, 8, 15, 8, RED)
    p.poly([(13, 6), (15, 8), (13, 10)], RED)
    return p


def bell_curve():
    p = Pic()
    p.rect(1, 1, 14, 14, WHITE)
    p.poly([(2, 13)] + [(x, round(13 - 10 * math.exp(-((x - 8) / 2.6) ** 2))) for x in range(3, 14)] + [(13, 13)],
           PURPLE)
    return p


def server():
    p = Pic()
    p.rect(4, 1, 11, 14, GREY)
    for y in (4, 7, 10):
        p.line(5, y, 10, y, DARK)
    p.disc(9, 12.5, 1, GREEN, None)
    return p


def station():
    p = building(NAVY, LIGHT)
    p.line(12, 0, 12, 6, DARK)
    p.put(11, 1, RED)
    p.put(13, 1, RED)
    return p


def alarm():
    p = Pic()
    p.triangle(YELLOW)
    p.line(8, 6, 8, 10, DARK)
    p.put(8, 12, DARK)
    return p


TREND = [(2, 11), (5, 8), (8, 9), (11, 4), (13, 5)]
images = {
    "ICON_410": box_device(NAVY, GREEN),
    "ICON_411": box_device(TEAL, GREEN),
    "ICON_ALARMSETUP": alarm(),
    "ICON_ARCHDB": database(),
    "ICON_BANDS": bars([GREEN, ORANGE, RED, BLUE], [6, 9, 5, 3]),
    "ICON_BASICNODE": Pic(),
    "ICON_CALC_BANDS": bars([BLUE, BLUE, BLUE, BLUE], [3, 8, 5, 10]),
    "ICON_CALC_DISTRIB": bell_curve(),
    "ICON_CATEGORY": folder(lambda p: p.rect(9, 8, 12, 11, BLUE)),
    "ICON_CONVERTER": converter(),
    "ICON_DEVICE": box_device(GREY, ORANGE),
    "ICON_DIVISIONNODE": building(ORANGE, LIGHT),
    "ICON_ELEM_MODELS": folder(lambda p: p.rect(8, 7, 12, 11, BLUE)),
    "ICON_FOLDER": folder(),
    "ICON_FOLDERMASTER": folder(lambda p: p.disc(10, 9, 2.6, RED)),
    "ICON_HUBX2_SERVER": server(),
    "ICON_KEY": key(),
    "ICON_MACHINE_MODELS": folder(lambda p: p.rect(7, 7, 12, 11, DARK)),
    "ICON_OUT_ROUTE": out_route(),
    "ICON_PHASE": phase(),
    "ICON_RECYCLEBINFULL": bin_full(),
    "ICON_SERVICECONFIG": gear(),
    "ICON_STATIONNODE": station(),
    "ICON_STG_PARAM": bars([RED, RED, RED], [4, 8, 6]),
    "ICON_TRANSDUCER": sensor(),
    "ICON_TRANSDUCER_MODELS": folder(lambda p: (p.rect(9, 6, 12, 10, GREY), p.line(11, 11, 13, 12, DARK))),
    "ICON_TRENDS": chart(BLUE, TREND),
    "ICON_TRENDSNODE": folder(lambda p: p.poly([(4, 11), (7, 8), (9, 9), (12, 6)], BLUE)),
}
images["ICON_BASICNODE"].rect(3, 3, 12, 12, LIGHT)

here = Path(__file__).parent / "nodes"
here.mkdir(exist_ok=True)
for name, pic in images.items():
    png(here / (name.lower()[5:] + ".png"), pic.p)
