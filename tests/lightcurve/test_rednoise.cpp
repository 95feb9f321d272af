// Tests the red-noise analyses against an independent numpy implementation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lightcurve/pellib.h"
#include "lightcurve/window_mean.h"
#include "reference/rednoise_plain.h"
#include "tests/lightcurve/lightcurve_fixtures.h"
#include "tests/support/python_reference.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"

namespace {

using lightcurve_test::arrayOf;
using lightcurve_test::bitsOf;
using lightcurve_test::captured;

// 60 ascending irregular dates in three nights, flux with a slow wiggle.
struct NightsCurve {
  std::vector<double> jd, flux, error, removed;
};

NightsCurve threeNights() {
  std::mt19937 rng(60);
  std::uniform_real_distribution<double> step(0.002, 0.012);
  std::normal_distribution<double> g(0.0, 0.002);
  NightsCurve c;
  double t = 5000.0;
  for (int i = 0; i < 60; ++i) {
    if (i == 20 || i == 40) t += 0.8;
    t += step(rng);
    c.jd.push_back(t);
    const double wiggle = 0.002 * std::sin(40.0 * t);
    c.flux.push_back(1.0 + wiggle + g(rng));
    c.removed.push_back(1.0 + wiggle + g(rng));
    c.error.push_back(0.002);
  }
  return c;
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

TEST(LightcurveRednoise, AgainstNumpy) {
  const NightsCurve c = threeNights();
  const double dt = 0.05, w = 0.04, T = 0.3;
  const int nbins = 6, minpairs = 3;
  const std::string input = test_support::tempPath("lc_red.txt");
  {
    std::ofstream out(input);
    out.precision(17);
    out << dt << " " << w << " " << T << " " << nbins << " " << minpairs << "\n";
    for (const auto* v : {&c.jd, &c.flux, &c.error, &c.removed}) {
      for (double x : *v) out << x << " ";
      out << "\n";
    }
  }
  std::string text;
  test_support::runCommand(
      test_support::pythonCommand(ORV_SOURCE_DIR "/reference/rednoise_reference.py " + input), &text);
  std::remove(input.c_str());
  const std::vector<std::string> ref = lightcurve_test::sections(text, "--");
  ASSERT_EQ(ref.size(), 4u);

  Lightcurve lc(arrayOf(c.jd), arrayOf(c.flux), arrayOf(c.error));
  lc.removed.makeReference(arrayOf(c.removed));
  lc.removed_ok = true;
  const std::streamsize precision = std::cout.precision();
  EXPECT_EQ(captured([&] { lc.analyse_rednoise(dt); }), ref[0]);
  std::cout.precision(precision);
  std::ifstream spec("corrspec.tbl");
  std::ostringstream written;
  written << spec.rdbuf();
  EXPECT_EQ(written.str(), ref[1]);

  orv::MArray<double, 2> window;
  captured([&] { window.makeReference(lc.analyze_rednoise2(w)); });
  const std::vector<double> want2 = numbers(ref[2]);
  ASSERT_EQ(window.length(1) * 4, static_cast<int>(want2.size()));
  ASSERT_GT(window.length(1), 3);
  for (int r = 1; r <= window.length(1); ++r)
    for (int k = 1; k <= 4; ++k)
      EXPECT_NEAR(window(r, k), want2[4 * (r - 1) + k - 1], 1e-10) << r << "," << k;

  orv::MArray<double, 2> lags;
  captured([&] { lags.makeReference(lc.analyze_rednoise(T, nbins, minpairs)); });
  const std::vector<double> want = numbers(ref[3]);
  ASSERT_EQ(lags.length(1), nbins);
  ASSERT_EQ(static_cast<int>(want.size()), 2 * nbins);
  double groupSizes = 0;
  for (int m = 1; m <= nbins; ++m) groupSizes += want[2 * m - 1];
  EXPECT_GT(groupSizes, 5);
  for (int m = 1; m <= nbins; ++m) {
    EXPECT_NEAR(lags(m, 1), want[2 * m - 2], 1e-10) << m;
    EXPECT_EQ(lags(m, 2), want[2 * m - 1]) << m;
  }
  std::cout.precision(precision);
}

// The fixed window walked one step of dmin / 5 at a time, as the window
// analysis defines it: the counts c[n] and sums a[n] per group size n, for
// dates in ascending order.
void walkStepByStep(const std::vector<double>& jd, const std::vector<double>& flux, double w, double med,
                    std::vector<int>& c, std::vector<double>& a) {
  const int N = static_cast<int>(jd.size());
  auto date = [&](int i) { return jd[i - 1]; };
  double dmin = date(N) - date(1);
  for (int i = 1; i < N; ++i)
    if (date(i + 1) - date(i) > 0 && date(i + 1) - date(i) < dmin) dmin = date(i + 1) - date(i);
  std::vector<double> sums(N + 1, 0.0);
  for (int i = 1; i <= N; ++i) sums[i] = sums[i - 1] + flux[i - 1];
  c.assign(N + 1, 0);
  a.assign(N + 1, 0.0);
  double lo = date(1) - 2 * w, hi = lo + w;
  int prevFirst = 0, prevLast = 0, first = 0, last = 0;
  do {
    do {
      lo += dmin / 5;
      hi += dmin / 5;
      first = N;
      for (int i = N - 1; i >= 1; --i)
        if (date(i) >= lo) first = i;
      last = 1;
      for (int i = 1; i <= N; ++i)
        if (date(i) <= hi) last = i;
    } while ((first == prevFirst || first > last) && last == prevLast);
    if (first <= last) {
      // The window mean from running sums of the flux, as the analysis forms it.
      const int n = last - first + 1;
      const double mean = (sums[last] - sums[first - 1]) / n;
      ++c[n];
      a[n] += (med - mean) * (med - mean);
    }
    prevFirst = first;
    prevLast = last;
  } while (first < N && last < N);
}

TEST(LightcurveRednoise, WindowSkipsAheadAsTheStepByStepWalk) {
  struct Case {
    const char* label;
    unsigned seed;
    int n;
    double gapEvery;   // a night's gap of 0.8 after this many points
    double w;          // window length
    bool binaryDates;  // dates on a grid of 2^-7 days, so that window ends meet dates exactly
  };
  const Case cases[] = {
      {"three nights", 60, 60, 20, 0.04, false},
      {"wide window", 61, 50, 25, 0.5, false},
      {"window below dmin / 5", 62, 40, 40, 0.0003, false},
      {"window spans all", 63, 30, 10, 5.0, false},
      {"binary dates", 64, 60, 20, 0.0625, true},
      {"binary dates, long window", 65, 60, 30, 0.75, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    std::mt19937 rng(k.seed);
    std::uniform_real_distribution<double> step(0.002, 0.012);
    std::normal_distribution<double> g(0.0, 0.002);
    std::vector<double> jd, flux, error;
    double t = 5000.0;
    for (int i = 0; i < k.n; ++i) {
      if (i > 0 && i % static_cast<int>(k.gapEvery) == 0) t += 0.8;
      t += k.binaryDates ? std::ceil(step(rng) * 128) / 128 : step(rng);
      jd.push_back(t);
      flux.push_back(1.0 + 0.002 * std::sin(40.0 * t) + g(rng));
      error.push_back(0.002);
    }
    Lightcurve lc(arrayOf(jd), arrayOf(flux), arrayOf(error));
    orv::MArray<double, 2> table;
    const std::string printed = captured([&] { table.makeReference(lc.analyze_rednoise2(k.w)); });
    std::vector<double> sorted = flux;
    std::sort(sorted.begin(), sorted.end());
    const double med = k.n % 2 ? sorted[k.n / 2] : (sorted[k.n / 2 - 1] + sorted[k.n / 2]) * 0.5;
    double squares = 0.0;
    for (double f : flux) squares += (f - med) * (f - med);
    std::ostringstream line;
    line << "average=" << med << ", normalized rms=" << std::sqrt(squares / (k.n - 1)) / med << "\n";
    EXPECT_EQ(printed, line.str());
    std::vector<int> c;
    std::vector<double> a;
    walkStepByStep(jd, flux, k.w, med, c, a);
    int r = 0;
    for (int n = 1; n <= k.n; ++n) {
      if (c[n] <= 1) continue;
      ++r;
      ASSERT_LE(r, table.length(1));
      EXPECT_EQ(table(r, 1), n);
      EXPECT_EQ(table(r, 4), c[n]) << "n = " << n;
      EXPECT_EQ(table(r, 2), std::sqrt(a[n] / (c[n] - 1)) / med) << "n = " << n;
    }
    EXPECT_EQ(table.length(1), r);
  }
}

// The sliding time window with running sums against the plain loops: the
// same printed table and table file, and every group mean as the plain one
// bit for bit for groups of one or two points (and wherever the values are
// too large for the exact sum), else within the plain sum's rounding error.
TEST(LightcurveRednoise, SlidingWindowAsThePlainLoops) {
  struct Case {
    const char* label;
    unsigned seed;
    int n;
    int nightEvery;    // a gap of 0.8 days after this many points
    double dt;         // longest span of a group
    int equalEvery;    // every this many points the date of the one before (0: none)
    int missingEvery;  // every this many points a date or a removed value not a number (0: none)
    double level;      // removed values about level; when negative, of either sign and every third about 1
    bool plainMeans;   // the values are too large for the exact sum
  };
  const Case cases[] = {
      {"three nights, a tenth of a night", 70, 240, 80, 0.03, 0, 0, 1.0, false},
      {"groups shrink across the gaps", 71, 300, 30, 0.2, 0, 0, 1.0, false},
      {"dates and values not numbers", 72, 250, 60, 0.05, 0, 7, 1.0, false},
      {"equal dates", 73, 200, 50, 0.02, 3, 0, 1.0, false},
      {"dt 0 with equal dates", 74, 120, 40, 0.0, 4, 0, 1.0, false},
      {"one group spanning all", 75, 400, 100, 100.0, 0, 11, 1.0, false},
      {"cancelling values of 1e6 and 1", 76, 300, 100, 0.1, 5, 0, -1e6, false},
      {"values near the largest double", 77, 150, 50, 0.1, 0, 0, 1e305, true},
  };
  const double half = 0x1p-53;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    std::mt19937 rng(k.seed);
    std::uniform_real_distribution<double> step(0.002, 0.012);
    std::normal_distribution<double> g(0.0, 0.002);
    std::vector<double> jd, removed, error;
    double t = 5000.0;
    for (int i = 0; i < k.n; ++i) {
      if (i > 0 && i % k.nightEvery == 0) t += 0.8;
      if (!(k.equalEvery > 0 && i % k.equalEvery == 1)) t += step(rng);
      const double sign = k.level < 0 && rng() % 2 ? -1.0 : 1.0;
      const double scale = k.level < 0 && i % 3 == 0 ? 1.0 : std::fabs(k.level);
      jd.push_back(t);
      removed.push_back(sign * scale * (1.0 + 0.002 * std::sin(40.0 * t) + g(rng)));
      error.push_back(0.002 * (1 + i % 3));
    }
    for (int i = 2; k.missingEvery > 0 && i < k.n; i += k.missingEvery)
      (i % 2 ? jd : removed)[i] = std::nan("");

    Lightcurve lc(arrayOf(jd), arrayOf(removed), arrayOf(error));
    lc.removed.makeReference(arrayOf(removed));
    lc.removed_ok = true;
    const std::streamsize precision = std::cout.precision();
    std::remove("corrspec.tbl");
    const std::string printed = captured([&] { lc.analyse_rednoise(k.dt); });
    std::cout.precision(precision);
    std::ostringstream wantPrinted, wantTable;
    lightcurve_test::plainSlidingTable(jd, removed, error, k.dt, wantPrinted, wantTable);
    EXPECT_EQ(printed, wantPrinted.str());
    EXPECT_EQ(test_support::readText("corrspec.tbl"), wantTable.str());

    std::vector<double> dates, values;
    for (int i = 0; i < k.n; ++i)
      if (std::isfinite(jd[i]) && std::isfinite(removed[i])) {
        dates.push_back(jd[i]);
        values.push_back(removed[i]);
      }
    const orv::MArray<double, 1> valueArray = arrayOf(values);
    lightcurve_detail::WindowMean window(valueArray, static_cast<int>(values.size()));
    EXPECT_EQ(window.plain(), k.plainMeans);
    int inexact = 0;
    for (const auto& [s, e] : lightcurve_test::plainGroups(dates, k.dt)) {
      const double got = window.of(s, e), want = lightcurve_test::plainGroupMean(values, s, e);
      const int count = e - s + 1;
      if (count <= 2 || k.plainMeans) {
        ASSERT_EQ(bitsOf(got), bitsOf(want)) << "group [" << s << ", " << e << "]";
        continue;
      }
      double magnitudes = 0.0;
      for (int i = s; i <= e; ++i) magnitudes += std::fabs(values[i - 1]);
      // The plain sum is within (count - 1) * half * magnitudes (to first
      // order) of the exact one, the new one within half a unit of it; each
      // division adds half a unit of its mean.
      const double bound = (1.001 * (count - 1) * half * magnitudes + half * std::fabs(got) * count) / count +
                           half * (std::fabs(got) + std::fabs(want));
      ASSERT_LE(std::fabs(got - want), bound) << "group [" << s << ", " << e << "]";
      inexact += got != want;
    }
    // The cancelling values make the plain sums round differently in places.
    if (k.level < 0) {
      EXPECT_GT(inexact, 0);
    }
  }
}

// The exact sum, rounded once, as python's math.fsum rounds the same values,
// after every addition: cancellation, ties, parts far apart, subnormals, and
// a window slid over values of every scale (each value added, later taken
// away by adding its negative).
TEST(LightcurveRednoise, ExactSumAsFsum) {
  std::vector<std::vector<double>> cases = {
      {1e16, 1.0, -1e16, 3.5, -1.0},
      {1e-16, 1.0, 1e16},
      {1.0, 0x1p-53, 0x1p-110, -0x1p-110, -0x1p-53},
      {1.0 + 0x1p-52, 0x1p-53, -0x1p-105, 0x1p-104},
      {1e300, 1e-300, -1e300, 1e300, 3e-300},
      {5e-324, 5e-324, -1e-323, 2.2250738585072014e-308, -5e-324},
      {1.5, -1.5, 0.1, 0.2, 0.3, -0.6},
  };
  std::mt19937_64 rng(91);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-300, 300);
  std::vector<double> values(400), slid;
  // Every other value near 1, the others of any scale.
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = std::ldexp(mantissa(rng), i % 2 ? exponent(rng) : exponent(rng) / 30);
  for (size_t e = 0; e < values.size(); ++e) {
    slid.push_back(values[e]);
    if (e >= 7) slid.push_back(-values[e - 7]);
  }
  cases.push_back(slid);

  std::ostringstream input;
  for (const auto& c : cases) {
    for (double v : c) input << bitsOf(v) << " ";
    input << "\n";
  }
  const std::string file = test_support::tempPath("exact_sum_input.txt");
  test_support::writeText(file, input.str());
  const std::string out = test_support::pythonOutputIn(
      ".",
      "import math\n"
      "for line in open('" +
          file +
          "'):\n"
          "    v = [float.fromhex(x) for x in line.split()]\n"
          "    print(' '.join(float.hex(math.fsum(v[:k + 1])) for k in range(len(v))))\n");
  std::remove(file.c_str());
  const std::vector<double> want = test_support::numbersIn(out);
  size_t at = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    lightcurve_detail::ExactSum sum;
    for (size_t k = 0; k < cases[c].size(); ++k, ++at) {
      sum.add(cases[c][k]);
      ASSERT_LT(at, want.size());
      ASSERT_EQ(bitsOf(sum.value()), bitsOf(want[at])) << "case " << c << ", after " << k + 1 << " additions";
    }
  }
  EXPECT_EQ(at, want.size());
  // A sum of 0 is +0, as a plain sum from 0 gives it.
  lightcurve_detail::ExactSum zero;
  zero.add(-0.0);
  EXPECT_EQ(bitsOf(zero.value()), "0x0p+0");
  EXPECT_EQ(bitsOf(lightcurve_detail::ExactSum().value()), "0x0p+0");
}

