#!/usr/bin/python3
"""scikit-image's SSIM of the results quality_bench's dithering part leaves in its work folder,
to check the SSIM quality_bench computes itself.

For each NAME-shown-MODE-N.png in WORK (transparent pixels black, as in NAME-shown-original.png),
prints "NAME MODE N ssim": skimage.metrics.structural_similarity against the original with
channel_axis=-1 and data_range=255, its defaults otherwise (7x7 uniform window, sample
covariance), the variant quality_bench prints.

Needs python3-skimage and python3-pil (Debian packages).

  ssim_check.py --work DIR [--only NAME]
"""
import argparse
import pathlib
import re

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity

SHOWN = re.compile(r"(?P<name>.+)-shown-(?P<mode>none|diffusion|ordered|pngquant-fs)-(?P<colors>\d+)\.png$")


def rgb(path):
    return np.asarray(Image.open(path).convert("RGB"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--only", help="one picture's name")
    args = parser.parse_args()
    for path in sorted(args.work.glob("*-shown-*-*.png")):
        match = SHOWN.match(path.name)
        if not match or (args.only and match["name"] != args.only):
            continue
        original = rgb(args.work / f"{match['name']}-shown-original.png")
        value = structural_similarity(original, rgb(path), channel_axis=-1, data_range=255)
        print(f"{match['name']} {match['mode']} {match['colors']} {value:.4f}")


if __name__ == "__main__":
    main()
