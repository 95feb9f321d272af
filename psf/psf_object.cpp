// The psf object: construction, sizes and the whole fine-grid operations.

#include <climits>
#include <cmath>
#include <iostream>

#include "psf/korven_lib.h"
#include "psf/psf_steps.h"
#include "psf/usable_pixel.h"

namespace {

// The fine grid and its error over -N..N, both 0.
void make_fine_grid(orv::MArray<double, 2>& grid, orv::MArray<double, 2>& error, int N) {
  grid.makeReference(orv::MArray<double, 2>(orv::Range(-N, N), orv::Range(-N, N)));
  error.makeReference(orv::MArray<double, 2>(orv::Range(-N, N), orv::Range(-N, N)));
  grid = 0.0;
  error = 0.0;
}

// The largest magnitude of the cells of the fine grid and its error (cells that are no numbers
// left out).
double largest_cell(const orv::MArray<double, 2>& grid, const orv::MArray<double, 2>& error) {
  double largest = 0.0;
  for (const orv::MArray<double, 2>* a : {&grid, &error})
    for (int j = a->first(2); j <= a->last(2); ++j)
      for (int i = a->first(1); i <= a->last(1); ++i) largest = std::fmax(largest, std::fabs((*a)(i, j)));
  return largest;
}

}  // namespace

int PsfSteps::fine_half__(int analyt, int subgrid) {
  const long long N = static_cast<long long>(analyt) * subgrid + subgrid / 2;
  return N > INT_MAX ? INT_MAX : N < INT_MIN ? INT_MIN : static_cast<int>(N);
}

bool PsfSteps::sizes_ok__(int boxlen, int analyt, int subgrid, int interpolation) {
  const long long N = static_cast<long long>(analyt) * subgrid + subgrid / 2;
  return boxlen >= 0 && boxlen <= psf::kMaxHalfSize && analyt >= 0 && subgrid >= 1 &&
         interpolation <= psf::kMaxInterpolation && N <= psf::kMaxHalfSize;
}

bool PsfSteps::sizes_ok__(const psf& self) {
  return sizes_ok__(self._boxlen, self._analyt, self._subgrid, self._interpolation);
}

bool PsfSteps::check_sizes__(const psf& self, const char* call) {
  if (sizes_ok__(self)) return true;
  std::cout << "error: no psf of boxlen " << self._boxlen << ", analyt " << self._analyt << ", subgrid "
            << self._subgrid << ", interpolation " << self._interpolation << " in " << call << std::endl;
  return false;
}

bool PsfSteps::grid_ready__(const psf& self) {
  if (!sizes_ok__(self)) return false;
  const int N = self._slen;
  for (const orv::MArray<double, 2>* a : {&self._psf, &self._epsf})
    if (a->isEmpty() || a->first(1) != -N || a->last(1) != N || a->first(2) != -N || a->last(2) != N)
      return false;
  return true;
}

bool PsfSteps::check_error_image__(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                                   const char* call) {
  if (psf_pixels::same_extent(image, error)) return true;
  std::cout << "error: the error image does not match the image in " << call << std::endl;
  return false;
}

psf::psf() : _boxlen(0), _analyt(0), _subgrid(0), _subpixel(0), _interpolation(0), _slen(0) {}

// Sizes outside the domain make no arrays: the object measures nothing until sizes in the
// domain are set and a PSF is made or read.
psf::psf(int boxlen, int analyt, int subgrid, int interpolation)
    : _boxlen(boxlen),
      _analyt(analyt),
      _subgrid(subgrid),
      _subpixel(0),
      _interpolation(interpolation),
      _slen(PsfSteps::fine_half__(analyt, subgrid)) {
  if (!PsfSteps::check_sizes__(*this, "psf")) return;
  make_fine_grid(_psf, _epsf, _slen);
  make_fine_grid(_binned_psf, _ebinned_psf, _analyt);
}

void psf::set_analyt(int analyt) {
  _analyt = analyt;
  _slen = PsfSteps::fine_half__(_analyt, _subgrid);
}

void psf::set_subgrid(int subgrid) {
  _subgrid = subgrid;
  _slen = PsfSteps::fine_half__(_analyt, _subgrid);
}

// A sum of 0 (or one that is not finite, or so small that a cell divided by it passes the
// doubles) cannot normalise: the grid is kept.
void psf::normalize_psf() {
  if (_psf.isEmpty()) return;
  const double s = orv::sum(_psf);
  if (s == 0.0 || !std::isfinite(s) || !std::isfinite(largest_cell(_psf, _epsf) / s)) {
    std::cout << "error: psf sum is " << s << ", psf not normalized" << std::endl;
    return;
  }
  _psf /= s;
  _epsf /= s;
}

// A factor that is not finite, or one that would carry a cell beyond the doubles, would leave
// cells that are no numbers: the grid is kept.
void psf::factor(double f) {
  if (_psf.isEmpty()) return;
  if (!std::isfinite(f) || !std::isfinite(largest_cell(_psf, _epsf) * f)) {
    std::cout << "error: psf factor " << f << " not applied" << std::endl;
    return;
  }
  _psf *= f;
  _epsf *= f;
}

void psf::print_norm_psf() const {
  const double s = _psf.isEmpty() ? 0.0 : orv::sum(_psf);
  std::cout << " psf-norm = " << s << std::endl;
}
