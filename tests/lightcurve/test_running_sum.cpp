// The running sum x += s found without making each addition, against the
// additions made one by one.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lightcurve/running_sum.h"
#include "tests/lightcurve/lightcurve_fixtures.h"

namespace {

using lightcurve_detail::AdditionCount;
using lightcurve_detail::additionsToReach;
using lightcurve_detail::sumAfter;
using lightcurve_test::bitsOf;

TEST(LightcurveRunningSum, AsTheAdditionsOneByOne) {
  struct Case {
    const char* what;
    double x, s;
    int additions;  // made one by one for the comparison
  };
  const double least = std::numeric_limits<double>::min();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      {"a window over Julian dates", 2455000.123 - 0.6, 0.0004 / 5, 200000},
      {"a step of a tenth", 2455000.0, 0.1, 200000},
      {"across 0 from below", -3.7, 0.013, 100000},
      {"across powers of two", 0.75, 0.001953125 * 0.3, 200000},
      {"from a negative power of two", -4.0, 0.01, 100000},
      // s an odd multiple of half the spacing at 2^21: every addition is a tie.
      {"ties to even", 2097152.0 + 3 * 0x1p-31, 0x1p-32 * 3, 100000},
      {"ties from an odd start", 2097152.0 + 0x1p-31, 0x1p-32, 100000},
      {"through the subnormals", -3 * least, least / 7, 100000},
      {"from the least subnormal", -tiny, tiny, 100000},
      {"up to the largest double", 1.79e308, 1e292, 100000},
      {"below half the spacing", 1e9, 1e-8, 1000},
  };
  std::mt19937_64 rng(57);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> sums(1, c.x);
    for (int k = 1; k <= c.additions; ++k) sums.push_back(sums.back() + c.s);
    std::uniform_int_distribution<int> pick(0, c.additions);
    for (int trial = 0; trial < 300; ++trial) {
      const int k = trial < 3 ? trial : pick(rng);
      ASSERT_EQ(bitsOf(sumAfter(c.x, c.s, k)), bitsOf(sums[k])) << "after " << k << " additions";
      // The first addition that reaches sums[k], or comes within a part of s
      // of it, as the walk one by one finds it.
      const double target = k == 0 ? c.x - c.s / 3 : sums[k] - c.s * (pick(rng) % 3) / 4;
      for (const bool strict : {false, true}) {
        int first = 1;
        while (first <= c.additions && !(strict ? sums[first] > target : sums[first] >= target)) ++first;
        AdditionCount found = 0;
        const bool reached = additionsToReach(c.x, c.s, target, strict, found);
        if (first <= c.additions) {
          ASSERT_TRUE(reached) << "target " << bitsOf(target);
          ASSERT_EQ(static_cast<long long>(found), first)
              << "target " << bitsOf(target) << " strict " << strict;
        } else if (sums.back() == sums[c.additions - 1]) {
          EXPECT_FALSE(reached) << "the sum stopped at " << bitsOf(sums.back());
        }
      }
    }
  }
}

TEST(LightcurveRunningSum, FarTargetsAndSumsThatStop) {
  // 10^6 days at a step of 2e-5 days: 5e10 additions, found in a few jumps.
  AdditionCount k = 0;
  ASSERT_TRUE(additionsToReach(2455000.0, 2e-5, 3455000.0, false, k));
  EXPECT_GT(static_cast<double>(k), 4.99e10);
  EXPECT_LT(static_cast<double>(k), 5.01e10);
  const double before = sumAfter(2455000.0, 2e-5, k - 1);
  EXPECT_LT(before, 3455000.0);
  EXPECT_GE(before + 2e-5, 3455000.0);
  // Sums that never get there.
  EXPECT_FALSE(additionsToReach(1e9, 1e-8, 1e9 + 1, false, k));
  EXPECT_FALSE(additionsToReach(std::nan(""), 1.0, 0.0, false, k));
  EXPECT_FALSE(additionsToReach(-HUGE_VAL, 1.0, 0.0, false, k));
  EXPECT_FALSE(additionsToReach(0.0, 1.0, std::nan(""), false, k));
  EXPECT_FALSE(additionsToReach(0.0, 0.0, 1.0, false, k));
  // A sum that overflows reaches every finite target.
  ASSERT_TRUE(additionsToReach(1.7e308, 1e307, 1.79e308, true, k));
  EXPECT_GT(sumAfter(1.7e308, 1e307, k), 1.79e308);
  EXPECT_LE(sumAfter(1.7e308, 1e307, k - 1), 1.79e308);
}

}  // namespace
