// Sub-pixel redistribution of a star stamp onto the fine grid: a local
// polynomial surface per pixel, integrated over Q x Q sub-cells (Q = 5·S) that
// land in the fine cells of an affine mapping.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <vector>

#include "numerics/linsolve.h"
#include "orv/fits/fits_image.h"
#include "psf/divvy_stages.h"
#include "psf/korven_lib.h"
#include "psf/psf_steps.h"
#include "psf/usable_pixel.h"

int psf::erzeuge_M(orv::MArray<double, 2>& M, int k) {
  // No surface of negative order, nor one above kMaxInterpolation: M is left as it is.
  if (k < 0 || k > kMaxInterpolation) return -1;
  const int m = 2 * k + 1;
  const int n = m * m;
  // M is filled in place; one without the n x n shape from index 1 is made anew.
  if (M.isEmpty() || M.first(1) != 1 || M.last(1) != n || M.first(2) != 1 || M.last(2) != n)
    M.makeReference(orv::MArray<double, 2>(n, n));
  // Row 1: the integrals of y^(p-1)·x^(q-1) over the pixel; then one row per
  // neighbour centre (dy outer, dx inner, (0, 0) left out).
  for (int p = 1; p <= m; ++p)
    for (int q = 1; q <= m; ++q) M(1, (p - 1) * m + q) = 1.0 / (p * q);
  int row = 1;
  for (int dy = -k; dy <= k; ++dy) {
    for (int dx = -k; dx <= k; ++dx) {
      if (dx == 0 && dy == 0) continue;
      ++row;
      for (int p = 1; p <= m; ++p)
        for (int q = 1; q <= m; ++q)
          M(row, (p - 1) * m + q) = std::pow(dy + 0.5, p - 1) * std::pow(dx + 0.5, q - 1);
    }
  }
  orv::MArray<double, 1> rhs(n);
  rhs = 0.0;
  if (gaussj(M, n, rhs) != 0) std::cout << " error in gaussj" << std::endl;
  return 0;
}

template <typename T>
void psf::divvy(const orv::MArray<T, 2>& img, const orv::MArray<T, 2>& err, orv::MArray<double, 2>& out,
                orv::MArray<double, 2>& eout, const double* a, int verbose) {
  // A negative highest order means no neighbours: order 0, the pixel's flux spread evenly. No
  // order above the stamp's half-size is ever used (a pixel's rings reach the stamp's border
  // first), so none above it is made.
  const int S = _subgrid, Q = 5 * S;
  const int widest = std::max(0, std::min(img.length(1), img.length(2)) - 1) / 2;
  const int K = std::min(std::max(_interpolation, 0), widest);
  // Without fine cells per pixel (a default-constructed object), or with other sizes outside the
  // domain, no sub-cell reaches the grid: every cell stays 0 with error 0.
  // So does a stamp whose error image has other ranges (which would be read outside it).
  const bool sameRanges = psf_pixels::same_extent(img, err);
  if (!sameRanges) std::cout << "error: stamp and error image of different shapes!" << std::endl;
  if (S < 1 || !sameRanges || !PsfSteps::check_sizes__(*this, "divvy")) {
    if (!out.isEmpty()) out = 0.0;
    if (!eout.isEmpty()) eout = 0.0;
    return;
  }
  const psf_divvy::PaddedStamp stamp = psf_divvy::padded_stamp(img, err, K);
  psf_divvy::FineGrid grid(out, eout);
  if (verbose > 3) {
    std::cout << stamp.x1 << "..." << stamp.x2 << std::endl << stamp.y1 << "..." << stamp.y2 << std::endl;
    std::cout << grid.x1 << "..." << grid.x2 << std::endl << grid.y1 << "..." << grid.y2 << std::endl;
  }
  // The inverse surface matrix of every order 0..K, and the sub-cell tables, once per call.
  std::vector<orv::MArray<double, 2>> Minv;
  for (int k = 0; k <= K; ++k) {
    const int mm = (2 * k + 1) * (2 * k + 1);
    Minv.emplace_back(mm, mm);
    erzeuge_M(Minv.back(), k);
  }
  const psf_divvy::SubCells cells(Q, K, a);
  if (verbose > 3)
    std::cout << "Groesse integ_basis: " << static_cast<long>(Q) * Q * cells.n * cells.n * (K + 1)
              << std::endl;

  const auto t0 = std::chrono::steady_clock::now();
  out = 0.0;
  eout = 0.0;
  psf_divvy::spread_pixels(stamp, Minv, cells, grid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (verbose > 3) std::cout << std::endl << "    ended after " << seconds << " sec" << std::endl;

  const orv::MArray<double, 2> cov = psf_divvy::coverage(grid, Q);
  if (verbose > 3) orv::writeFitsImage("count.fits", cov, -32);
  psf_divvy::normalise(grid, cov, S);
  psf_divvy::mark_masked_pixels(stamp, cells, grid);
  if (verbose > 3)
    std::cout << "sum :  " << std::setprecision(20) << std::setw(25) << orv::sum(out) << std::endl;
}

template void psf::divvy<float>(const orv::MArray<float, 2>&, const orv::MArray<float, 2>&,
                                orv::MArray<double, 2>&, orv::MArray<double, 2>&, const double*, int);
