#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small TGAs, PNGs and texture files, good and broken."""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).parent


def tga(w, h, pixels, image_type=2, depth=32, descriptor=0, image_id=b"", cmap=b"", cmap_len=0, tail=b""):
    header = struct.pack("<BBBHHBHHHHBB", len(image_id), 1 if cmap_len else 0, image_type, 0,
                         cmap_len, 24 if cmap_len else 0, 0, 0, w, h, depth, descriptor)
    return header + image_id + cmap + b"".join(struct.pack("<I", p) for p in pixels) + tail


def tga_parts(w, h, data, image_type, depth, descriptor=0, cmap=b"", cmap_first=0, cmap_len=0, cmap_bits=0):
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if cmap_len else 0, image_type, cmap_first, cmap_len, cmap_bits,
                         0, 0, w, h, depth, descriptor)
    return header + cmap + data


def png(w, h, color_type, depth, rows, plte=b"", trns=b"", interlace=0, extra=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", w, h, depth, color_type, 0, 0, interlace)
    raw = b"".join(b"\0" + r for r in rows) + extra
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + (chunk(b"PLTE", plte) if plte else b"")
            + (chunk(b"tRNS", trns) if trns else b"") + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def gif(w, h, table, frames):
    """A GIF89a of a global table (padded to a power of two) and frames (left, top, w, h,
    indices, local table, transparent index, interlaced); one 9-bit literal code a pixel,
    a clear code every 250."""
    def put_table(colours):
        bits = 0
        while (2 << bits) < len(colours):
            bits += 1
        colours = list(colours) + [(0, 0, 0)] * ((2 << bits) - len(colours))
        return bits, b"".join(bytes(c) for c in colours)

    def lzw(pixels):
        codes, value, count, data = [], 0, 0, bytearray()
        for k, p in enumerate(pixels):
            if k % 250 == 0:
                codes.append(256)
            codes.append(p)
        codes.append(257)
        for c in codes:
            value |= c << count
            count += 9
            while count >= 8:
                data.append(value & 0xFF)
                value >>= 8
                count -= 8
        if count:
            data.append(value)
        blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
        return b"\x08" + blocks + b"\0"

    out = b"GIF89a" + struct.pack("<HH", w, h)
    if table:
        bits, colours = put_table(table)
        out += bytes([0xF0 | bits, 0, 0]) + colours
    else:
        out += bytes([0x70, 0, 0])
    for left, top, fw, fh, indices, local, transparent, interlaced in frames:
        if transparent is not None:
            out += bytes([0x21, 0xF9, 4, 1, 0, 0, transparent, 0])
        flags = 0x40 if interlaced else 0
        local_bytes = b""
        if local:
            bits, local_bytes = put_table(local)
            flags |= 0x80 | bits
        rows = [indices[y * fw:(y + 1) * fw] for y in range(fh)]
        if interlaced:
            order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, fh, step)]
            rows = [rows[y] for y in order]
        out += b"\x2C" + struct.pack("<HHHHB", left, top, fw, fh, flags) + local_bytes + lzw([p for r in rows for p in r])
    return out + b"\x3B"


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
    "rle24_across_rows": tga_parts(3, 2, bytes([0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0]), 10, 24),
    "rle32_top_right": tga_parts(2, 2, bytes([0x81, 0, 0, 255, 255, 0x81, 0, 0, 0, 0]), 10, 32, 0x38),
    "mapped_first_entry": tga_parts(2, 2, bytes([5, 6, 6, 5]), 1, 8, 0x20, bytes([0, 0, 255, 255, 0, 0]), 5, 2, 24),
    "mapped_rle16": tga_parts(4, 1, bytes([0x82, 0, 0, 0x00, 1, 0]), 9, 16, 0x01, bytes([0x1F, 0x80, 0xE0, 0x03]), 0, 2, 16),
    "grey_alpha": tga_parts(2, 1, bytes([10, 255, 200, 0]), 3, 16, 0x08),
    "grey_rle": tga_parts(5, 1, bytes([0x84, 77]), 11, 8),
    "bgr16_alpha_bit": tga_parts(2, 1, bytes([0x1F, 0x80, 0xE0, 0x03]), 2, 16, 0x01),
    "bgr15": tga_parts(2, 1, bytes([0x1F, 0x00, 0x00, 0x7C]), 2, 15),
    "rle_ends_early": tga_parts(200, 1, bytes([0xFF, 1, 2, 3, 0x7F, 1, 2, 3]), 10, 24),
}
pngs = {
    "png_rgba": png(2, 2, 6, 8, [bytes([255, 0, 0, 255, 0, 255, 0, 128]), bytes([0, 0, 255, 0, 9, 9, 9, 255])]),
    "png_palette_trns": png(5, 1, 3, 2, [bytes([0b00011011, 0b01000000])], plte=bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 7, 7, 7]),
                            trns=bytes([0, 128])),
    "png_grey1": png(9, 2, 0, 1, [bytes([0b10101010, 0b10000000]), bytes([0b01010101, 0])]),
    "png_grey_trns16": png(1, 2, 0, 16, [bytes([0x12, 0x34]), bytes([0xFF, 0xFF])], trns=bytes([0x12, 0x34])),
    "png_rgb16": png(1, 1, 2, 16, [bytes([0xFF, 0x7F, 0x00, 0x80, 0x12, 0x34])]),
    "png_grey_alpha": png(2, 1, 4, 8, [bytes([10, 255, 200, 3])]),
    "png_interlaced": png(1, 1, 2, 8, [bytes([1, 2, 3])], interlace=1),
    "png_too_much_data": png(1, 1, 0, 8, [bytes([0])], extra=bytes(5000)),
    "png_huge": png(1, 1, 0, 8, [bytes([0])])[:16] + struct.pack(">II", 0x10000, 0x10000) + bytes(20),
    "png_announces_more_than_it_holds": png(0x4000, 0x4000, 0, 8, []),
    # Four entries for a depth of one bit: libpng keeps the two it can index.
    "png_palette_beyond_depth": png(9, 1, 3, 1, [bytes([0b10110100, 0b10000000])],
                                    plte=bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9]), trns=bytes([7, 8])),
}
pngs["png_bad_crc"] = pngs["png_rgba"][:29] + bytes([pngs["png_rgba"][29] ^ 1]) + pngs["png_rgba"][30:]
pngs["png_truncated"] = pngs["png_rgba"][:45]
# An IDAT after the one where the compressed data ends, which libpng skips: another stream.
extra_idat = zlib.compress(b"\0" + bytes(6))
pngs["png_idat_after_the_end"] = (pngs["png_rgb16"][:-12] + struct.pack(">I", len(extra_idat)) + b"IDAT" + extra_idat
                                  + struct.pack(">I", zlib.crc32(b"IDAT" + extra_idat)) + pngs["png_rgb16"][-12:])
