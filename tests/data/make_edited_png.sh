#!/usr/bin/env bash
# Writes tpl2png_edited.png: a PNG tpl2png wrote (of art_p.png's texture) that Pillow (Debian's
# python3-pil) then edited as an editor that keeps text chunks does: one pixel changed, every
# text chunk kept, the Software mark and the digest among them. Run by hand with the programs
# of a build: tests/data/make_edited_png.sh build-test. The file is committed, so the tests
# need neither Pillow nor this script.
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/paltex" -q --keep-palette -o "$work/art.TPL" art_p.png
"$build/tpl2png" -o "$work/art.png" "$work/art.TPL" >/dev/null

/usr/bin/python3 - "$work/art.png" <<'PY'
import sys
from PIL import Image, PngImagePlugin

picture = Image.open(sys.argv[1])
picture.load()  # reads the text chunks behind the pixels too
kept = PngImagePlugin.PngInfo()
for keyword, text in picture.text.items():
    kept.add_text(keyword, text)
entries = len(picture.getpalette()) // 3
picture.putpixel((1, 0), (picture.getpixel((1, 0)) + 1) % entries)
picture.save("tpl2png_edited.png", pnginfo=kept)
PY
