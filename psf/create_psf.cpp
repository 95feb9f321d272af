// The fine-grid PSF built from standard stars: per star a stamp, an optional
// Moffat fit for the local sky, sky subtraction, division onto the fine grid
// and the sum; an outer Moffat extension when the PSF outgrows the fit box.

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "orv/fits/fits_image.h"
#include "psf/korven_lib.h"
#include "psf/psf_steps.h"
#include "psf/star_lists.h"
#include "psf/usable_pixel.h"

namespace {

constexpr double kExcluded = -1e10;
constexpr double kFree = 12345.0;  // the free marker of the profile fits

// A numbered file name such as "starpsf_007.fits".
std::string numbered(const char* format, int k) {
  char name[64];
  std::snprintf(name, sizeof name, format, k);
  return name;
}

// Names the file, then writes the image in single precision.
template <class T>
void write_float(const std::string& name, const orv::MArray<T, 2>& a) {
  std::cout << name << std::endl;
  orv::writeFitsImage(name, a, -32);
}

// A copy of img over c ± h on both axes, indexed -h..h.
orv::MArray<float, 2> stamp(const orv::MArray<float, 2>& img, int cx, int cy, int h) {
  orv::MArray<float, 2> s(orv::Range(-h, h), orv::Range(-h, h));
  for (int j = -h; j <= h; ++j)
    for (int i = -h; i <= h; ++i) s(i, j) = img(cx + i, cy + j);
  return s;
}

bool inside(const orv::MArray<float, 2>& img, int cx, int cy, int h) {
  return cx - h >= img.first(1) && cx + h <= img.last(1) && cy - h >= img.first(2) && cy + h <= img.last(2);
}

// The per-star lists of create_psf: star k is element k of each.
struct StarLists {
  orv::MArray<double, 1> x, y, sky, slope_x, slope_y, weight;
};

// The bounds of the Moffat fits: beta and the FWHM in pixels.
struct FitBounds {
  double beta_min, beta_max, fwhm_min, fwhm_max;
};

// The header of the table of per-star fits (verbose > 2).
void print_fit_header(int n, bool fit) {
  std::cout << "constructing PSF using " << n << " standard stars..." << std::endl << std::endl;
  std::cout << "        nchi  iterations        good     surface          ax          ay   amplitude"
            << "        xcen        ycen       xfwhm       yfwhm       angle        beta" << std::endl;
  if (fit) std::cout << std::string(156, '-') << std::endl;
}

// The R-stamps of star k, cut about its nearest pixel (ix, iy), when the star has a pixel and
// its B- and R-stamps lie inside the image; with fit, the Moffat fit to its B-stamp first, which
// writes the fitted plane back into the lists. False, after a message, for a star not used.
bool cut_star(psf& p, const orv::MArray<float, 2>& img, const orv::MArray<float, 2>& err, StarLists& stars,
              int k, const FitBounds& bounds, bool fit, int verbose, orv::MArray<float, 2>& starImage,
              orv::MArray<float, 2>& starError) {
  const int B = p.get_boxlen(), R = p.get_analyt();
  if (!psf_pixels::placeable(stars.x(k), stars.y(k))) {
    std::cout << "star " << k << " at x = " << stars.x(k) << ", y = " << stars.y(k)
              << " has no pixel, skipped" << std::endl;
    return false;
  }
  const int ix = static_cast<int>(std::lrint(stars.x(k))), iy = static_cast<int>(std::lrint(stars.y(k)));
  // A star whose stamps reach outside the image cannot be cut.
  if (!inside(img, ix, iy, B) || !inside(img, ix, iy, R) || !inside(err, ix, iy, B) ||
      !inside(err, ix, iy, R)) {
    std::cout << "star " << k << " at x = " << stars.x(k) << ", y = " << stars.y(k)
              << " too near the image edge, skipped" << std::endl;
    return false;
  }
  orv::MArray<float, 2> boxImage = stamp(img, ix, iy, B), boxError = stamp(err, ix, iy, B);
  if (fit) {
    double xc = stars.x(k), yc = stars.y(k), amplitude, a3, a4, angle, beta, chi;
    const int status = p.fmoffat(boxImage, boxError, stars.sky(k), stars.slope_x(k), stars.slope_y(k),
                                 bounds.beta_min, bounds.beta_max, bounds.fwhm_min, bounds.fwhm_max, xc, yc,
                                 amplitude, a3, a4, angle, beta, chi, verbose);
    if (status != 0 && verbose > 2) std::cout << " err" << status << " in fmoffat" << std::endl;
    // A failed fit writes nothing back: a parameter it was to find still holds the free marker,
    // which is no sky.
    if (status != 0 && (stars.sky(k) == kFree || stars.slope_x(k) == kFree || stars.slope_y(k) == kFree)) {
      std::cout << "star " << k << " at x = " << stars.x(k) << ", y = " << stars.y(k)
                << ": no sky, its Moffat fit failed (status " << status << "), skipped" << std::endl;
      return false;
    }
  }
  if (!std::isfinite(stars.sky(k)) || !std::isfinite(stars.slope_x(k)) || !std::isfinite(stars.slope_y(k))) {
    std::cout << "star " << k << " at x = " << stars.x(k) << ", y = " << stars.y(k)
              << ": its sky is no number, skipped" << std::endl;
    return false;
  }
  starImage.makeReference(R == B ? boxImage : stamp(img, ix, iy, R));
  starError.makeReference(R == B ? boxError : stamp(err, ix, iy, R));
  if (verbose > 7) {
    write_float(numbered("starpsf0_%3.3i.fits", k), starImage);
    write_float(numbered("e.starpsf0_%3.3i.fits", k), starError);
  }
  return true;
}

// Subtracts star k's sky plane from every pixel of its R-stamp that is not exactly 0; returns
// the number of pixels that are.
int subtract_sky(orv::MArray<float, 2>& starImage, const StarLists& stars, int k, int R) {
  int zeros = 0;
  for (int j = -R; j <= R; ++j) {
    for (int i = -R; i <= R; ++i) {
      float& v = starImage(i, j);
      if (v == 0) {
        ++zeros;
        continue;
      }
      v = static_cast<float>(v - ((i * stars.slope_x(k) + stars.sky(k)) + j * stars.slope_y(k)));
    }
  }
  return zeros;
}

// Adds a star's fine-grid PSF Pk and error Ek to the sums; a cell that Pk leaves 0 (or Ek
// negative) is excluded from that sum for good.
void add_to_sums(orv::MArray<double, 2>& sumPsf, orv::MArray<double, 2>& sumErr,
                 const orv::MArray<double, 2>& Pk, const orv::MArray<double, 2>& Ek, int N) {
  for (int j = -N; j <= N; ++j) {
    for (int i = -N; i <= N; ++i) {
      double& p = sumPsf(i, j);
      double& e = sumErr(i, j);
      p = (p == kExcluded || Pk(i, j) == 0) ? kExcluded : p + Pk(i, j);
      e = (e == kExcluded || Ek(i, j) < 0) ? kExcluded : e + Ek(i, j) * Ek(i, j);
    }
  }
}

// The final values: excluded cells 0; with weighted stars used (W != 0) the sums scaled by A / W,
// A the sum of all weights; the errors added in quadrature.
void finish_sums(orv::MArray<double, 2>& sumPsf, orv::MArray<double, 2>& sumErr, double W, double A, int N) {
  for (int j = -N; j <= N; ++j) {
    for (int i = -N; i <= N; ++i) {
      double& p = sumPsf(i, j);
      double& e = sumErr(i, j);
      if (W != 0) {
        p = p == kExcluded ? 0 : p / W * A;
        e = e == kExcluded ? 0 : std::sqrt(e) / W * A;
      } else {
        p = p == kExcluded ? 0 : p;
        e = e == kExcluded ? 0 : std::sqrt(e);
      }
    }
  }
}

// The PSF beyond the fit box (B < R): a Moffat profile fitted to the fine cells -B·S..B·S replaces
// every cell with i² + j² >= (B·S)(B·S - 1). Without a fitted profile the cells built from the
// stars stay.
void extend_with_moffat(const psf& p, orv::MArray<double, 2>& fine, orv::MArray<double, 2>& efine,
                        const FitBounds& bounds) {
  const int S = p.get_subgrid(), N = p.get_slen();
  const int h = p.get_boxlen() * S;
  // The fitted box lies inside the grid (B < R, so B·S < N); a grid without it is not extended.
  if (h > N || fine.first(1) > -h || fine.last(1) < h || fine.first(2) > -h || fine.last(2) < h) return;
  orv::MArray<double, 2> T(orv::Range(-h, h), orv::Range(-h, h)), ET(orv::Range(-h, h), orv::Range(-h, h));
  for (int j = -h; j <= h; ++j) {
    for (int i = -h; i <= h; ++i) {
      T(i, j) = fine(i, j);
      ET(i, j) = efine(i, j);
    }
  }
  double fsky = 0, fsx = 0, fsy = 0, xc = 0, yc = 0, amplitude = 0, a3 = 0, a4 = 0, angle = 0, beta = 0, chi;
  const int status = p.fmoffat(T, ET, fsky, fsx, fsy, bounds.beta_min, bounds.beta_max, S * bounds.fwhm_min,
                               S * bounds.fwhm_max, xc, yc, amplitude, a3, a4, angle, beta, chi, 0);
  if (status != 0) {
    std::cout << " err" << status << " in fmoffat" << std::endl;
    return;
  }
  // A profile whose values or errors would not be finite numbers (a negative amplitude has no
  // error) does not extend the grid either.
  if (!(amplitude > 0) || !std::isfinite(amplitude) || !std::isfinite(a3) || !std::isfinite(a4) ||
      !std::isfinite(angle) || !std::isfinite(beta) || !std::isfinite(xc) || !std::isfinite(yc))
    return;
  const double c = std::cos(angle), s = std::sin(angle);
  const double limit = static_cast<double>(h) * (h - 1);
  for (int i = -N; i <= N; ++i) {
    for (int j = -N; j <= N; ++j) {
      if (static_cast<double>(i) * i + static_cast<double>(j) * j < limit) continue;
      const double di = i - xc, dj = j - yc;
      const double u = c * di + s * dj, v = c * dj - s * di;
      fine(i, j) = amplitude * std::pow(1 + (a3 * u) * (a3 * u) + (a4 * v) * (a4 * v), -beta);
      efine(i, j) = std::sqrt(fine(i, j));
    }
  }
}

// The check of the finished PSF (verbose > 2): the centred pixel-grid PSF into "psftest00.fits"
// and a Moffat fit to it, which prints its row.
void verify_psf(psf& p, const FitBounds& bounds, int verbose) {
  if (verbose != 3) std::cout << std::string(156, '=') << std::endl;
  p.binning(0, 0);
  p.write_binned_psf("psftest00.fits");
  double fsky = 0, fsx = 0, fsy = 0, xc = 0, yc = 0, amplitude, a3, a4, angle, beta, chi;
  const int status =
      p.fmoffat(p.get_binned_psf(), p.get_ebinned_psf(), fsky, fsx, fsy, bounds.beta_min, bounds.beta_max,
                bounds.fwhm_min, bounds.fwhm_max, xc, yc, amplitude, a3, a4, angle, beta, chi, verbose);
  if (status != 0) std::cout << " err" << status << " in fmoffat" << std::endl;
}

}  // namespace

