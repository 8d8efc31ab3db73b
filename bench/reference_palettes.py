#!/usr/bin/python3
"""The best palette there is, near enough, for quality_bench's pictures: its reference column.

For each picture quality_bench lists in WORK/pictures.tsv and for 256, 64, 16 and 4 colours
(the transparent entry counted), a long weighted k-means on the picture's own opaque colours
(each distinct 24-bit colour weighted by its pixel count) in the shown 15-bit space:

  starts     k-means++ (--restarts of them, seeded, so every run gives the same figures), our
             palette (WORK/NAME-ours-N.txt) and pngquant's (WORK/NAME-pngquant-N.png);
  converge   continuous Lloyd rounds until no colour changes its entry;
  snap       each entry to the shown levels nearest it (a 5-bit channel v is shown as
             v << 3 | v >> 2), then Lloyd rounds in shown levels (each start also snapped
             without converging first);
  polish     for the best few of these, more such rounds, then moves of one entry by one 5-bit step on one
             channel wherever they lower the error, again and again while anything does.

Every pixel takes its nearest entry (no dithering); the figure is the PSNR of the shown colours
against the 8-bit originals over the opaque pixels, the best over the starts. A picture with no
more own colours than the entries gets each colour its nearest shown one: nothing is better.
Writes WORK/reference.tsv ("name colours psnr" a line), which quality_bench reads.

Needs python3-numpy, python3-scipy and python3-pil (Debian packages).

  reference_palettes.py --work DIR [--restarts N] [--jobs N] [--only NAME]
"""
import argparse
import math
import os
import sys
from multiprocessing import Pool

import numpy as np
from PIL import Image
from scipy.spatial import cKDTree

COLOURS = (256, 64, 16, 4)
SHOWN = np.array([v << 3 | v >> 2 for v in range(32)], dtype=np.float64)
MAX_CONTINUOUS_ROUNDS = 500
MAX_POLISH_ROUNDS = 8
# Candidates polished to the end, the best after their snapped Lloyd rounds.
POLISHED = 3


def nearest_level(values):
    """The 5-bit channels whose shown levels are nearest `values` (any shape)."""
    return np.abs(values[..., None] - SHOWN).argmin(axis=-1)


def own_colours(path):
    """The distinct opaque colours (float rows), their pixel counts, and whether any pixel is clear."""
    rgba = np.asarray(Image.open(path).convert("RGBA")).reshape(-1, 4)
    opaque = rgba[rgba[:, 3] >= 128, :3].astype(np.int64)
    packed = opaque[:, 0] << 16 | opaque[:, 1] << 8 | opaque[:, 2]
    values, counts = np.unique(packed, return_counts=True)
    points = np.stack([values >> 16, values >> 8 & 255, values & 255], axis=1).astype(np.float64)
    return points, counts.astype(np.float64), len(opaque) < len(rgba)


def assign(points, centres, k=1):
    distances, index = cKDTree(centres).query(points, k=k)
    return distances ** 2, index


def means(points, weights, index, count):
    total = np.bincount(index, weights, minlength=count)
    sums = np.stack([np.bincount(index, weights * points[:, c], minlength=count) for c in range(3)], axis=1)
    return sums, total


def reseed(points, weights, error, centres, empty):
    """Moves the empty entries onto the points of the largest weighted error."""
    worst = np.argsort(-(weights * error), kind="stable")
    taken = {tuple(c) for c in centres}
    k = 0
    for j in empty:
        while k < len(worst) and tuple(points[worst[k]]) in taken:
            k += 1
        if k == len(worst):
            break
        centres[j] = points[worst[k]]
        taken.add(tuple(centres[j]))
        k += 1


def continuous_lloyd(points, weights, centres):
    centres = centres.astype(np.float64).copy()
    previous = None
    for _ in range(MAX_CONTINUOUS_ROUNDS):
        error, index = assign(points, centres)
        if previous is not None and np.array_equal(index, previous):
            break
        previous = index
        sums, total = means(points, weights, index, len(centres))
        full = total > 0
        centres[full] = sums[full] / total[full, None]
        reseed(points, weights, error, centres, np.flatnonzero(~full))
    return centres


def error_of(points, weights, shown):
    error, _ = assign(points, shown)
    return float((weights * error).sum())


def distinct_snapped(points, weights, levels):
    """Entries of equal levels made distinct: the later ones moved to the worst points."""
    seen = set()
    duplicates = []
    for j, row in enumerate(map(tuple, levels)):
        if row in seen:
            duplicates.append(j)
        seen.add(row)
    if duplicates:
        keep = np.array([j not in set(duplicates) for j in range(len(levels))])
        error, _ = assign(points, SHOWN[levels[keep]])
        order = np.argsort(-(weights * error), kind="stable")
        k = 0
        for j in duplicates:
            while k < len(order) and tuple(nearest_level(points[order[k]])) in seen:
                k += 1
            if k == len(order):
                break
            levels[j] = nearest_level(points[order[k]])
            seen.add(tuple(levels[j]))
    return levels


def snapped_lloyd(points, weights, levels):
    """Lloyd rounds whose entries are snapped to shown levels every round."""
    levels = distinct_snapped(points, weights, levels.copy())
    for _ in range(200):
        _, index = assign(points, SHOWN[levels])
        sums, total = means(points, weights, index, len(levels))
        following = levels.copy()
        full = total > 0
        following[full] = nearest_level(sums[full] / total[full, None])
        following = distinct_snapped(points, weights, following)
        if np.array_equal(following, levels):
            break
        levels = following
    return levels


