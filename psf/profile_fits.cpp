// Fits of star profiles to a stamp: the elliptical Moffat on a tilted sky
// (double and single-precision drivers) and the elliptical Gaussian.

#include <cmath>
#include <iostream>
#include <numbers>

#include "numerics/printf.h"
#include "psf/korven_lib.h"
#include "psf/usable_pixel.h"

namespace {

constexpr double kFree = 12345.0;

// The usable pixels of a stamp: value != 0 and usable (psf/usable_pixel.h).
template <typename T>
bool usable(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, int i, int j) {
  return image(i, j) != 0 && psf_pixels::usable(image(i, j), error(i, j));
}

// A stamp and its error image of the same index ranges: only such a pair is fitted.
template <typename T>
bool same_ranges(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error) {
  for (int d = 1; d <= 2; ++d)
    if (image.first(d) != error.first(d) || image.last(d) != error.last(d)) return false;
  return true;
}

struct Sample {
  orv::MArray<double, 1> x, y, z, sigma;
};

// The lowest and highest value of a scan and the position of the first highest.
struct Extremes {
  double lowest = 1e100, highest = -1e100;
  int imax = 0, jmax = 0;
};

// Pixels (i outer, j inner, both ascending) for which inSample holds.
template <typename T, typename InSample>
int count_sample(const orv::MArray<T, 2>& image, InSample inSample) {
  int n = 0;
  for (int i = image.first(1); i <= image.last(1); ++i)
    for (int j = image.first(2); j <= image.last(2); ++j) n += inSample(i, j);
  return n;
}

// The n sample points in the same order, with the extremes over the pixels
// for which inExtremes holds (a strictly larger value replaces the maximum).
template <typename T, typename InExtremes, typename InSample>
Sample fill_sample(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, int n,
                   InExtremes inExtremes, InSample inSample, Extremes& e) {
  Sample s{orv::MArray<double, 1>(n), orv::MArray<double, 1>(n), orv::MArray<double, 1>(n),
           orv::MArray<double, 1>(n)};
  int k = 0;
  for (int i = image.first(1); i <= image.last(1); ++i) {
    for (int j = image.first(2); j <= image.last(2); ++j) {
      if (!inExtremes(i, j)) continue;
      const double v = image(i, j);
      if (v < e.lowest) e.lowest = v;
      if (v > e.highest) {
        e.highest = v;
        e.imax = i;
        e.jmax = j;
      }
      if (!inSample(i, j)) continue;
      ++k;
      s.x(k) = i;
      s.y(k) = j;
      s.z(k) = v;
      s.sigma(k) = error(i, j);
    }
  }
  return s;
}

// The Moffat fit's parameters and hold flags (indices as in Class_moffat_fit).
struct MoffatParameters {
  MoffatParameters() : a(10), sa(10), ia(10) {}
  orv::MArray<double, 1> a, sa;
  orv::MArray<int, 1> ia;
};

// Start values from the extremes of the stamp, then the in/out plane values and the beta bounds:
// a value other than the free marker is held. V is the caller's type of them.
template <typename V>
MoffatParameters moffat_start(const Extremes& e, V sky, V slope_x, V slope_y, V beta_min, V beta_max,
                              V fwhm_min, double fwhm_max) {
  MoffatParameters m;
  orv::MArray<double, 1>& a = m.a;
  orv::MArray<int, 1>& ia = m.ia;
  a(1) = e.lowest;
  a(2) = e.highest - e.lowest;
  a(3) = 1.1305 / ((static_cast<double>(fwhm_min) + fwhm_max) / 2);
  a(4) = a(3) + 0.1;
  a(5) = e.imax;
  a(6) = e.jmax;
  a(7) = 10.0;
  a(8) = 3.0;
  a(9) = 0.01;
  a(10) = 0.01;
  ia = 1;
  if (slope_x == 0 && slope_y == 0) a(1) = sky;
  if (sky != kFree) {
    a(1) = sky;
    ia(1) = 0;
  }
  if (slope_x != kFree) {
    a(9) = slope_x;
    ia(9) = 0;
  }
  if (slope_y != kFree) {
    a(10) = slope_y;
    ia(10) = 0;
  }
  if (beta_min == beta_max) {
    a(8) = beta_min;
    ia(8) = 0;
  }
  return m;
}

// Runs the fit on the sample (at most 1000 iterations; the fitter's rows before and after it
// with verbose > 3): m takes the fitted parameters and their errors; returns the fitter's reduced
// chi and sets its iteration count.
double moffat_run(const Sample& s, MoffatParameters& m, int verbose, int& iterations) {
  Class_moffat_fit fit(s.x, s.y, s.z, s.sigma, m.a, m.ia);
  fit.maxiter = 1000;
  auto printRows = [&] {
    fit.print_title();
    fit.print_a();
    fit.print_ia();
    fit.print_sa();
  };
  if (verbose > 3) printRows();
  fit.calc();
  if (verbose > 3) printRows();
  for (int l = 1; l <= 10; ++l) m.a(l) = fit.a(l);
  for (int l = 1; l <= 10; ++l) m.sa(l) = fit.sa(l);
  iterations = fit.iter;
  return fit.reduced;
}

// Positive inverse widths, and the angle into [-pi/4, pi/4]: the axes (and their errors) swap
// for angles nearer pi/2.
void moffat_fold(MoffatParameters& m) {
  orv::MArray<double, 1>& a = m.a;
  a(3) = std::fabs(a(3));
  a(4) = std::fabs(a(4));
  const double pi = std::numbers::pi;
  a(7) = std::fmod(a(7), pi);
  a(7) = std::fmod(a(7) + pi, pi);
  if (pi / 4 < a(7) && a(7) < 3 * pi / 4) {
    std::swap(a(3), a(4));
    std::swap(m.sa(3), m.sa(4));
    a(7) -= pi / 2;
  }
  if (a(7) >= 3 * pi / 4) a(7) -= pi;
}

// The checks of the fitted profile, the first failure winning: -3 a FWHM (fwhm_u, fwhm_v)
// outside its bounds, -4 beta outside its bounds, -5 the centre outside the stamp, -6 an
// amplitude not significant at a usable centre pixel; otherwise status as it is. Each check
// passes only for values inside its bounds: a value that is not a number (a fit that diverged,
// or bounds that are not numbers) fails it.
template <typename T>
int moffat_checks(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, const MoffatParameters& m,
                  double fwhm_u, double fwhm_v, double fwhm_min, double fwhm_max, double beta_min,
                  double beta_max, int status) {
  const orv::MArray<double, 1>& a = m.a;
  const int i0 = image.first(1), i1 = image.last(1), j0 = image.first(2), j1 = image.last(2);
  auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
  if (!within(fwhm_u, fwhm_min, fwhm_max) || !within(fwhm_v, fwhm_min, fwhm_max)) return -3;
  if (!within(a(8), beta_min, beta_max)) return -4;
  if (!within(a(5), i0, i1) || !within(a(6), j0, j1)) return -5;
  // A sky, amplitude or slope that is no finite number is no fitted profile either.
  for (const int l : {1, 2, 9, 10})
    if (!std::isfinite(a(l))) return -6;
  const int p = static_cast<int>(a(5) < 0 ? a(5) - 1 : a(5));
  const int q = static_cast<int>(a(6) < 0 ? a(6) - 1 : a(6));
  // A centre on the first index of a negative range maps one pixel below it.
  if (p >= i0 && q >= j0 && usable(image, error, p, q) && m.sa(2) > std::fabs(a(2))) return -6;
  return status;
}

// The table row of a fit (verbose > 2): 13 fields of width 12; standard output stays fixed.
void moffat_row(double chi, int iterations, int n, const orv::MArray<double, 1>& a, long xi, long yi,
                double fwhm_u, double fwhm_v) {
  const double pi = std::numbers::pi;
  std::cout << std::fixed;
  const double row[13] = {chi,
                          static_cast<double>(iterations),
                          static_cast<double>(n),
                          a(1) + a(5) * a(9) + a(6) * a(10),
                          a(9),
                          a(10),
                          a(2),
                          xi + a(5),
                          yi + a(6),
                          fwhm_u,
                          fwhm_v,
                          a(7) / pi * 180,
                          a(8)};
  for (int f = 0; f < 13; ++f) {
    std::cout << std::fixed << printF(12, (f == 1 || f == 2) ? 0 : 2, row[f], 1);
  }
  std::cout << std::fixed << std::endl;
}

// The Moffat driver; V is the type of the caller's in/out values (double for
// the member, float for the free function), in which the position offsets and
// the sample circle are computed.
template <typename T, typename V>
int moffat_fit(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, V& sky, V& slope_x, V& slope_y,
               V beta_min, V beta_max, V fwhm_min, double fwhm_max, V& x, V& y, V& amplitude, V& a3out,
               V& a4out, V& angle, V& beta, V& chi, int verbose) {
  // The centre as an offset from the nearest pixel (the stamp's index frame).
  const long xi = std::lrint(x), yi = std::lrint(y);
  x = x - static_cast<V>(xi);
  y = y - static_cast<V>(yi);
  const V r = static_cast<V>(0.5 * (image.last(1) - image.first(1)));
  const V limit = r * (r + 1);
  auto inCircle = [&](int i, int j) { return (i - x) * (i - x) + (j - y) * (j - y) <= limit; };

  auto isUsable = [&](int i, int j) { return usable(image, error, i, j); };
  auto inSample = [&](int i, int j) { return isUsable(i, j) && inCircle(i, j); };
  // An error image of other ranges than the stamp's gives no sample.
  const int n = same_ranges(image, error) ? count_sample(image, inSample) : 0;
  if (n == 0) {
    chi = 0;
    return -2;
  }
  Extremes e;
  const Sample s = fill_sample(image, error, n, isUsable, inSample, e);

  MoffatParameters m = moffat_start(e, sky, slope_x, slope_y, beta_min, beta_max, fwhm_min, fwhm_max);
  int iterations = 0;
  chi = static_cast<V>(moffat_run(s, m, verbose, iterations));
  moffat_fold(m);
  const orv::MArray<double, 1>& a = m.a;
  const double core = 2 * std::sqrt(std::pow(2.0, 1 / a(8)) - 1);
  const double fwhm_u = core / a(3), fwhm_v = core / a(4);
  const int status =
      moffat_checks(image, error, m, fwhm_u, fwhm_v, fwhm_min, fwhm_max, beta_min, beta_max, n > 9 ? 0 : -2);
  if (verbose > 2) moffat_row(static_cast<double>(chi), iterations, n, a, xi, yi, fwhm_u, fwhm_v);

  if (status == 0) {
    sky = static_cast<V>(a(1));
    amplitude = static_cast<V>(a(2));
    a3out = static_cast<V>(a(3));
    a4out = static_cast<V>(a(4));
    x = static_cast<V>(a(5));
    y = static_cast<V>(a(6));
    angle = static_cast<V>(a(7));
    beta = static_cast<V>(a(8));
    slope_x = static_cast<V>(a(9));
    slope_y = static_cast<V>(a(10));
  }
  return status;
}

}  // namespace