void psf::create_psf(orv::MArray<float, 2> img, orv::MArray<float, 2> err, orv::MArray<double, 1> x,
                     orv::MArray<double, 1> y, orv::MArray<double, 1> sky, orv::MArray<double, 1> slope_x,
                     orv::MArray<double, 1> slope_y, orv::MArray<double, 1> weight, double beta_min,
                     double beta_max, double fwhm_min, double fwhm_max, bool fit, int verbose) {
  // Sizes outside the domain, an error image of other index ranges and lists that do not all
  // hold the same stars are refused: the PSF is left as it was.
  if (!PsfSteps::check_sizes__(*this, "create_psf") || !PsfSteps::check_error_image__(img, err, "create_psf"))
    return;
  if (!psf_lists::same_stars(x, y, sky, slope_x, slope_y, weight)) return;
  const int R = _analyt, S = _subgrid, N = _slen;
  StarLists stars{x, y, sky, slope_x, slope_y, weight};
  const FitBounds bounds{beta_min, beta_max, fwhm_min, fwhm_max};
  if (verbose > 2) print_fit_header(x.length(1), fit);
  // The sums are made apart and become the PSF when a star was used.
  orv::MArray<double, 2> sumPsf(orv::Range(-N, N), orv::Range(-N, N)),
      sumErr(orv::Range(-N, N), orv::Range(-N, N));
  sumPsf = 0.0;
  sumErr = 0.0;
  double W = 0.0;
  int used = 0;
  orv::MArray<double, 2> Pk(orv::Range(-N, N), orv::Range(-N, N));
  orv::MArray<double, 2> Ek(orv::Range(-N, N), orv::Range(-N, N));

  for (int k = x.first(1); k <= x.last(1); ++k) {
    orv::MArray<float, 2> starImage, starError;
    if (!cut_star(*this, img, err, stars, k, bounds, fit, verbose, starImage, starError)) continue;
    const double dx = x(k) - std::lrint(x(k)), dy = y(k) - std::lrint(y(k));
    const double a[7] = {0.0, static_cast<double>(S), 0.0, 0.0, static_cast<double>(S), -S * dx, -S * dy};
    const int zeros = subtract_sky(starImage, stars, k, R);
    // A weighted star is used only with fewer than a tenth of its pixels 0 and its centre not 0.
    if (weight(k) != 0) {
      if (!(zeros < (2 * R + 1) * (2 * R + 1) / 10.0 && starImage(0, 0) != 0)) continue;
      divvy(starImage, starError, Pk, Ek, a, verbose);
      if (verbose > 7) {
        write_float(numbered("starpsf_%3.3i.fits", k), Pk);
        write_float(numbered("e.starpsf_%3.3i.fits", k), Ek);
      }
      W += weight(k);
    } else {
      divvy(starImage, starError, Pk, Ek, a, verbose);
    }
    add_to_sums(sumPsf, sumErr, Pk, Ek, N);
    ++used;
  }
  if (used == 0) {
    std::cout << "error: no star of " << x.length(1) << " could be used, psf not changed" << std::endl;
    return;
  }

  double A = 0.0;
  for (int k = weight.first(1); k <= weight.last(1); ++k) A += weight(k);
  finish_sums(sumPsf, sumErr, W, A, N);
  if (_boxlen < R) extend_with_moffat(*this, sumPsf, sumErr, bounds);
  bool anyCell = false;
  for (int j = -N; j <= N && !anyCell; ++j)
    for (int i = -N; i <= N && !anyCell; ++i) anyCell = sumPsf(i, j) != 0;
  if (!anyCell) {
    std::cout << "error: the stars left no cell of the psf, psf not changed" << std::endl;
    return;
  }
  PsfSteps::install_grid__(_psf, sumPsf);
  PsfSteps::install_grid__(_epsf, sumErr);
  if (verbose > 2) verify_psf(*this, bounds, verbose);
}

