#!/usr/bin/env bash
# Writes the pictures of tests/data with the programs people use: Pillow (Debian's
# python3-pil) and ImageMagick 6 (Debian's imagemagick). Run by hand; the files are committed,
# so the tests need neither program.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert  # ImageMagick's, not a stand-in earlier on the path

/usr/bin/python3 - <<'PY'
from PIL import Image

# 12 x 8 with 9 colours and transparent pixels; channels are 5-bit values widened the way
# paltex widens them, so that 15- and 16-bit files hold them exactly.
def widen(v):
    shown = v << 3 | v >> 2
    low, high = (0 if v == 0 else 8 * v - 4), (255 if v == 31 else 8 * v + 3)
    return min(max(shown, low), high)

colours = [(31, 0, 0), (0, 31, 0), (0, 0, 31), (31, 31, 31), (3, 17, 30), (16, 16, 16), (30, 2, 9), (1, 1, 1), (20, 25, 4)]
rgba = Image.new("RGBA", (12, 8))
for y in range(8):
    for x in range(12):
        if (x * 3 + y * 5) % 11 == 0:
            rgba.putpixel((x, y), (0, 0, 0, 0))
        else:
            r, g, b = colours[(x // 2 + y * 2) % len(colours)]
            rgba.putpixel((x, y), (widen(r), widen(g), widen(b), 255))
rgba.save("pil_rgba.png")
rgba.save("pil_rgba.tga")
rgba.save("pil_rgba_rle.tga", compression="tga_rle")
rgba.transpose(Image.FLIP_TOP_BOTTOM).save("pil_rgba_flipped.png")

rgb = Image.new("RGB", rgba.size)
rgb.paste(rgba, mask=rgba.split()[3])  # transparent pixels become black
rgb.save("pil_rgb.png")
rgb.save("pil_rgb.tga")
rgb.save("pil_rgb_rle.tga", compression="tga_rle")
pal = rgb.quantize(colors=16, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
pal.save("pil_p.png")
pal.save("pil_p.tga")
pal.save("pil_p_rle.tga", compression="tga_rle")

grey = rgb.convert("L")
grey.save("pil_l.png")
grey.save("pil_l.tga")
grey.save("pil_l_rle.tga", compression="tga_rle")
grey.point(lambda v: v * 257, mode="I").convert("I;16").save("pil_l16.png")
grey_alpha = Image.merge("LA", (grey, rgba.split()[3]))
grey_alpha.save("pil_la.png")
grey_alpha.save("pil_la.tga")

# GIFs of the same pictures (Pillow keeps a palette picture's palette as it is).
pal.save("pil_p.gif", optimize=False)
rgba.save("pil_rgba.gif")

# An artist's indexed picture, 6 x 4: entry 0 transparent, a skin ramp at 1-3, a ramp for
# colour cycling at 4-7, white and near-black, entry 10 the same colour as entry 1 (for a
# palette swap), 11 unused, and spare entries 12-15 that no pixel uses.
art_palette = [(0, 0, 0), (250, 200, 160), (220, 160, 120), (180, 120, 80), (40, 0, 80), (80, 0, 160),
               (120, 40, 200), (160, 80, 240), (255, 255, 255), (16, 16, 16), (250, 200, 160), (0, 128, 0),
               (1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12)]
art = Image.new("P", (6, 4))
art.putpalette([c for rgb in art_palette for c in rgb])
art.putdata([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 8, 0, 0, 7, 6, 5, 4, 10, 1, 3, 2, 0, 8])
art.save("art_p.png", transparency=0)
art.save("art_p.gif", transparency=0, optimize=False)
art.save("art_p.tga")  # a colour-mapped TGA of 24-bit entries: no transparency of its own
art.save("art_p_rle.tga", compression="tga_rle")
art.save("art_p_trns9.png", transparency=9)  # a transparent entry other than 0
# Four entries, the 2-bit layout; entry 3 unused.
small = Image.new("P", (3, 2))
small.putpalette([0, 0, 255, 255, 0, 0, 0, 255, 0, 9, 9, 9])
small.putdata([0, 1, 2, 2, 1, 0])
small.save("art_p4.png")
# An animation of three frames: paltex converts the first.
frames = [art.copy() for _ in range(3)]
frames[1].putpixel((0, 0), 5)
frames[2].putpixel((1, 1), 6)
frames[0].save("art_anim.gif", save_all=True, append_images=frames[1:], transparency=0, optimize=False, duration=100)

PY

# ImageMagick 6 stores TGA rows top first but marks the file bottom-left, unless told the
# orientation; -orient TopLeft marks it as it is stored.
$convert pil_rgba.png im_rgba.tga
$convert pil_rgba.png -orient TopLeft im_rgba_top_left.tga
$convert pil_rgba.png -orient TopLeft -compress RLE im_rgba_rle.tga
$convert pil_rgb.png -orient TopLeft -type TrueColor im_rgb.tga
$convert pil_rgb.png -orient TopLeft -type TrueColor -depth 5 im_rgb16.tga
$convert pil_rgb.png -orient TopLeft -type Palette im_mapped.tga
$convert pil_rgb.png -orient TopLeft -type Palette -compress RLE im_mapped_rle.tga
$convert pil_l.png -orient TopLeft -type Grayscale im_grey.tga
$convert pil_rgba.png PNG8:im_palette.png
$convert pil_rgba.png im_palette.gif
# Real LZW (pil's GIFs are of literal codes): runs (a code defined as it is used), interlaced,
# and a dithered picture that fills the code table.
$convert -size 40x12 xc:red -fill blue -draw "rectangle 5,2 30,8" -fill lime -draw "rectangle 12,4 20,11" im_runs.gif
$convert im_runs.gif -interlace GIF im_runs_interlaced.gif
$convert -size 160x100 gradient:red-blue -swirl 90 -colors 200 im_dithered.gif
$convert pil_rgba.png -depth 16 PNG64:im_rgba16.png
$convert pil_rgba.png -interlace PNG im_interlaced.png
$convert pil_rgb.png -threshold 50% -type Bilevel im_bilevel.png
$convert im_bilevel.png -orient TopLeft -type TrueColor im_bilevel.tga

/usr/bin/python3 - <<'PY'
from PIL import Image

# The palette and indices Pillow reads from each indexed file, for the tests to compare with
# paltex's: name, the entries as RRGGBB (and the transparent index or -1), then the indices.
with open("indexed_pictures.txt", "w") as out:
    for name in ["art_p.png", "art_p.gif", "art_p.tga", "art_p_rle.tga", "art_p4.png", "art_anim.gif",
                 "pil_p.png", "pil_p.gif", "pil_p.tga", "im_palette.png", "im_palette.gif", "im_mapped.tga"]:
        picture = Image.open(name)
        entries = picture.getpalette()
        transparent = picture.info.get("transparency", -1)
        if isinstance(transparent, bytes):  # a PNG's tRNS: the first entry below alpha 128
            transparent = next((i for i, a in enumerate(transparent) if a < 128), -1)
        words = ["%02X%02X%02X" % tuple(entries[i:i + 3]) for i in range(0, len(entries), 3)]
        out.write("%s %d %d %d %s\n" % (name, picture.width, picture.height, transparent, " ".join(words)))
        out.write(" ".join(str(i) for i in picture.getdata()) + "\n")
PY
