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
$convert pil_rgba.png -depth 16 PNG64:im_rgba16.png
$convert pil_rgba.png -interlace PNG im_interlaced.png
$convert pil_rgb.png -threshold 50% -type Bilevel im_bilevel.png
$convert im_bilevel.png -orient TopLeft -type TrueColor im_bilevel.tga