void psf::create_psf(orv::MArray<float, 2> img, orv::MArray<float, 2> err, orv::MArray<double, 1> x,
                     orv::MArray<double, 1> y, orv::MArray<double, 1> sky, orv::MArray<double, 1> slope_x,
                     orv::MArray<double, 1> slope_y, double beta_min, double beta_max, double fwhm_min,
                     double fwhm_max, bool fit, int verbose) {
  // Made lists share the caller's index range.
  orv::MArray<double, 1> weight(x.length(1));
  weight.setBase(x.first(1));
  weight = 0.0;
  create_psf(img, err, x, y, sky, slope_x, slope_y, weight, beta_min, beta_max, fwhm_min, fwhm_max, fit,
             verbose);
}

void psf::create_psf(orv::MArray<float, 2> img, orv::MArray<float, 2> err, orv::MArray<double, 1> x,
                     orv::MArray<double, 1> y, double sky, double slope_x, double slope_y, double beta_min,
                     double beta_max, double fwhm_min, double fwhm_max, bool fit, int verbose) {
  const int n = x.length(1);
  orv::MArray<double, 1> skies(n), slopes_x(n), slopes_y(n), weight(n);
  // Made lists share the caller's index range.
  for (orv::MArray<double, 1>* a : {&skies, &slopes_x, &slopes_y, &weight}) a->setBase(x.first(1));
  skies = sky;
  slopes_x = slope_x;
  slopes_y = slope_y;
  weight = 0.0;
  create_psf(img, err, x, y, skies, slopes_x, slopes_y, weight, beta_min, beta_max, fwhm_min, fwhm_max, fit,
             verbose);
}

void PsfSteps::install_grid__(orv::MArray<double, 2>& target, const orv::MArray<double, 2>& made) {
  if (!target.isEmpty() && target.first(1) == made.first(1) && target.last(1) == made.last(1) &&
      target.first(2) == made.first(2) && target.last(2) == made.last(2))
    target = made;
  else
    target.makeReference(made);
}
