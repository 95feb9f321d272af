// Properties of the light-curve operations over their whole domain and its edges: each call
// either refuses with a message, leaving the record (and the seed) as they were, or gives a
// usable result. Arguments come from tables of edges (0, ±1, NaN, ±inf, denormals, 1e300,
// INT_MIN) and from random valid values; the domain each property checks against is written
// out here independently of the library's checks.

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lightcurve/pellib.h"
#include "tests/lightcurve/lightcurve_fixtures.h"

namespace lightcurve_properties {

using lightcurve_test::arrayOf;
using lightcurve_test::captured;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenormal = 5e-324;

// A uniform double in [lo, hi] in steps of a millionth of the range.
rc::Gen<double> uniform(double lo, double hi) {
  return rc::gen::map(rc::gen::inRange(0, 1000001), [lo, hi](int k) { return lo + (hi - lo) * (k / 1e6); });
}

// An edge from the table (one draw in eight) or a random valid value: a call takes several such
// arguments, and most cases should reach its answer, not only its first refusal.
rc::Gen<double> edgeOr(std::vector<double> edges, rc::Gen<double> valid) {
  return rc::gen::weightedOneOf<double>({{1, rc::gen::elementOf(edges)}, {7, valid}});
}

rc::Gen<int> edgeOrInt(std::vector<int> edges, int lo, int hi) {
  return rc::gen::weightedOneOf<int>({{1, rc::gen::elementOf(edges)}, {7, rc::gen::inRange(lo, hi + 1)}});
}

// Whether a printed text is one refusal line.
bool isRefusal(const std::string& out) {
  return (out.rfind("error: ", 0) == 0 || out == "lightcurve contains no data points!\n" ||
          out == "vectors have different lengths!\n") &&
         std::count(out.begin(), out.end(), '\n') == 1;
}

// The bits of elements 1..n of a, to compare a record before and after a refusal.
std::vector<std::string> bitsOf(const orv::MArray<double, 1>& a, int n) {
  std::vector<std::string> bits;
  for (int i = 1; i <= n; ++i) bits.push_back(lightcurve_test::bitsOf(a(i)));
  return bits;
}

// A curve of n points over 30 days with a box transit of depth 0.01 every `period` days and
// noise 0.002; with spoilt, a few dates are not numbers.
struct CurveData {
  std::vector<double> jd, flux, error;
};

CurveData transitCurve(unsigned seed, int n, double period, bool spoilt) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> date(0.0, 30.0);
  std::normal_distribution<double> noise(0.0, 0.002);
  CurveData c;
  for (int i = 0; i < n; ++i) c.jd.push_back(2457000.0 + date(rng));
  std::sort(c.jd.begin(), c.jd.end());
  for (int i = 0; i < n; ++i) {
    const double cycles = (c.jd[i] - 2457000.7) / period;
    const bool inTransit = std::fabs(cycles - std::round(cycles)) < 0.06;
    c.flux.push_back((inTransit ? 0.99 : 1.0) + noise(rng));
    c.error.push_back(0.002);
  }
  if (spoilt && n > 3) c.jd[rng() % n] = kNaN;
  return c;
}

