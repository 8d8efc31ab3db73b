#!/usr/bin/env python3
"""Writes examples/sprite.tga: a 32 x 32 sprite with a transparent background.

A red key with a blue bit and a yellow ring, lit from the top left: no symmetry, so a texture
that comes out flipped, mirrored or with red and blue swapped shows it at a glance.
"""
import struct
from pathlib import Path

W = H = 32
CLEAR = (0, 0, 0, 0)
OUTLINE = (40, 24, 16, 255)
RED = (200, 40, 40, 255)
LIGHT_RED = (240, 120, 110, 255)
BLUE = (40, 70, 210, 255)
YELLOW = (240, 200, 40, 255)
SHADOW = (20, 20, 20, 96)  # half-transparent: becomes fully transparent


def picture():
    rows = [[CLEAR] * W for _ in range(H)]  # rows[y][x], y = 0 at the top
    # ring: top left
    for y in range(H):
        for x in range(W):
            d = (x - 9) ** 2 + (y - 9) ** 2
            if 25 <= d <= 64:
                rows[y][x] = YELLOW if d <= 56 else OUTLINE
    # shaft: a diagonal bar from the ring towards the bottom right
    for t in range(14, 27):
        for w in range(-1, 2):
            rows[t + w][t] = RED if w else LIGHT_RED
    # bit: blue teeth below the end of the shaft
    for x in range(22, 27):
        rows[27][x] = BLUE
        if x % 2 == 0:
            rows[28][x] = rows[29][x] = BLUE
    # shadow under the ring
    for x in range(4, 15):
        rows[19][x] = SHADOW
    return rows


def tga(rows):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, W, H, 32, 8)
    body = bytearray()
    for row in reversed(rows):  # bottom row first
        for r, g, b, a in row:
            body += bytes((b, g, r, a))
    return header + body


if __name__ == "__main__":
    Path(__file__).with_name("sprite.tga").write_bytes(tga(picture()))
