#!/usr/bin/env python3
"""Writes rounding16.png: a 6 x 4 RGBA picture of 16-bit samples that are not multiples of 257,
so that narrowing them to 8 bits by rounding (v * 255 / 65535, libpng's png_set_scale_16) and
by cutting (v >> 8) give other bytes for every sample. Rows unfiltered (filter 0), so that a
test can take the samples from the inflated data. Run by hand; the file is committed."""
import struct
import zlib

WIDTH, HEIGHT = 6, 4


def sample(x, y, c):
    # High byte h, low byte l: v / 257 is h + (l - h) / 257, which rounds to another byte than
    # h = v >> 8 where l lies more than 128 above or below h; every sample here does.
    h = (x * 43 + y * 71 + c * 97) % 256
    mix = x * 13 + y * 7 + c * 29
    if h in (127, 128):
        h = 126
    l = h + 129 + mix % (127 - h) if h < 127 else mix % (h - 128)
    return h << 8 | l


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


rows = b""
for y in range(HEIGHT):
    rows += b"\0" + b"".join(struct.pack(">H", sample(x, y, c)) for x in range(WIDTH) for c in range(4))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 16, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open("rounding16.png", "wb") as out:
    out.write(png)