// The box search refuses arguments outside its domain and a search without any box; otherwise
// peak 1 lies at one of the trial periods, with a depth > 0 and a finite SDE.
RC_GTEST_PROP(LightcurveProperties, SearchFindsATrialPeriodOrRefuses, ()) {
  const int n = *edgeOrInt({0, 1, 2}, 20, 60);
  const CurveData data =
      transitCurve(*rc::gen::arbitrary<unsigned>(), n, *uniform(1.5, 4.0), *rc::gen::arbitrary<bool>());
  const int nper = *edgeOrInt({INT_MIN, -1, 0, 1, 2}, 2, 40);
  const double pmin = *edgeOr({0, -1, kNaN, kInf, -kInf, kDenormal, 1e-300, 1e300}, uniform(0.5, 2.0));
  const double pmax = *edgeOr({0, kNaN, kInf, 1e300, pmin}, uniform(2.0, 6.0));
  const double qmin = *edgeOr({0, 1, -0.1, 1.5, kNaN, kDenormal}, uniform(0.0, 0.1));
  const double qmax = *edgeOr({0, 1, -0.1, 1.5, kNaN, qmin}, uniform(0.05, 0.3));
  const int nbins = *edgeOrInt({INT_MIN, -1, 0, 1, 2}, 2, 50);

  Lightcurve lc(arrayOf(data.jd), arrayOf(data.flux), arrayOf(data.error));
  const std::vector<std::string> before = bitsOf(lc.flux, n);
  const std::string out = captured([&] { lc.boxfitting(nper, pmin, pmax, qmin, qmax, nbins); });

  const bool usable = n >= 1 && nper >= 2 && pmin > 0 && pmin <= pmax && std::isfinite(pmax) &&
                      std::isfinite(1 / pmin) && 0 <= qmin && qmin <= qmax && qmax <= 1 && nbins >= 0 &&
                      nbins != 1;
  RC_CLASSIFY(lc.isBoxfitted(), "found");
  RC_CLASSIFY(usable, "usable");
  if (!lc.isBoxfitted()) {
    RC_ASSERT(isRefusal(out));
    // Arguments inside the domain are refused only for want of a box, or of finite phases.
    if (usable)
      RC_ASSERT(out.find("found no box") != std::string::npos ||
                out.find("pmin on which") != std::string::npos);
    RC_ASSERT(!lc.isWeighted() && !lc.isFolded());
    RC_ASSERT(bitsOf(lc.flux, n) == before);
    return;
  }
  RC_ASSERT(usable);
  RC_ASSERT(out.empty());
  bool atTrial = false;
  for (int k = 1; k <= nper; ++k) atTrial = atTrial || lc.getPeriod_box(1) == 1 / lc.frequency(k);
  RC_ASSERT(atTrial);
  RC_ASSERT(lc.getDrop_box(1) > 0);
  RC_ASSERT(std::isfinite(lc.getSDE(1)));
}

// A fold gives every point with a finite date and flux a phase in [0, 1), in ascending order, or
// refuses an ephemeris whose phases would not be finite, changing nothing.
RC_GTEST_PROP(LightcurveProperties, FoldGivesPhasesOrRefuses, ()) {
  const int n = *edgeOrInt({0, 1}, 2, 40);
  CurveData data = transitCurve(*rc::gen::arbitrary<unsigned>(), n, 3.0, *rc::gen::arbitrary<bool>());
  if (n > 0 && *rc::gen::arbitrary<bool>()) data.jd[n - 1] = *rc::gen::element(1e300, -1e300, kInf);
  const double period = *edgeOr({0, -1, kNaN, kInf, kDenormal, 1e-300, 1e300}, uniform(0.1, 10.0));
  const double t0 = *edgeOr({0, kNaN, kInf, -1e300, 1e300}, uniform(2457000.0, 2457030.0));
  const bool quick = *rc::gen::arbitrary<bool>();

  Lightcurve lc(arrayOf(data.jd), arrayOf(data.flux), arrayOf(data.error));
  const std::string out = captured([&] { quick ? lc.fold_quick(period, t0) : lc.fold(period, t0); });

  std::vector<double> foldable;
  for (int i = 0; i < n; ++i)
    if (std::isfinite(data.jd[i]) && std::isfinite(data.flux[i])) foldable.push_back(data.jd[i]);
  bool usable = !foldable.empty() && period > 0 && std::isfinite(period) && std::isfinite(t0);
  const double epoch = usable && t0 == 0.0 ? foldable.front() + period * 0.5 : t0;
  for (const double d : foldable) usable = usable && std::isfinite((d - epoch) / period);
  if (!usable) {
    RC_ASSERT(isRefusal(out));
    RC_ASSERT(!lc.isFolded());
    return;
  }
  RC_ASSERT(out.empty());
  RC_ASSERT(lc.phased_length == static_cast<int>(foldable.size()));
  for (int k = 1; k <= lc.phased_length; ++k) {
    RC_ASSERT(lc.phase(k) >= 0.0 && lc.phase(k) < 1.0);
    if (k > 1) RC_ASSERT(lc.phase(k - 1) <= lc.phase(k));
  }
}