def step_moves(points, weights, levels):
    """Moves of one entry by one step on one channel while any lowers the error."""
    levels = levels.copy()
    count = len(levels)
    if count < 2:
        return levels

    def state():
        distances, index = assign(points, SHOWN[levels], k=2)
        return distances[:, 0], distances[:, 1], index[:, 0]

    nearest, second, owner = state()
    total = float((weights * nearest).sum())
    taken = {tuple(row) for row in levels}
    moved = True
    while moved:
        moved = False
        for j in range(count):
            mine = owner == j
            for channel in range(3):
                for step in (-1, 1):
                    candidate = levels[j].copy()
                    candidate[channel] += step
                    if not 0 <= candidate[channel] <= 31 or tuple(candidate) in taken:
                        continue
                    to_candidate = ((points - SHOWN[candidate]) ** 2).sum(axis=1)
                    after = np.where(mine, np.minimum(second, to_candidate), np.minimum(nearest, to_candidate))
                    changed = float((weights * after).sum())
                    if changed < total * (1 - 1e-12):
                        taken.discard(tuple(levels[j]))
                        levels[j] = candidate
                        taken.add(tuple(candidate))
                        nearest, second, owner = state()
                        total = float((weights * nearest).sum())
                        mine = owner == j
                        moved = True
    return levels


def polish(points, weights, levels):
    best = error_of(points, weights, SHOWN[levels])
    for _ in range(MAX_POLISH_ROUNDS):
        levels = step_moves(points, weights, snapped_lloyd(points, weights, levels))
        error = error_of(points, weights, SHOWN[levels])
        if error >= best * (1 - 1e-12):
            break
        best = error
    return levels, error_of(points, weights, SHOWN[levels])


def kmeans_plus_plus(points, weights, count, seed):
    random = np.random.RandomState(seed)
    chosen = [random.choice(len(points), p=weights / weights.sum())]
    nearest = ((points - points[chosen[0]]) ** 2).sum(axis=1)
    for _ in range(1, count):
        score = weights * nearest
        chosen.append(random.choice(len(points), p=score / score.sum()))
        nearest = np.minimum(nearest, ((points - points[chosen[-1]]) ** 2).sum(axis=1))
    return points[chosen]


def palette_file(path):
    """Our palette: 5-bit channels a line."""
    if not os.path.exists(path):
        return None
    rows = [list(map(int, line.split())) for line in open(path) if line.strip()]
    return np.array(rows, dtype=np.int64) if rows else None


def pngquant_palette(path):
    """pngquant's colours, 8-bit, from its output picture."""
    if not os.path.exists(path):
        return None
    points, _, _ = own_colours(path)
    return points if len(points) else None


def padded(points, weights, centres, count):
    """`count` distinct centres: those given, then the points of the largest error."""
    centres = np.unique(np.asarray(centres, dtype=np.float64), axis=0)[:count]
    if len(centres) < count:
        error, _ = assign(points, centres)
        order = np.argsort(-(weights * error), kind="stable")
        have = {tuple(c) for c in centres}
        extra = [points[i] for i in order[: count + len(centres)] if tuple(points[i]) not in have]
        centres = np.vstack([centres] + extra[: count - len(centres)])
    return centres


def psnr(error, samples):
    return 99.0 if error <= 0 else 10 * math.log10(255.0 ** 2 * samples / error)


def reference(job):
    name, path, work, colours, restarts = job
    points, weights, clear = own_colours(path)
    samples = 3 * weights.sum()
    count = colours - (1 if clear else 0)
    if len(points) <= count:
        return name, colours, psnr(error_of(points, weights, SHOWN[nearest_level(points)]), samples), "own colours"
    starts = []
    ours = palette_file(os.path.join(work, f"{name}-ours-{colours}.txt"))
    theirs = pngquant_palette(os.path.join(work, f"{name}-pngquant-{colours}.png"))
    if ours is not None:
        starts.append(("ours", padded(points, weights, SHOWN[ours], count)))
    if theirs is not None:
        starts.append(("pngquant", padded(points, weights, theirs, count)))
    for seed in range(restarts):
        starts.append((f"k-means++ {seed}", kmeans_plus_plus(points, weights, count, 1000 * colours + seed)))
    # Every start converged and snapped, and also snapped as it was; the best few polished.
    candidates = []
    for label, start in starts:
        for continuous in (True, False):
            centres = continuous_lloyd(points, weights, start) if continuous else start
            levels = snapped_lloyd(points, weights, nearest_level(centres))
            how = label + (", converged" if continuous else ", as it was")
            candidates.append((error_of(points, weights, SHOWN[levels]), how, levels))
    candidates.sort(key=lambda c: c[0])
    best = None
    for _, how, levels in candidates[:POLISHED]:
        _, error = polish(points, weights, levels)
        if best is None or error < best[0]:
            best = (error, how)
    return name, colours, psnr(best[0], samples), best[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", required=True, help="quality_bench's work folder")
    parser.add_argument("--restarts", type=int, default=8, help="k-means++ starts a picture and count")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="processes")
    parser.add_argument("--only", help="one picture")
    options = parser.parse_args()
    listed = [line.rstrip("\n").split("\t") for line in open(os.path.join(options.work, "pictures.tsv"))]
    jobs = [(name, path, options.work, colours, options.restarts)
            for name, _, path in listed if options.only in (None, name) for colours in COLOURS]
    jobs.sort(key=lambda job: -job[3])  # the longest first
    with Pool(options.jobs) as pool:
        results = pool.map(reference, jobs, chunksize=1)
    results.sort(key=lambda r: ([row[0] for row in listed].index(r[0]), -r[1]))
    with open(os.path.join(options.work, "reference.tsv"), "w") as out:
        for name, colours, value, how in results:
            out.write(f"{name} {colours} {value:.4f}\n")
            print(f"{name:18} {colours:4} {value:8.3f}  best from {how}", file=sys.stderr)


if __name__ == "__main__":
    main()
