// Position measurement: a Gaussian dip fitted to the local nchi map about a
// star gives its sub-cell centre; flux and error come from the maps there.

#include <algorithm>
#include <cmath>
#include <iostream>

#include "numerics/convert.h"
#include "orv/fits/fits_image.h"
#include "psf/korven_lib.h"
#include "psf/star_lists.h"
#include "psf/usable_pixel.h"

namespace {

// The map in single precision, as the star finder's map files hold theirs: a cell without a value
// (1e100, beyond the float range) becomes an infinity.
orv::MArray<float, 2> single_precision(const orv::MArray<double, 2>& map) {
  orv::MArray<float, 2> out(map.length(1), map.length(2));
  for (int j = 1; j <= map.length(2); ++j)
    for (int i = 1; i <= map.length(1); ++i)
      out(i, j) = static_cast<float>(map(map.first(1) + i - 1, map.first(2) + j - 1));
  return out;
}

// The lowest cell of the map, the first strictly below all before it (first axis outer), into
// (mi, mj); false when no cell has a value, or when the lowest lies beside a cell without one (a
// pixel at the star that cannot be used, a position the PSF cannot be matched at): the dip may
// then lie among those.
bool lowest_cell(const orv::MArray<double, 2>& nchi, int& mi, int& mj) {
  mi = mj = 0;
  double lowest = 1e100;
  for (int i = nchi.first(1); i <= nchi.last(1); ++i)
    for (int j = nchi.first(2); j <= nchi.last(2); ++j)
      if (nchi(i, j) < lowest) {
        lowest = nchi(i, j);
        mi = i;
        mj = j;
      }
  if (lowest >= 1e100) return false;
  for (int i = std::max(mi - 1, nchi.first(1)); i <= std::min(mi + 1, nchi.last(1)); ++i)
    for (int j = std::max(mj - 1, nchi.first(2)); j <= std::min(mj + 1, nchi.last(2)); ++j)
      if (nchi(i, j) >= 1e100) return false;
  return true;
}

}  // namespace

int psf::measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double& x,
                     double& y, double& flux, double& eflux, double radius, int box, int index,
                     int verbose) const {
  const long R = _analyt;
  // A box of no cells, or one whose map would pass psf::kMaxLocalMapCells, measures nothing.
  if (box < 0 || (2.0 * box + 1) * (2.0 * box + 1) > kMaxLocalMapCells) return 1;
  if (!psf_pixels::placeable(x, y)) return 1;
  const long ix = std::lrint(x), iy = std::lrint(y);
  if (!(image.first(1) + R + 3 <= ix && ix <= image.last(1) - R - 2 && image.first(2) + R + 3 <= iy &&
        iy <= image.last(2) - R - 2))
    return 1;
  orv::MArray<double, 2> nchi, fluxMap, efluxMap;
  mapping(image, error, x, y, nchi, fluxMap, efluxMap, box, box, radius, 1);
  if (verbose > 2) {
    orv::writeFitsImage("nchi_" + int2str(index, 5) + ".fits", single_precision(nchi), -32);
    orv::writeFitsImage("flux_" + int2str(index, 5) + ".fits", single_precision(fluxMap), -32);
  }
  int mi, mj;
  if (!lowest_cell(nchi, mi, mj)) return 1;
  // Fit cells about it; cells without a value (1e100 or 0) take no part.
  const int h = box / 2;
  const double limit = static_cast<double>(h) * (h + 1);
  auto fitCell = [&](int i, int j) {
    const double v = nchi(i, j);
    return (i - mi) * (i - mi) + (j - mj) * (j - mj) < limit && v != 0 && v != 1e100;
  };
  int n = 0;
  for (int i = nchi.first(1); i <= nchi.last(1); ++i)
    for (int j = nchi.first(2); j <= nchi.last(2); ++j) n += fitCell(i, j);
  if (n < 8) return 1;
  orv::MArray<double, 1> xs(n), ys(n), zs(n), sig(n);
  double highest = -1e100, low = 1e100;
  int k = 0;
  for (int i = nchi.first(1); i <= nchi.last(1); ++i)
    for (int j = nchi.first(2); j <= nchi.last(2); ++j) {
      if (!fitCell(i, j)) continue;
      ++k;
      xs(k) = i;
      ys(k) = j;
      zs(k) = nchi(i, j);
      sig(k) = 1.0;
      highest = std::max(highest, nchi(i, j));
      low = std::min(low, nchi(i, j));
    }
  orv::MArray<double, 1> a(7);
  orv::MArray<int, 1> ia(7);
  a(1) = highest;
  a(2) = low - highest;
  a(3) = 0.6931471805599453;
  a(4) = 0.44317102453383117;
  a(5) = mi;
  a(6) = mj;
  a(7) = 1.7453292519943296e-4;
  ia = 1;
  Class_gauss_fit fit(xs, ys, zs, sig, a, ia);
  fit.maxiter = 1000;
  fit.calc();
  std::cout.precision(10);
  if (fit.a(1) + fit.a(2) == 0) return 1;
  const int P = std::max(_subpixel, 1);
  const double px = ix + fit.a(5) / P, py = iy + fit.a(6) / P;
  if (std::sqrt((px - x) * (px - x) + (py - y) * (py - y)) > 0.75 * box / P) return 1;
  const long ci = std::lrint(fit.a(5)), cj = std::lrint(fit.a(6));
  if (ci < nchi.first(1) || ci > nchi.last(1) || cj < nchi.first(2) || cj > nchi.last(2)) return 1;
  // The cell of the measured place must hold a flux: one without a value measures nothing.
  if (!(efluxMap(ci, cj) < 1e100) || !std::isfinite(px) || !std::isfinite(py)) return 1;
  x = px;
  y = py;
  flux = fluxMap(ci, cj);
  eflux = efluxMap(ci, cj);
  return 0;
}

int psf::measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double& x,
                     double& y, double radius, int box, int index, int verbose) const {
  double flux, eflux;
  return measure_pos(image, error, x, y, flux, eflux, radius, box, index, verbose);
}

int psf::measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                     orv::MArray<double, 1>& x, orv::MArray<double, 1>& y, orv::MArray<double, 1>& flux,
                     orv::MArray<double, 1>& eflux, double radius, int box, int verbose) const {
  // Lists of different stars are refused: nothing is measured, and the answer is 1.
  if (!psf_lists::same_stars(x, y, flux, eflux)) return 1;
  for (int k = x.first(1); k <= x.last(1); ++k)
    measure_pos(image, error, x(k), y(k), flux(k), eflux(k), radius, box, k, verbose);
  return 0;
}

int psf::measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                     orv::MArray<double, 1>& x, orv::MArray<double, 1>& y, double radius, int box,
                     int verbose) const {
  if (!psf_lists::same_stars(x, y)) return 1;
  orv::MArray<double, 1> flux(x.length(1)), eflux(x.length(1));
  flux.setBase(x.first(1));
  eflux.setBase(x.first(1));
  flux = 0.0;
  eflux = 0.0;
  return measure_pos(image, error, x, y, flux, eflux, radius, box, verbose);
}
