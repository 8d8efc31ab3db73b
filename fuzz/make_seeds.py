#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small TGAs and texture files, good and broken."""
import struct
from pathlib import Path

HERE = Path(__file__).parent


def tga(w, h, pixels, image_type=2, depth=32, descriptor=0, image_id=b"", cmap=b"", cmap_len=0, tail=b""):
    header = struct.pack("<BBBHHBHHHHBB", len(image_id), 1 if cmap_len else 0, image_type, 0,
                         cmap_len, 24 if cmap_len else 0, 0, 0, w, h, depth, descriptor)
    return header + image_id + cmap + b"".join(struct.pack("<I", p) for p in pixels) + tail


def texture(code, flag, w, h, index_bytes, entries, block_entries):
    words = list(entries) + [0] * (block_entries - len(entries))
    return (struct.pack("<BBHHH", code, flag, 0, w, h) + bytes(index_bytes)
            + b"".join(struct.pack("<H", e) for e in words))


RED, GREEN, BLUE, WHITE, CLEAR = 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0x00000000
example = [RED, RED, GREEN, GREEN, BLUE, BLUE, RED, RED]
many = [0xFF000000 | (i * 0x010307) for i in range(300)]

tgas = {
    "worked_example": tga(4, 2, example),
    "transparent": tga(3, 2, [RED, CLEAR, 0x40FFFFFF, BLACK := 0xFF000000, WHITE, CLEAR]),
    "top_right": tga(3, 2, [RED, GREEN, BLUE, WHITE, RED, GREEN], descriptor=0x30),
    "id_and_map": tga(2, 1, [RED, BLUE], image_id=b"seed", cmap=bytes(6), cmap_len=2, tail=b"TRUEVISION-XFILE.\0"),
    "empty_with_word": tga(0, 0, [0x12345678]),
    "seventeen_colours": tga(17, 1, many[:17]),
    "too_many_colours": tga(300, 1, many),
    "rle": tga(1, 1, [RED], image_type=10),
    "rgb24": tga(1, 1, [RED], depth=24),
    "truncated": tga(4, 2, example)[:30],
    "huge": tga(0xFFFF, 0xFFFF, [])[:20],
}
textures = {
    "four": texture(4, 0, 4, 2, 2, [0x001F, 0x03E0, 0x7C00], 16),
    "sixteen_flag": texture(16, 1, 3, 3, 5, range(16), 16),
    "full": texture(255, 0, 2, 2, 4, range(0, 0x7FFF, 128), 256),
    "bit15": texture(4, 0, 1, 1, 1, [0x801F, 0xFFFF, 0x0000, 0x7FFF], 16),
    "unknown_code": texture(8, 0, 1, 1, 1, [], 16),
    "truncated": texture(255, 0, 4, 4, 16, [], 256)[:100],
    "empty": b"",
}

for name, data in tgas.items():
    (HERE / "corpus/tga").mkdir(parents=True, exist_ok=True)
    (HERE / "corpus/tga" / name).write_bytes(data)
for name, data in textures.items():
    (HERE / "corpus/texture").mkdir(parents=True, exist_ok=True)
    (HERE / "corpus/texture" / name).write_bytes(data)
# The forced target: the first byte times 4 is the palette file's length, then the TGA.
(HERE / "corpus/forced").mkdir(parents=True, exist_ok=True)
for tname, tdata in [("four", textures["four"]), ("sixteen_flag", textures["sixteen_flag"]),
                     ("full", textures["full"]), ("unknown_code", textures["unknown_code"])]:
    padded = tdata + bytes(-len(tdata) % 4)
    for gname in ("worked_example", "transparent", "id_and_map"):
        (HERE / "corpus/forced" / f"{tname}_{gname}").write_bytes(bytes([len(padded) // 4]) + padded + tgas[gname])