template <typename T>
int psf::fmoffat(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, double& sky, double& slope_x,
                 double& slope_y, double beta_min, double beta_max, double fwhm_min, double fwhm_max,
                 double& x, double& y, double& amplitude, double& a3, double& a4, double& angle, double& beta,
                 double& chi, int verbose) const {
  return moffat_fit(image, error, sky, slope_x, slope_y, beta_min, beta_max, fwhm_min, fwhm_max, x, y,
                    amplitude, a3, a4, angle, beta, chi, verbose);
}

template int psf::fmoffat<float>(const orv::MArray<float, 2>&, const orv::MArray<float, 2>&, double&, double&,
                                 double&, double, double, double, double, double&, double&, double&, double&,
                                 double&, double&, double&, double&, int) const;
template int psf::fmoffat<double>(const orv::MArray<double, 2>&, const orv::MArray<double, 2>&, double&,
                                  double&, double&, double, double, double, double, double&, double&, double&,
                                  double&, double&, double&, double&, double&, int) const;

int fmoffat(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, float& sky,
            float& slope_x, float& slope_y, float beta_min, float beta_max, float fwhm_min, double fwhm_max,
            float& x, float& y, float& amplitude, float& a3, float& a4, float& angle, float& beta, float& chi,
            int verbose) {
  return moffat_fit(image, error, sky, slope_x, slope_y, beta_min, beta_max, fwhm_min, fwhm_max, x, y,
                    amplitude, a3, a4, angle, beta, chi, verbose);
}