// A simulated curve of five points and its seed, to see that a refused simulation leaves both.
struct EarlierCurve {
  Lightcurve lc;
  long seed = -7;
  std::vector<std::string> flux;
  long seedAfter;
  EarlierCurve() {
    lc.simulate(2.0, 0.5, 0.1, 0.01, 1.0, 3, 5, seed);
    flux = bitsOf(lc.flux, 5);
    seedAfter = seed;
  }
  bool unchanged() const { return lc.length == 5 && seed == seedAfter && bitsOf(lc.flux, 5) == flux; }
};

// The box simulation (its three forms) refuses parameters outside their domain before the record
// or the seed change; otherwise every flux is finite and within ten errors of 1 or of 1 - drop.
RC_GTEST_PROP(LightcurveProperties, BoxSimulationStaysWithinItsNoise, ()) {
  const int form = *rc::gen::inRange(0, 3);
  const double period = *edgeOr({0, -3, kNaN, kInf, kDenormal, 1e300}, uniform(0.5, 10.0));
  const double t0 = *edgeOr({kNaN, kInf, 0, -1e300}, uniform(0.0, 10.0));
  const double tau = *edgeOr({-0.1, 1.5, kNaN, 0, 1}, uniform(0.0, 0.3));
  const double drop = *edgeOr({2, -0.1, kNaN, 0, 1}, uniform(0.0, 0.5));
  const double noisePercent = *edgeOr({-1, kNaN, kInf, 0, 1e300}, uniform(0.0, 2.0));
  const int ncycles = *edgeOrInt({INT_MIN, -1, 0, INT_MAX}, 1, 20);
  const int npoints = *edgeOrInt({INT_MIN, -1, 0, 1}, 1, 300);
  std::vector<double> dates = *rc::gen::container<std::vector<double>>(uniform(-5.0, 50.0));
  std::vector<double> errors(dates.size());
  for (double& e : errors) e = *edgeOr({0, -0.01, kNaN, kInf, 1e300}, uniform(0.0, 0.02));

  EarlierCurve earlier;
  Lightcurve& lc = earlier.lc;
  long& seed = earlier.seed;
  const std::string out = captured([&] {
    if (form == 0) lc.simulate(period, t0, tau, drop, arrayOf(dates), arrayOf(errors), seed);
    if (form == 1) lc.simulate(period, t0, tau, drop, arrayOf(dates), noisePercent, seed);
    if (form == 2) lc.simulate(period, t0, tau, drop, noisePercent, ncycles, npoints, seed);
  });

  bool usable = period > 0 && std::isnormal(period) && std::isfinite(t0) && std::isfinite(t0 / period) &&
                0 <= tau && tau <= 1 && 0 <= drop && drop <= 1;
  double largestError = noisePercent / 100;
  if (form == 0) {
    largestError = 0;
    for (const double e : errors) {
      usable = usable && e >= 0 && std::isfinite(e);
      largestError = std::max(largestError, e);
    }
  } else {
    usable = usable && noisePercent >= 0 && std::isfinite(noisePercent);
  }
  if (form == 2) usable = usable && ncycles >= 1 && std::isfinite(ncycles * period) && npoints >= 0;
  if (!usable) {
    RC_ASSERT(isRefusal(out));
    RC_ASSERT(earlier.unchanged());
    return;
  }
  RC_ASSERT(out.empty());
  RC_ASSERT(lc.length == (form == 2 ? npoints : static_cast<int>(dates.size())));
  const double bound = 10 * largestError + 1e-12;
  for (int i = 1; i <= lc.length; ++i) {
    RC_ASSERT(std::isfinite(lc.flux(i)));
    RC_ASSERT(lc.flux(i) >= 1 - drop - bound && lc.flux(i) <= 1 + bound);
    RC_ASSERT(lc.nonoise(i) == 1.0 || lc.nonoise(i) == 1.0 - drop);
  }
}

