"""Independent rendering of the row form of the binned spline surface for the tests.

Usage: row_spline_reference.py X.fits Y.fits out.fits stdout.txt name br cy bin.fits median.fits
Computes the strips of 2 br + 1 rows (means over the full width where both images have data,
more than d/3 pixels needed), the strip values, the knots on every third strip (3-strip
medians skipping blank, widening windows, a knot still blank taking the median of the others)
and a natural cubic spline in y (scipy CubicSpline). Compares every row of out.fits with it,
the printed ranges and widening lines with stdout.txt, and the painted strip and knot images.
Exit status 0 when everything agrees.
"""
import os
import sys

import numpy as np
from astropy.io import fits
from scipy.interpolate import CubicSpline

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binspline_reference import BLANK, cell_range, finish  # noqa: E402


def strips(X, Y, br, cy):
    """({l: value}, (ly0, ly1)) for the strips with a value."""
    nx, ny = Y.shape
    d = 2 * br + 1
    ly0, ly1 = cell_range(cy, ny, d)
    usable = (X != BLANK) & (Y != BLANK)
    means = {}
    for l in range(ly0, ly1 + 1):
        rows = [y - 1 for y in range(cy + l * d - br, cy + l * d + br + 1) if 1 <= y <= ny]
        u = usable[:, rows]
        n = int(u.sum())
        if n > d // 3:
            means[l] = (X[:, rows][u].sum() / n, Y[:, rows][u].sum() / n)
    return means, (ly0, ly1)


def knots(G, ly0, ly1):
    ceil3 = lambda v: -((-v) // 3)
    py0 = ceil3(ly0) if ly0 <= 0 else 1
    py1 = ly1 // 3 if ly1 >= 0 else -1
    Z, widen = [], 0
    for q in range(py0, py1 + 1):
        vals = [G[3 * q + i] for i in (-1, 0, 1) if 3 * q + i in G]
        w = 0
        while not vals and w < 10:
            w += 1
            widen += 1
            vals = [G[3 * q + i] for i in range(-w, w + 1) if ly0 <= 3 * q + i <= ly1 and 3 * q + i in G]
        Z.append(np.median(vals) if vals else np.nan)
    Z = np.array(Z)
    if np.isnan(Z).any():
        Z[np.isnan(Z)] = np.median(Z[~np.isnan(Z)])
    return (py0, py1), Z, widen


def main():
    xf, yf, of, text, name, br, cy, binf, medf = sys.argv[1:10]
    br, cy = int(br), int(cy)
    d = 2 * br + 1
    X = fits.getdata(xf).astype(np.float64).T  # X[x-1, y-1]
    Y = fits.getdata(yf).astype(np.float64).T
    out = fits.getdata(of).astype(np.float64).T
    nx, ny = Y.shape
    means, (ly0, ly1) = strips(X, Y, br, cy)
    G = {l: (mx / my if name == "abs" else my - mx) for l, (mx, my) in means.items() if my != 0}
    (py0, py1), Z, widen = knots(G, ly0, ly1)
    printed = open(text).read()
    failures = []
    for label, value in zip(("iy0", "iy1", "py0", "py1"), (ly0, ly1, py0, py1)):
        if f" {label} = {value}\n" not in printed:
            failures.append(f"{label} = {value} not printed")
    if printed.count("h: ") != widen:
        failures.append(f"{printed.count('h: ')} widening lines, expected {widen}")
    yk = np.array([cy + 3 * q * d for q in range(py0, py1 + 1)], dtype=float)
    ref = CubicSpline(yk, Z, bc_type="natural")(np.arange(1, ny + 1, dtype=float))
    if not (out == out[:1, :]).all():
        failures.append("a row of the surface is not constant")
    diff = np.abs(out[0] - ref) / np.maximum(1.0, np.abs(ref))
    if not diff.max() <= 1e-5:
        failures.append(f"surface differs by {diff.max()} (relative)")
    # The painted images: strips over the rows centre ± d/2, knots over yk ± 3d/2 within the
    # strips, both within the rows of Y that hold data.
    rows = np.nonzero((Y != BLANK).any(axis=0))[0] + 1
    jy0, jy1 = rows[0], rows[-1]
    painted_bin = np.zeros(ny)
    for l in range(ly0, ly1 + 1):
        c = cy + l * d
        for y in range(max(c - d // 2, jy0), min(c + d // 2, jy1) + 1):
            painted_bin[y - 1] = np.float32(G.get(l, BLANK))
    painted_med = np.zeros(ny)
    lo, hi = cy + ly0 * d - d // 2, cy + ly1 * d + d // 2
    for q, z in zip(range(py0, py1 + 1), Z):
        y0, y1 = max(cy + 3 * q * d - 3 * d // 2, lo, jy0), min(cy + 3 * q * d + 3 * d // 2, hi, jy1)
        painted_med[y0 - 1:y1] = np.float32(z)
    for what, f, want in (("strip", binf, painted_bin), ("knot", medf, painted_med)):
        differ = ~np.isclose(fits.getdata(f).astype(np.float64).T, want[np.newaxis, :], rtol=1e-6, atol=0)
        if differ.any():
            failures.append(f"{what} image differs in {int(differ.sum())} pixels")
    finish(f"strips {len(G)} knots {Z.size} widened {widen} max diff {diff.max()}", failures)


if __name__ == "__main__":
    main()
