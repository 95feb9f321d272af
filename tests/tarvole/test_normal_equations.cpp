// Tests the normal equations of the sampling-point fits: every sum bit for bit as the plain loops
// over the points (weighted over the upper triangle, unweighted over every (p, q)), and the
// solution of an exact model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "numerics/linsolve.h"
#include "numerics/random.h"
#include "tarvole/normal_equations.h"
#include "tests/tarvole/tarvole_fixtures.h"

namespace {

using tarvole_test::same_bits;

struct Point {
  std::vector<double> f;
  double target, weight;
};

// Points of n basis values over several orders of magnitude, as pixel offsets and box means are,
// so that a change in the order of any sum shows in its last bits. target = Σ u_p f_p exactly
// when exact, else with noise.
std::vector<Point> points(int n, int count, bool weighted, bool exact, const std::vector<double>& u,
                          long seed) {
  std::vector<Point> pts;
  for (int k = 0; k < count; ++k) {
    Point pt{std::vector<double>(n), 0.0, weighted ? 1.0 / (3.0 + 40.0 * ran3(seed)) : 1.0};
    for (int p = 0; p < n; ++p) pt.f[p] = (p == 1 ? 1.0 : 1000.0 * (p + 1) * (ran3(seed) - 0.4));
    for (int p = 0; p < n; ++p) pt.target += u[p] * pt.f[p];
    if (!exact) pt.target += 5.0 * rangau(seed);
    pts.push_back(pt);
  }
  return pts;
}

TEST(NormalEquations, EverySumAsThePlainLoops) {
  struct Case {
    int n, count;
    bool weighted;
  };
  const Case cases[] = {{2, 30, false}, {4, 500, true}, {4, 400, false}, {6, 700, false}, {6, 50, true}};
  long seed = -59;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " points " << c.count << " weighted " << c.weighted);
    const std::vector<double> u(c.n, 0.5);
    const std::vector<Point> pts = points(c.n, c.count, c.weighted, false, u, seed);
    NormalEquations sums(c.n);
    for (const Point& pt : pts)
      if (c.weighted)
        sums.add(pt.f.data(), pt.target, pt.weight);
      else
        sums.add(pt.f.data(), pt.target);
    const NormalSystem s = sums.system();

    // The weighted fits sum (w·f_p)·f_q over the upper triangle and mirror it; the unweighted
    // ones sum f_p·f_q over every (p, q).
    std::vector<double> M(c.n * c.n, 0.0), b(c.n, 0.0);
    for (const Point& pt : pts)
      for (int p = 0; p < c.n; ++p) {
        for (int q = c.weighted ? p : 0; q < c.n; ++q)
          M[p * c.n + q] += c.weighted ? pt.weight * pt.f[p] * pt.f[q] : pt.f[p] * pt.f[q];
        b[p] += c.weighted ? pt.weight * pt.f[p] * pt.target : pt.f[p] * pt.target;
      }
    if (c.weighted)
      for (int p = 1; p < c.n; ++p)
        for (int q = 0; q < p; ++q) M[p * c.n + q] = M[q * c.n + p];
    for (int p = 1; p <= c.n; ++p) {
      EXPECT_TRUE(same_bits(s.b(p), b[p - 1])) << "b(" << p << ")";
      for (int q = 1; q <= c.n; ++q)
        EXPECT_TRUE(same_bits(s.M(p, q), M[(p - 1) * c.n + q - 1])) << "M(" << p << ", " << q << ")";
    }
  }
}

// Targets made exactly from known coefficients give those coefficients back, and solving the
// system leaves the sums untouched for the next call.
TEST(NormalEquations, SolvedSystemGivesTheModelsCoefficients) {
  const std::vector<double> u = {0.8, -50.0, 0.01, -0.005, 2e-5, -3e-5};
  long seed = -7;
  for (const bool weighted : {false, true}) {
    const std::vector<Point> pts = points(6, 200, weighted, true, u, seed);
    NormalEquations sums(6);
    for (const Point& pt : pts) sums.add(pt.f.data(), pt.target, pt.weight);
    NormalSystem s = sums.system();
    const double before = s.M(2, 2);
    ASSERT_EQ(gaussj(s.M, 6, s.b), 0);
    for (int p = 1; p <= 6; ++p) EXPECT_NEAR(s.b(p), u[p - 1], 1e-8 * (1 + std::abs(u[p - 1]))) << p;
    EXPECT_EQ(sums.system().M(2, 2), before);
  }
}

}  // namespace