// Whether the intensity 1 - g1 t - g2 t^2 is >= 0 for t = 1 - mu in [0, 1], sampled finely, and
// its largest value there.
bool intensityNonNegative(double g1, double g2, double& largest) {
  largest = 0;
  for (int k = 0; k <= 100000; ++k) {
    const double t = k / 100000.0, intensity = 1 - g1 * t - g2 * t * t;
    if (!(intensity >= -1e-12)) return false;
    largest = std::max(largest, intensity);
  }
  return true;
}

// The analytic transit refuses parameters outside their domain, leaving the record and the seed;
// otherwise every flux is finite and, for a planet smaller than its star, lies between 1 less the
// largest loss p^2 Imax / (1 - g1/3 - g2/6) and 1, each within ten errors.
RC_GTEST_PROP(LightcurveProperties, AnalyticTransitStaysWithinItsDepth, ()) {
  const double period = *edgeOr({0, -3, kNaN, kDenormal}, uniform(0.5, 10.0));
  const double t0 = *edgeOr({kNaN, kInf}, uniform(0.0, 5.0));
  const double incl = *edgeOr({kNaN, -1, 181, 80, 0}, uniform(87.0, 90.0));
  const double mStar = *edgeOr({0, -1, kNaN, kInf}, uniform(0.3, 2.0));
  const double rStar = *edgeOr({0, -1, kNaN}, uniform(0.5, 2.0));
  const double rPlanet = *edgeOr({0, -1, kNaN, 20}, uniform(0.1, 2.0));
  const double g1 = *edgeOr({2, -1, kNaN}, uniform(0.0, 0.5));
  const double g2 = *edgeOr({2, -1, kNaN}, uniform(0.0, 0.5));
  const double sigma = *edgeOr({kNaN, -1, 0}, uniform(0.0, 0.01));
  const bool small = *rc::gen::arbitrary<bool>();
  std::vector<double> dates = *rc::gen::container<std::vector<double>>(uniform(0.0, 10.0));

  EarlierCurve earlier;
  Lightcurve& lc = earlier.lc;
  long& seed = earlier.seed;
  const std::string out = captured([&] {
    lc.simulate_analytical(period, t0, incl, mStar, rStar, rPlanet, g1, g2, arrayOf(dates), sigma, small,
                           seed);
  });

  // The orbit by Kepler's third law: radius in AU, impact parameter in stellar radii.
  const double au = 149597870691.0, sun = 6.96265e8, jupiter = 7.14e7, pi = 3.14159265358979;
  const double a = std::pow(std::sqrt(mStar) * period / 365.2425, 0.66666667);
  const double b = a * au / (rStar * sun) * std::cos(incl * pi / 180);
  double largest = 0;
  const bool usable = period > 0 && std::isnormal(period) && std::isfinite(t0) && incl >= 0 && incl <= 180 &&
                      mStar > 0 && std::isfinite(mStar) && rStar > 0 && std::isfinite(rStar) && rPlanet > 0 &&
                      std::isfinite(rPlanet) && intensityNonNegative(g1, g2, largest) &&
                      a * au > rStar * sun && std::fabs(b) <= 1 && sigma >= 0 && std::isfinite(sigma);
  if (!usable) {
    RC_ASSERT(isRefusal(out));
    RC_ASSERT(earlier.unchanged() && !lc.analytical);
    return;
  }
  const double p = rPlanet * jupiter / (rStar * sun);
  RC_ASSERT(lc.length == static_cast<int>(dates.size()));
  RC_ASSERT(lc.getDrop() > 0 && lc.getDrop() <= 1);
  RC_ASSERT(std::isfinite(lc.getTau()) && lc.getTau() >= 0);
  const double loss = p < 1 ? p * p * largest / (1 - g1 / 3 - g2 / 6) : kInf;
  const double noise = 10 * sigma + 1e-6;
  for (int i = 1; i <= lc.length; ++i) {
    RC_ASSERT(std::isfinite(lc.flux(i)));
    RC_ASSERT(lc.flux(i) <= 1 + noise);
    RC_ASSERT(lc.flux(i) >= 1 - loss - noise);
  }
}