template <typename T>
int psf::fgauss(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, double& x, double& y,
                double& amplitude, double, int verbose) const {
  const long xi = std::lrint(x), yi = std::lrint(y);
  x = x - xi;
  y = y - yi;
  const int i0 = image.first(1), i1 = image.last(1);
  const double r = 0.5 * (i1 - i0);
  const double limit = r * (r + 1);
  auto inSample = [&](int i, int j) {
    return usable(image, error, i, j) && (i - x) * (i - x) + (j - y) * (j - y) < limit;
  };
  // An error image of other ranges than the stamp's gives no sample.
  const int n = same_ranges(image, error) ? count_sample(image, inSample) : 0;
  const int status = n > 9 ? 0 : -1;
  if (n == 0) {
    amplitude = 0;
    x = 0;
    y = 0;
    return -1;
  }
  Extremes e;
  const Sample s = fill_sample(image, error, n, inSample, inSample, e);
  orv::MArray<double, 1> a(7);
  orv::MArray<int, 1> ia(7);
  a(1) = 0;
  a(2) = e.highest - e.lowest;
  a(3) = 0.6931471805599453;
  a(4) = 0.44317102453383117;
  a(5) = e.imax;
  a(6) = e.jmax;
  a(7) = 1.7453292519943296e-4;
  ia = 1;
  ia(1) = 0;
  Class_gauss_fit fit(s.x, s.y, s.z, s.sigma, a, ia);
  fit.maxiter = 1000;
  fit.calc();
  if (verbose > 3) {
    fit.print_title();
    fit.print_a();
    fit.print_ia();
    fit.print_sa();
  }
  amplitude = fit.a(2);
  x = fit.a(5);
  y = fit.a(6);
  // A fit whose amplitude or centre is no finite number fitted nothing.
  if (!std::isfinite(amplitude) || !std::isfinite(x) || !std::isfinite(y)) return -1;
  return status;
}

template int psf::fgauss<double>(const orv::MArray<double, 2>&, const orv::MArray<double, 2>&, double&,
                                 double&, double&, double, int) const;
template int psf::fgauss<float>(const orv::MArray<float, 2>&, const orv::MArray<float, 2>&, double&, double&,
                                double&, double, int) const;