TEST(LightcurveRednoise, RmsOfRemoved) {
  Lightcurve lc(arrayOf({1, 2, 3}), arrayOf({1, 1, 1}), arrayOf({.1, .1, .1}));
  double v = 0;
  EXPECT_EQ(captured([&] { v = lc.getRms_removed(); }), "error: transit is not removed!\n");
  EXPECT_EQ(v, -1.0);
  lc.removed.makeReference(arrayOf({1, 1, 1}));
  lc.removed_ok = true;
  EXPECT_EQ(lc.getRms_removed(), 0.0);
  lc.removed(2) = 1.3;
  EXPECT_NEAR(lc.getRms_removed(), std::sqrt(0.09 / 2), 1e-15);
}

TEST(LightcurveRednoise, Refusals) {
  Lightcurve one(arrayOf({1}), arrayOf({1}), arrayOf({.1}));
  Lightcurve lc(arrayOf({1, 2, 3}), arrayOf({1, 2, 1}), arrayOf({.1, .1, .1}));
  Lightcurve zero(arrayOf({1, 2, 3}), arrayOf({0, 0, 1}), arrayOf({.1, .1, .1}));
  Lightcurve still(arrayOf({4, 4, 4}), arrayOf({1, 2, 1}), arrayOf({.1, .1, .1}));
  struct Case {
    const char* label;
    std::function<int()> call;  // rows of the result; -1 for none
    std::string message;
  };
  const Case cases[] = {
      {"window, one point", [&] { return one.analyze_rednoise2(1.0).length(1); },
       "error: at least 2 data points needed!\n"},
      {"window 0", [&] { return lc.analyze_rednoise2(0.0).length(1); },
       "error: window length must be positive!\n"},
      {"window, median 0", [&] { return zero.analyze_rednoise2(1.0).length(1); },
       "error: median flux is 0!\n"},
      {"window, equal dates", [&] { return still.analyze_rednoise2(1.0).length(1); },
       "error: dates do not advance!\n"},
      {"lags, one point", [&] { return one.analyze_rednoise(1.0, 3, 2).length(1); },
       "error: at least 2 data points needed!\n"},
      {"lags, T 0", [&] { return lc.analyze_rednoise(0.0, 3, 2).length(1); },
       "error: largest time lag must be positive!\n"},
      {"lags, no bins", [&] { return lc.analyze_rednoise(1.0, 0, 2).length(1); },
       "error: number of lag bins must be at least 1!\n"},
      {"lags, median 0", [&] { return zero.analyze_rednoise(1.0, 3, 2).length(1); },
       "error: median flux is 0!\n"},
      {"slide, one point",
       [&] {
         one.analyse_rednoise(1.0);
         return -1;
       },
       "error: at least 2 data points needed!\n"},
      {"slide, not removed",
       [&] {
         lc.analyse_rednoise(1.0);
         return -1;
       },
       "error: transit is not removed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int rows = 0;
    EXPECT_EQ(captured([&] { rows = c.call(); }), c.message);
    if (rows != -1) {
      EXPECT_EQ(rows, 0);
    }
  }
  // Dates one unit in the last place apart: a step of a fifth of that never moves the window.
  Lightcurve close(arrayOf({1e9, 1e9 + 0x1p-23}), arrayOf({1, 2}), arrayOf({.1, .1}));
  int rows = -1;
  const std::string printed = captured([&] { rows = close.analyze_rednoise2(1.0).length(1); });
  EXPECT_NE(printed.find("error: the window step is below the resolution of the dates!\n"), std::string::npos)
      << printed;
  EXPECT_EQ(rows, 0);
  lc.removed.makeReference(arrayOf({1, 1, 1}));
  lc.removed_ok = true;
  for (double dt : {-1.0, std::nan("")}) {
    EXPECT_EQ(captured([&] { lc.analyse_rednoise(dt); }), "error: time span must not be negative!\n");
  }
}

}  // namespace
