#!/usr/bin/env python3
"""Noisy field pairs and an independent least-squares solve of field difference imaging.

  field_orders_reference.py make N SEED DIR [blank]
      writes DIR/ref.fits, DIR/img.fits and their error images e.ref.fits, e.img.fits: N x N
      pixels, stars on a sky of 200, the image ref/0.8 + 50 with Poisson-like noise, the
      reference four times deeper; with "blank" the image holds the sky and its noise alone.
  field_orders_reference.py solve DIR REGION ORDER...
      for each background order, the absorption 1/f, f the coefficient of the flux basis in the
      weighted least-squares fit of the image
      by the background term images and the basis-convolved references that the reference step
      wrote in DIR, over the kernel fit's pixels of REGION (x1:x2,y1:y2), one line per order.
      The columns are scaled to unit length and solved by numpy's Householder QR: no normal
      equations. The kernel's columns come first and the background terms follow by their
      order, so that the columns of every order are the first ones of the highest: one
      factorisation serves every order.
"""
import sys

import numpy as np
from astropy.io import fits

HALF = 17  # the kernel's half size
KERNEL_PARAMETERS = 50


def make(n, seed, d, blank):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[1:n + 1, 1:n + 1].astype(float)
    light = np.full((n, n), 200.0)
    for _ in range(n * n // 2000):
        sx, sy = rng.uniform(1, n, 2)
        flux = 1000 + 30000 * rng.random() ** 2
        light += flux / (2 * np.pi * 4) * np.exp(-((x - sx) ** 2 + (y - sy) ** 2) / 8)
    image = np.full((n, n), 300.0) if blank else light / 0.8 + 50.0
    images = {
        "ref.fits": light + np.sqrt(light) / 4 * rng.standard_normal((n, n)),
        "img.fits": image + np.sqrt(image) * rng.standard_normal((n, n)),
        "e.ref.fits": np.sqrt(light) / 4,
        "e.img.fits": np.sqrt(image),
    }
    for name, a in images.items():
        fits.PrimaryHDU(a.astype(np.float32)).writeto(d + "/" + name, overwrite=True)


def span(first, last, n):
    first, last = min(max(first, 1), n), min(max(last, 1), n)
    return max(first, 1 + HALF), min(last, n - HALF)


def solve(d, region, orders):
    read = lambda name: fits.getdata(d + "/" + name).astype(np.float64)
    image, error = read("img.fits"), read("e.img.fits")
    ny, nx = image.shape
    (x1, x2), (y1, y2) = [map(int, s.split(":")) for s in region.split(",")]
    mx0, mx1 = span(x1, x2, nx)
    my0, my1 = span(y1, y2, ny)
    area = (slice(my0 - 1, my1), slice(mx0 - 1, mx1))
    I, E = image[area], error[area]
    usable = (read("rmask_calc.fits")[area] != 0) & (I != 0) & (E > 0)
    root_weight = np.sqrt(1.0 / (read("e2.image_r.fits")[area] + E * E))[usable]
    kernel = [read("cc%04d.fits" % q)[area][usable] for q in range(1, KERNEL_PARAMETERS + 1)]
    highest = max(orders)
    terms = [read("bb%02d%02d.fits" % (i, k - i))[area][usable]
             for k in range(highest + 1) for i in range(k + 1)]
    A = np.stack(kernel + terms, axis=1) * root_weight[:, None]
    length = np.linalg.norm(A, axis=0)
    # R of the columns with the weighted image beside them: its last column is Q^T times the image.
    r = np.linalg.qr(np.column_stack([A / length, I[usable] * root_weight]), mode="r")
    for order in orders:
        n = KERNEL_PARAMETERS + (order + 1) * (order + 2) // 2
        coef = np.linalg.solve(r[:n, :n], r[:n, -1]) / length[:n]
        print("%d %.10g" % (order, 1.0 / coef[0]))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5:] == ["blank"])
    else:
        solve(sys.argv[2], sys.argv[3], [int(o) for o in sys.argv[4:]])
