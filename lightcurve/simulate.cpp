// Box-transit and white-noise light curves, and white and red noise added to
// an existing curve. Every random number comes from the caller's seed.

#include <cmath>
#include <iostream>
#include <string>

#include "lightcurve/lightcurve_detail.h"
#include "lightcurve/pellib.h"
#include "numerics/memory_bound.h"
#include "numerics/random.h"

using lightcurve_detail::filled;

namespace {

// Element i (from 1) of an array of any base.
double at(const orv::MArray<double, 1>& a, int i) { return a(a.first(1) + i - 1); }

// Mean of the elements counted from 1 whatever the array's base; an empty array gives 0 rather
// than a division by zero.
double meanOf(const orv::MArray<double, 1>& a) {
  const int n = a.length(1);
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += at(a, i);
  return sum / n;
}

// Fractional part with the integer part truncated toward zero (keeps the sign).
double truncatedFraction(double x) { return x - std::trunc(x); }

// The storage of one simulated point: nine per-point doubles and its file name.
constexpr double kBytesPerPoint = 9 * sizeof(double) + sizeof(std::string) + 32;

using lightcurve_detail::finiteNonNegative;
using lightcurve_detail::requireArgument;

// Whether a box transit can be simulated; prints the refusal of the first argument that cannot.
bool boxTransitUsable(double period, double t0, double tau, double drop) {
  // The checks are chained with &&, so evaluation stops at the first failing argument and only
  // that refusal is printed; t0 / period must also be finite because the transit phase is taken
  // from it.
  return requireArgument(lightcurve_detail::usablePeriod(period), "simulate",
                         "a finite period > 0 (a normal number)", period) &&
         requireArgument(std::isfinite(t0) && std::isfinite(t0 / period), "simulate", "a finite t0", t0) &&
         requireArgument(0 <= tau && tau <= 1, "simulate", "tau in [0, 1] (a fraction of the period)", tau) &&
         requireArgument(0 <= drop && drop <= 1, "simulate", "a drop in [0, 1] (a relative depth)", drop);
}

}  // namespace

// Replaces every per-point array with fresh ones of n elements: JD, flux and error are left for
// the caller to fill, the others start at 0 or the no-file marker; removed and nonoise are not
// touched here, so callers that hold them set them up themselves.
void Lightcurve::newPoints__(int n) {
  forgetSearch__();
  length = n;
  JD.makeReference(orv::MArray<double, 1>(n));
  flux.makeReference(orv::MArray<double, 1>(n));
  error.makeReference(orv::MArray<double, 1>(n));
  weights.makeReference(filled(n, 0.0));
  nchi.makeReference(filled(n, 0.0));
  boxval.makeReference(filled(n, 0.0));
  filename.makeReference(filled(n, std::string(lightcurve_detail::kNoFileInformation)));
}

// Builds a flat curve at 1 with Gaussian noise of each point's error, then subtracts drop inside
// the box; removed keeps the noisy flux without the drop, and nonoise is the noise-free model.
void Lightcurve::simulateBox__(double period_, double t0_, double tau_, double drop_,
                               const orv::MArray<double, 1>& dates, const orv::MArray<double, 1>& errors,
                               long& seed) {
  const int n = dates.length(1);
  tau = tau_;
  t0 = t0_;
  period = period_;
  has_data = removed_ok = nonoise_ok = true;
  magnitudes = analytical = false;
  noise = meanOf(errors);
  number_transits = 0;
  number_transit_points = 0;
  newPoints__(n);
  removed.makeReference(orv::MArray<double, 1>(n));
  nonoise.makeReference(orv::MArray<double, 1>(n));

  // The epoch's phase within the period, compared below with each date's phase.
  const double e = truncatedFraction(t0_ / period_);
  // Far below any date, so the first point found in transit always starts a new transit count.
  double last = -1e99;
  for (int j = 1; j <= n; ++j) {
    JD(j) = at(dates, j);
    flux(j) = 1.0 + rangau(seed) * at(errors, j);
    error(j) = at(errors, j);
    removed(j) = flux(j);
    nonoise(j) = 1.0;
    // Distance of the date's phase from the epoch's, taken modulo 1 so that
    // phases of opposite sign compare correctly.
    const double f = truncatedFraction(JD(j) / period_);
    const double x = f - e;
    const double d = x - std::floor(x);
    // A point is in transit when its phase distance is within tau / 2 of 0 on either side: for tau
    // = 0.1, d <= 0.05 or d >= 0.95.
    if (d <= tau_ / 2 || d >= 1 - tau_ / 2) {
      ++number_transit_points;
      flux(j) -= drop_;
      nonoise(j) -= drop_;
      // A new transit is counted only when the date lies at least (1 - tau) periods from the last
      // counted one; with period 10 and tau 0.1, in-transit points closer than 9 apart count once.
      if (std::fabs(JD(j) - last) >= (1 - tau_) * period_) {
        ++number_transits;
        last = JD(j);
      }
    }
  }
}

void Lightcurve::simulate(double period_, double t0_, double tau_, double drop_, orv::MArray<double, 1> dates,
                          orv::MArray<double, 1> errors, long& seed) {
  if (dates.length(1) != errors.length(1)) {
    std::cout << lightcurve_detail::kDifferentLengths << std::endl;
    return;
  }
  // Refusals return before anything is drawn or changed, so the curve and the seed stay as they
  // were.
  if (!boxTransitUsable(period_, t0_, tau_, drop_) || !lightcurve_detail::errorsUsable("simulate", errors))
    return;
  simulateBox__(period_, t0_, tau_, drop_, dates, errors, seed);
}