rgb = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
gifs = {
    "gif_still": gif(3, 2, rgb, [(0, 0, 3, 2, [0, 1, 2, 3, 2, 1], None, None, False)]),
    "gif_transparent": gif(2, 2, rgb, [(0, 0, 2, 2, [0, 1, 1, 0], None, 0, False)]),
    "gif_frame_on_its_screen": gif(4, 3, rgb, [(1, 1, 2, 2, [0, 1, 2, 3], [(9, 9, 9), (8, 8, 8)], 1, False)]),
    "gif_interlaced": gif(2, 9, rgb, [(0, 0, 2, 9, [y % 4 for y in range(9) for _ in range(2)], None, None, True)]),
    "gif_animation": gif(2, 1, rgb, [(0, 0, 2, 1, [0, 1], None, None, False), (0, 0, 1, 1, [3], None, 2, False)]),
    "gif_no_table": gif(1, 1, [], [(0, 0, 1, 1, [0], None, None, False)]),
    "gif_index_beyond": gif(1, 1, rgb[:2], [(0, 0, 1, 1, [9], None, None, False)]),
    # A screen of no pixels takes its first frame's size; a frame of none too is refused.
    "gif_screen_of_no_pixels": gif(0, 0, rgb, [(1, 2, 2, 2, [0, 1, 2, 3], None, None, False),
                                               (0, 0, 3, 3, [1] * 9, None, None, False)]),
    "gif_frame_of_no_pixels": gif(0, 3, rgb, [(0, 0, 0, 3, [], None, None, False)]),
}
gifs["gif_truncated"] = gifs["gif_still"][:-6]
others = {
    "jpeg": b"\xFF\xD8\xFF\xE0\0\x10JFIF\0",
    "bmp": b"BM" + bytes(12) + struct.pack("<I", 40) + bytes(36),
    "qoi": b"qoif" + struct.pack(">II", 1, 1) + b"\x04\0" + bytes(8),
    "psd": b"8BPS\0\1" + bytes(6) + struct.pack(">HIIHH", 3, 1, 1, 8, 3),
    "ico": bytes([0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 8, 0, 0, 0, 22, 0, 0, 0]) + bytes(8),
    "pnm": b"P6\n1 1\n255\n\xFF\0\0",
    "xpm": b"/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n",
    "avif": b"\0\0\0\x1CftypavifOOOOavifmif1miaf" + bytes(8),
}
# Palette files of art tools, for -fp.
palette_files = {
    "gpl": b"GIMP Palette\nName: four\nColumns: 4\n#\n255   0   0\tred\n  0 255   0\n  0   0 255\n 16  16  16\n",
    "jasc": b"JASC-PAL\r\n0100\r\n3\r\n255 0 255\r\n0 0 0\r\n250 200 160\r\n",
    "act": bytes([255, 0, 255, 0, 0, 0, 250, 200, 160]) + bytes(759) + struct.pack(">HH", 3, 0),
    "hex": b"ff00ff\n#000000\nFAC8A0\n",
    "png_palette": png(2, 1, 3, 8, [bytes([0, 1])], plte=bytes([255, 0, 255, 0, 0, 0]), trns=bytes([0])),
    # As Windows editors save text: behind a UTF-8 mark, in UTF-16 of either byte order.
    "gpl_utf8_mark": b"\xef\xbb\xbfGIMP Palette\r\nName: four\r\n255 0 0 red\r\n0 0 255\r\n",
    "jasc_utf16le": "\ufeffJASC-PAL\r\n0100\r\n2\r\n255 0 255 0\r\n250 200 160\r\n".encode("utf-16-le"),
    "hex_utf16be": "\ufeffff00ff\n#000000\n".encode("utf-16-be"),
    "gpl_rgba": b"GIMP Palette\nName: clear\nChannels: RGBA\n#\n  0   0   0   0\tClear\n250 200 160 255\tSkin\n",
    # Adobe Swatch Exchange: a group around an RGB entry, then a CMYK one.
    "ase": b"ASEF" + struct.pack(">HHI", 1, 0, 4)
           + struct.pack(">HIH", 0xC001, 8, 3) + "ab\0".encode("utf-16-be")
           + struct.pack(">HIH", 1, 24, 2) + "r\0".encode("utf-16-be") + b"RGB " + struct.pack(">fffH", 1, 0, 0.5, 2)
           + struct.pack(">HI", 0xC002, 0)
           + struct.pack(">HIH", 1, 28, 2) + "c\0".encode("utf-16-be") + b"CMYK" + struct.pack(">ffffH", 0, 1, 1, 0, 2),
    # Photoshop swatches, version 1 of two RGB entries.
    "aco": struct.pack(">HH", 1, 2) + struct.pack(">HHHHH", 0, 65535, 0, 65535, 0) + struct.pack(">HHHHH", 0, 0, 0, 0, 0),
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
(HERE / "corpus/picture").mkdir(parents=True, exist_ok=True)
for name, data in list(pngs.items()) + list(gifs.items()) + list(others.items()) + [(n, tgas[n]) for n in
        ("worked_example", "transparent", "rle24_across_rows", "mapped_first_entry", "mapped_rle16", "grey_rle")]:
    (HERE / "corpus/picture" / name).write_bytes(data)
# Files written by ImageMagick and Pillow, from the tests' pictures.
for name in ("im_interlaced.png", "im_palette.png", "im_rgba16.png", "pil_p_rle.tga", "im_rgba_rle.tga",
             "art_p.gif", "art_anim.gif", "im_palette.gif", "art_p.png"):
    (HERE / "corpus/picture" / name.replace(".", "_")).write_bytes((HERE / "../tests/data" / name).read_bytes())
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
for pname, pdata in palette_files.items():
    padded = pdata + bytes(-len(pdata) % 4)
    for gname in ("worked_example", "transparent"):
        (HERE / "corpus/forced" / f"{pname}_{gname}").write_bytes(bytes([len(padded) // 4]) + padded + tgas[gname])
# The PNG encoder's target: kind (0 RGBA, 1 to 4 indices of 1, 2, 4, 8 bits), width - 1, height - 1,
# palette entries - 1, tRNS entries, Software text (bit 0), then the samples.
def noise(n, modulo, seed):
    state, out = seed, bytearray()
    for _ in range(n):
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        out.append((state >> 33) % modulo)
    return bytes(out)


png_writer_seeds = {
    "rgba_1x1": bytes([0, 0, 0, 0, 0, 1, 10, 20, 30, 255]),
    "rgba_odd": bytes([0, 6, 4, 0, 0, 1]) + noise(400, 256, 1),
    "rgba_smooth_40x12": bytes([0, 39, 11, 0, 0, 0]) + bytes(i * 3 % 256 for i in range(900)),
    "indexed_1bit_9x3": bytes([1, 8, 2, 1, 1, 1]) + noise(27, 2, 2),
    "indexed_2bit_trns": bytes([2, 4, 3, 2, 3, 1]) + noise(30, 4, 3),
    "indexed_4bit_long_trns": bytes([3, 10, 5, 15, 17, 1]) + noise(70, 16, 4),
    "indexed_8bit_256": bytes([4, 30, 20, 255, 1, 0]) + noise(600, 256, 5),
}
(HERE / "corpus/png_writer").mkdir(parents=True, exist_ok=True)
for name, data in png_writer_seeds.items():
    (HERE / "corpus/png_writer" / name).write_bytes(data)
# The GIF reader's target: the GIFs above and those written by ImageMagick, Pillow and an art tool.
(HERE / "corpus/gif").mkdir(parents=True, exist_ok=True)
for name, data in gifs.items():
    (HERE / "corpus/gif" / name).write_bytes(data)
for name in ("art_anim.gif", "art_p.gif", "im_dithered.gif", "im_palette.gif", "im_runs.gif",
             "im_runs_interlaced.gif", "pil_p.gif", "pil_rgba.gif"):
    (HERE / "corpus/gif" / name.replace(".", "_")).write_bytes((HERE / "../tests/data" / name).read_bytes())
# The palette target: the art tools' palette files and the textures -fp takes.
(HERE / "corpus/palette").mkdir(parents=True, exist_ok=True)
for name, data in list(palette_files.items()) + [(n, textures[n]) for n in ("four", "sixteen_flag", "full")]:
    (HERE / "corpus/palette" / name).write_bytes(data)
# The C API's target: four bytes of options (colours, dithering, bits, switches), then the picture.
api_options = {
    "built": bytes([0, 0, 0, 0]),
    "colors16_dither": bytes([16, 1, 1, 0]),
    "colors200_ordered_bits8": bytes([200, 2, 2, 0]),
    "kept_zero": bytes([0, 0, 0, 3]),
    "key_quiet": bytes([0, 0, 0, 4 | 8 | 16]),
    "bad_colors": bytes([4, 0, 0, 0]),
    "bad_bits": bytes([0, 0, 3, 0]),
}
(HERE / "corpus/api").mkdir(parents=True, exist_ok=True)
for oname, odata in api_options.items():
    for pname, pdata in [("worked_example", tgas["worked_example"]), ("transparent", tgas["transparent"]),
                         ("gif_transparent", gifs["gif_transparent"]), ("png_palette_trns", pngs["png_palette_trns"])]:
        (HERE / "corpus/api" / f"{oname}_{pname}").write_bytes(odata + pdata)
