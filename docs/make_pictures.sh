#!/usr/bin/env bash
# Makes the README's before/after pictures: a photograph (scikit-image's "coffee", CC0 by
# Rachel Michetti) reduced by paltex to 16 and 256 colours, with and without dithering, each
# texture rendered back by tpl2png.
#   docs/make_pictures.sh BUILD_DIR   (needs ImageMagick and python3-skimage)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=$here/images
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/convert /usr/lib/python3/dist-packages/skimage/data/coffee.png -resize 50% -strip "$out/coffee.png"
for colors in 16 256; do
  for dither in none diffusion ordered; do
    name=coffee-$colors-$dither
    options=(--colors "$colors")
    [[ $dither != none ]] && options+=(--dither="$dither")
    "$build/paltex" -q "${options[@]}" -o "$work/$name.TPL" "$out/coffee.png"
    "$build/tpl2png" -o "$out/$name.png" "$work/$name.TPL" >/dev/null
  done
done
ls -l "$out"
