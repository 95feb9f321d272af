// Analytic PSFs on the fine grid: elliptical Gaussian and elliptical Moffat
// profiles given by their FWHM along two rotated axes.

#include <cmath>
#include <iostream>

#include "psf/korven_lib.h"
#include "psf/psf_steps.h"

namespace {

// The sum of the profile over the central pixel's cells; the rotated coordinates of cell (i, j)
// are u = cos·i + sin·j, v = cos·j - sin·i.
template <typename Profile>
double central_norm(int subgrid, double angle, Profile profile) {
  const double c = std::cos(angle), s = std::sin(angle);
  double norm = 0.0;
  const int h = subgrid / 2;
  for (int i = -h; i <= h; ++i)
    for (int j = -h; j <= h; ++j) norm += profile(c * i + s * j, c * j - s * i);
  return norm;
}

// The profile / norm over -N..N and its error 1.0 in every cell, into new arrays; false when a
// cell is not a finite number (a profile that the arguments do not define, or one narrower than
// the doubles resolve).
template <typename Profile>
bool scale_profile(orv::MArray<double, 2>& psf, orv::MArray<double, 2>& epsf, int slen, double angle,
                   double norm, Profile profile) {
  psf.makeReference(orv::MArray<double, 2>(orv::Range(-slen, slen), orv::Range(-slen, slen)));
  epsf.makeReference(orv::MArray<double, 2>(orv::Range(-slen, slen), orv::Range(-slen, slen)));
  const double c = std::cos(angle), s = std::sin(angle);
  const double scale = 1 / norm;
  bool finite = std::isfinite(scale);
  for (int j = -slen; j <= slen; ++j) {
    for (int i = -slen; i <= slen; ++i) {
      psf(i, j) = profile(c * i + s * j, c * j - s * i) * scale;
      epsf(i, j) = 1.0;
      finite = finite && std::isfinite(psf(i, j));
    }
  }
  return finite;
}

// Widths, angle and beta of a profile: widths finite and above 0, the angle finite (and beta,
// for the Moffat profile, finite and above 0). False, after a message naming them, otherwise.
bool profile_arguments_ok(const char* call, double fwhm_x, double fwhm_y, double angle, const double* beta) {
  auto positive = [](double v) { return v > 0 && std::isfinite(v); };
  if (positive(fwhm_x) && positive(fwhm_y) && std::isfinite(angle) && (beta == nullptr || positive(*beta)))
    return true;
  std::cout << "error: no profile of fwhm " << fwhm_x << " x " << fwhm_y << ", angle " << angle;
  if (beta != nullptr) std::cout << ", beta " << *beta;
  std::cout << " in " << call << ", psf not changed" << std::endl;
  return false;
}

}  // namespace

// Arguments outside the domain, or a profile whose cells are not all finite numbers, leave the
// fine grid as it was, after a message.
void psf::generate_gauss(double fwhm_x, double fwhm_y, double angle, int verbose) {
  if (!PsfSteps::check_sizes__(*this, "generate_gauss") ||
      !profile_arguments_ok("generate_gauss", fwhm_x, fwhm_y, angle, nullptr))
    return;
  const double sx = fwhm_x * _subgrid / 2.3548200450309493;
  const double sy = fwhm_y * _subgrid / 2.3548200450309493;
  auto g = [&](double u, double v) { return std::exp(-(u * u / (2 * sx * sx) + v * v / (2 * sy * sy))); };
  const double norm = central_norm(_subgrid, angle, g);
  orv::MArray<double, 2> grid, error;
  if (!scale_profile(grid, error, _slen, angle, norm, g)) {
    std::cout << "error: the profile of fwhm " << fwhm_x << " x " << fwhm_y
              << " is no finite number in every cell in generate_gauss, psf not changed" << std::endl;
    return;
  }
  std::cout << "norm=" << norm << std::endl;
  PsfSteps::install_grid__(_psf, grid);
  PsfSteps::install_grid__(_epsf, error);
  if (verbose > 2) {
    binning(0, 0);
    write_binned_psf("psftest00.fits");
    double x = 0, y = 0, amplitude = 0;
    const int status = fgauss(_binned_psf, _ebinned_psf, x, y, amplitude, 0.0, verbose);
    std::cout << "amplitude=" << amplitude << ", x=" << x << ", y=" << y << std::endl;
    if (status != 0) std::cout << " err" << status << " in fgauss" << std::endl;
  }
}

void psf::generate_moffat(double fwhm_x, double fwhm_y, double angle, double beta, int verbose) {
  if (!PsfSteps::check_sizes__(*this, "generate_moffat") ||
      !profile_arguments_ok("generate_moffat", fwhm_x, fwhm_y, angle, &beta))
    return;
  const double F1 = fwhm_x * _subgrid, F2 = fwhm_y * _subgrid;
  const double c = 2 * std::sqrt(std::pow(2.0, 1 / beta) - 1);
  auto m = [&](double u, double v) {
    const double cu = c * u / F1, cv = c * v / F2;
    return std::pow(1 + cu * cu + cv * cv, -beta);
  };
  const double norm = central_norm(_subgrid, angle, m);
  orv::MArray<double, 2> grid, error;
  if (!scale_profile(grid, error, _slen, angle, norm, m)) {
    std::cout << "error: the profile of fwhm " << fwhm_x << " x " << fwhm_y << ", beta " << beta
              << " is no finite number in every cell in generate_moffat, psf not changed" << std::endl;
    return;
  }
  std::cout << norm << std::endl;
  PsfSteps::install_grid__(_psf, grid);
  PsfSteps::install_grid__(_epsf, error);
  if (verbose > 2) {
    binning(0, 0);
    write_binned_psf("psftest00.fits");
    double sky = 0, slope_x = 0, slope_y = 0, x = 0, y = 0;
    double amplitude, a3, a4, fitted_angle, fitted_beta, chi;
    const int status = fmoffat(_binned_psf, _ebinned_psf, sky, slope_x, slope_y, beta, beta, 0.0,
                               2 * std::sqrt(F1 * F1 + F2 * F2), x, y, amplitude, a3, a4, fitted_angle,
                               fitted_beta, chi, verbose);
    if (status != 0) std::cout << " err" << status << " in fmoffat" << std::endl;
  }
}