void Lightcurve::simulate(double period_, double t0_, double tau_, double drop_, orv::MArray<double, 1> dates,
                          double noise_percent, long& seed) {
  if (!requireArgument(finiteNonNegative(noise_percent), "simulate", "a finite noise_percent >= 0",
                       noise_percent) ||
      !boxTransitUsable(period_, t0_, tau_, drop_))
    return;
  // The percentage becomes one relative error for every point: 0.5 gives 0.005.
  simulateBox__(period_, t0_, tau_, drop_, dates, filled(dates.length(1), noise_percent / 100), seed);
}

void Lightcurve::simulate(double period_, double t0_, double tau_, double drop_, double noise_percent,
                          int ncycles, int npoints, long& seed) {
  // Checked before the dates are drawn, so that a refusal leaves the seed as it was too.
  if (!requireArgument(finiteNonNegative(noise_percent), "simulate", "a finite noise_percent >= 0",
                       noise_percent) ||
      !boxTransitUsable(period_, t0_, tau_, drop_) ||
      !requireArgument(ncycles >= 1, "simulate", "ncycles >= 1", ncycles) ||
      !requireArgument(std::isfinite(ncycles * period_), "simulate",
                       "ncycles for which ncycles * period is finite", ncycles) ||
      !requireArgument(npoints >= 0, "simulate", "npoints >= 0", npoints) ||
      !requireArgument(numerics_detail::fitsInMemory(kBytesPerPoint * static_cast<double>(npoints)),
                       "simulate", "npoints whose arrays fit in memory", npoints))
    return;
  const int n = npoints;
  orv::MArray<double, 1> dates(n);
  // All dates are drawn before any noise, so one seed gives the same dates and the same noise each
  // time.
  for (int i = 1; i <= n; ++i) dates(i) = ran3(seed) * ncycles * period_;
  simulateBox__(period_, t0_, tau_, drop_, dates, filled(n, noise_percent / 100), seed);
}

// A transit-free curve: removed_ok and nonoise_ok are cleared, so the removed and noise-free
// arrays are not treated as held afterwards.
void Lightcurve::simulate_noise(orv::MArray<double, 1> dates, orv::MArray<double, 1> errors, long& seed) {
  const int n = dates.length(1);
  if (errors.length(1) != n) {
    std::cout << lightcurve_detail::kDifferentLengths << std::endl;
    return;
  }
  if (!lightcurve_detail::errorsUsable("simulate_noise", errors)) return;
  has_data = true;
  removed_ok = nonoise_ok = magnitudes = analytical = false;
  noise = meanOf(errors);
  newPoints__(n);
  for (int j = 1; j <= n; ++j) {
    JD(j) = at(dates, j);
    flux(j) = 1.0 + rangau(seed) * at(errors, j);
    error(j) = at(errors, j);
  }
}

void Lightcurve::simulate_noise(orv::MArray<double, 1> dates, double sigma, long& seed) {
  if (!requireArgument(finiteNonNegative(sigma), "simulate_noise", "a finite sigma >= 0", sigma)) return;
  simulate_noise(dates, filled(dates.length(1), sigma), seed);
}

void Lightcurve::add_whitenoise(double sigma, long& seed) {
  if (!requireArgument(finiteNonNegative(sigma), "add_whitenoise", "a finite sigma >= 0", sigma)) return;
  for (int i = 1; i <= length; ++i) {
    flux(i) += rangau(seed) * sigma;
    // Errors add in quadrature: an error of 3 with sigma 4 becomes 5. removed is not changed.
    error(i) = std::sqrt(error(i) * error(i) + sigma * sigma);
  }
}

// Adds a sum of sinusoids; only the first n entries of frequencies and phases are read, so longer
// arrays are accepted.
void Lightcurve::add_rednoise(orv::MArray<double, 1> amplitudes, orv::MArray<double, 1> frequencies,
                              orv::MArray<double, 1> phases, long& seed) {
  const int n = amplitudes.length(1);
  if (frequencies.length(1) < n || phases.length(1) < n) {
    std::cout << lightcurve_detail::kDifferentLengths << std::endl;
    return;
  }
  // Given phases stay; zero phases are drawn anew at every redraw.
  orv::MArray<double, 1> phi(n);
  auto drawPhases = [&] {
    // A phase of 0 marks one to draw: ran3 scaled by 2 pi, anew at each redraw.
    for (int i = 1; i <= n; ++i) phi(i) = at(phases, i) != 0 ? at(phases, i) : ran3(seed) * 6.28318530717958;
  };
  drawPhases();
  rednoise = 0.0;
  // rednoise holds the sum of squared amplitudes; it is set, and the first phases drawn from the
  // seed, even when the curve has no points.
  for (int i = 1; i <= n; ++i) rednoise += at(amplitudes, i) * at(amplitudes, i);
  if (length < 1) return;

  // A new night (a gap over 0.25) or a full day since the last draw starts new phases.
  double reference = JD(1);
  const bool withRemoved = removedHeld__();
  for (int j = 1; j <= length; ++j) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += at(amplitudes, i) * std::sin(JD(j) * at(frequencies, i) + phi(i));
    flux(j) += s;
    // The transit-removed curve, when held, receives the same signal so the two stay comparable.
    if (withRemoved) removed(j) += s;
    // The redraw takes effect from point j + 1: with dates 0, 0.1, ..., 0.9, 1.0 and reference 0,
    // new phases start at 1.0; a backwards step in dates never counts as a gap.
    if (j < length && (JD(j + 1) - JD(j) > 0.25 || JD(j + 1) - reference >= 1.0)) {
      drawPhases();
      reference = JD(j + 1);
    }
  }
}