// The editing calls refuse what they cannot use, changing nothing; otherwise clipping reports
// the points it removed, the weights are finite and sum to 1, and masking keeps exactly the
// points outside the transit window.
RC_GTEST_PROP(LightcurveProperties, EditingRefusesWhatItCannotUse, ()) {
  const int op = *rc::gen::inRange(0, 4);
  const int n = *rc::gen::inRange(3, 50);
  CurveData data = transitCurve(*rc::gen::arbitrary<unsigned>(), n, 2.5, false);
  if (*rc::gen::arbitrary<bool>())
    data.error[*rc::gen::inRange(0, n)] = *rc::gen::element(0.0, kNaN, -0.01, kDenormal, 1e300, kInf);
  const double factor = *edgeOr({0, -1, kNaN, kInf, -kInf, kDenormal, 1e300}, uniform(0.5, 5.0));
  const double period = *edgeOr({kDenormal, 0, kNaN}, uniform(0.5, 5.0));
  const double tau = *edgeOr({kNaN, -0.1, 1.5, 0, 1}, uniform(0.0, 0.3));
  const double t0 = 2457000.7;

  Lightcurve lc(arrayOf(data.jd), arrayOf(data.flux), arrayOf(data.error));
  const std::vector<std::string> before = bitsOf(lc.flux, n);
  int removed = 0;
  const std::string out = captured([&] {
    if (op == 0) removed = lc.clipping(factor);
    if (op == 1) removed = lc.error_clipping(factor);
    if (op == 2) lc.calc_weights();
    if (op == 3) lc.maskTransit(period, t0, tau);
  });

  bool weighable = true;
  for (const double e : data.error)
    weighable = weighable && e > 0 && std::isfinite(1 / (e * e)) && 1 / (e * e) > 0;
  bool usable = true;
  if (op == 0) usable = factor > 0 && std::isfinite(factor);
  if (op == 1) usable = factor >= 0 && std::isfinite(factor);
  if (op == 2) usable = weighable;
  if (op == 3) {
    usable = period > 0 && std::isfinite(period) && 0 <= tau && tau <= 1;
    for (const double d : data.jd) usable = usable && std::isfinite((d - t0) / period);
  }
  if (!usable) {
    RC_ASSERT(isRefusal(out));
    RC_ASSERT(lc.length == n && !lc.isWeighted());
    RC_ASSERT(bitsOf(lc.flux, n) == before);
    return;
  }
  if (op <= 1) {
    RC_ASSERT(removed >= 0 && removed == n - lc.length);
  } else if (op == 2) {
    RC_ASSERT(out.empty() && lc.isWeighted());
    double sum = 0;
    for (int i = 1; i <= n; ++i) {
      RC_ASSERT(std::isfinite(lc.weights(i)) && lc.weights(i) > 0);
      sum += lc.weights(i);
    }
    RC_ASSERT(std::fabs(sum - 1) < 1e-12);
  } else {
    RC_ASSERT(out.empty());
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      // The centred phase: mid-transit at 0.5.
      double x = (data.jd[i] - t0) / period;
      x -= std::trunc(x);
      if (x < 0) x += 1;
      x += 0.5;
      if (x >= 1) x -= 1;
      const bool inside = 0.4999 - tau / 2 <= x && x <= 0.5001 + tau / 2;
      if (!inside) RC_ASSERT(lc.JD(++kept) == data.jd[i]);
    }
    RC_ASSERT(lc.length == kept);
  }
}

}  // namespace lightcurve_properties
