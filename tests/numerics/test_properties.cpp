// Properties of the toolkit's solvers, product, polynomial fit and fitter over their domains and
// edges: orders 0, negative, INT_MIN and INT_MAX, arrays of other lengths and of index bases 0,
// -2 and 5, values that are not finite, and random valid systems. Each call either refuses (-1,
// its outputs as they were, or zeros where its header says so) or answers within a stated bound
// of an independent reference written out here: a long-double elimination, a hand loop, the
// coefficients the data were made from.

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/linsolve.h"
#include "numerics/marquardt.h"
#include "numerics/polyfit.h"

namespace numerics_properties {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

rc::Gen<double> uniform(double lo, double hi) {
  return rc::gen::map(rc::gen::inRange(0, 1000001), [lo, hi](int k) { return lo + (hi - lo) * (k / 1e6); });
}

// An edge (one draw in six) or a random valid value.
rc::Gen<int> edgeOrInt(std::vector<int> edges, int lo, int hi) {
  return rc::gen::weightedOneOf<int>({{1, rc::gen::elementOf(edges)}, {5, rc::gen::inRange(lo, hi + 1)}});
}

// An index base: mostly 1, the documented one.
rc::Gen<int> base() {
  return rc::gen::weightedOneOf<int>({{5, rc::gen::just(1)}, {1, rc::gen::element(0, -2, 5)}});
}

orv::MArray<double, 2> matrix(const std::vector<std::vector<double>>& rows, int base1, int base2) {
  const int r = static_cast<int>(rows.size()), c = r ? static_cast<int>(rows[0].size()) : 0;
  orv::MArray<double, 2> a(r, c);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= c; ++j) a(i, j) = rows[i - 1][j - 1];
  if (base1 != 1 || base2 != 1) a.setBase(base1, base2);
  return a;
}

orv::MArray<double, 1> vectorOf(const std::vector<double>& v, int base1 = 1) {
  orv::MArray<double, 1> a(static_cast<int>(v.size()));
  for (int i = 1; i <= a.length(1); ++i) a(i) = v[i - 1];
  if (base1 != 1 && !v.empty()) a.setBase(base1);
  return a;
}

// The solution of A·x = b by Gaussian elimination with partial pivoting in long double.
std::vector<long double> referenceSolve(std::vector<std::vector<double>> rows, std::vector<double> rhs) {
  const int n = static_cast<int>(rhs.size());
  std::vector<std::vector<long double>> a(n, std::vector<long double>(n + 1));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a[i][j] = rows[i][j];
    a[i][n] = rhs[i];
  }
  for (int k = 0; k < n; ++k) {
    int pivot = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) pivot = i;
    std::swap(a[k], a[pivot]);
    for (int i = k + 1; i < n; ++i) {
      const long double m = a[i][k] / a[k][k];
      for (int j = k; j <= n; ++j) a[i][j] -= m * a[k][j];
    }
  }
  std::vector<long double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    long double sum = a[i][n];
    for (int j = i + 1; j < n; ++j) sum -= a[i][j] * x[j];
    x[i] = sum / a[i][i];
  }
  return x;
}

// A random diagonally dominant system of order n (condition number below about 3), so that any
// sound solver lands within a few hundred ulps of the reference.
std::vector<std::vector<double>> dominantRows(int n) {
  std::vector<std::vector<double>> rows(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) rows[i][j] = i == j ? *uniform(2.0 * n, 4.0 * n) : *uniform(-1.0, 1.0);
  return rows;
}

// gaussj, lu_iter and ludecomp with lubacksub solve a random system within 1e-12 of an
// independent long-double elimination, or refuse (-1) an order below 0, a matrix or right-hand
// side not indexed from 1 or too short, leaving the right-hand side as it was.
RC_GTEST_PROP(ToolkitProperties, SolversMatchAnIndependentSolve, ()) {
  const int solver = *rc::gen::inRange(0, 3);
  const int size = *rc::gen::inRange(1, 9);
  const int n = *edgeOrInt({INT_MIN, -1, 0, INT_MAX, size + 1}, size, size);
  const int matrixBase = *base(), rhsBase = *base();
  const int rhsLength =
      *rc::gen::weightedOneOf<int>({{5, rc::gen::just(size)}, {1, rc::gen::element(0, size - 1)}});
  const std::vector<std::vector<double>> rows = dominantRows(size);
  std::vector<double> rhs(rhsLength);
  for (double& v : rhs) v = *uniform(-10.0, 10.0);

  orv::MArray<double, 2> a = matrix(rows, matrixBase, matrixBase);
  orv::MArray<double, 1> b = vectorOf(rhs, rhsBase);
  int status = -1;
  if (solver == 0) status = gaussj(a, n, b);
  if (solver == 1) status = lu_iter(a, b, 2, 0);
  if (solver == 2) {
    orv::MArray<int, 1> pivots;
    double det = 0;
    status = ludecomp(a, pivots, det);
    if (status == 0) status = lubacksub(a, pivots, b);
  }

  // The order the call solves: gaussj's argument, the others' the matrix's last row.
  const int order = solver == 0 ? n : size;
  const bool fits =
      order >= 0 && order <= size && (order == 0 || (matrixBase == 1 && rhsBase == 1 && rhsLength >= order));
  if (!fits || order == 0) {
    RC_ASSERT(status == (fits ? 0 : -1));
    if (!rhs.empty()) RC_ASSERT(b(b.first(1)) == rhs[0]);
    return;
  }
  RC_ASSERT(status == 0);
  std::vector<std::vector<double>> block(order, std::vector<double>(order));
  for (int i = 0; i < order; ++i)
    for (int j = 0; j < order; ++j) block[i][j] = rows[i][j];
  const std::vector<long double> x =
      referenceSolve(block, std::vector<double>(rhs.begin(), rhs.begin() + order));
  for (int i = 1; i <= order; ++i) RC_ASSERT(std::fabs(b(i) - x[i - 1]) <= 1e-12 * (1 + std::fabs(x[i - 1])));
}

// matmult forms the product of conformable matrices indexed from 1, bit for bit the hand loop
// summed in order of k, and refuses any other shapes or bases, leaving c as it was.
RC_GTEST_PROP(ToolkitProperties, MatmultFormsConformableProducts, ()) {
  const int r = *rc::gen::inRange(1, 6), m = *rc::gen::inRange(1, 6), s = *rc::gen::inRange(1, 6);
  const int bRows = *rc::gen::weightedOneOf<int>({{4, rc::gen::just(m)}, {1, rc::gen::inRange(1, 6)}});
  const int cRows = *rc::gen::weightedOneOf<int>({{4, rc::gen::just(r)}, {1, rc::gen::inRange(1, 6)}});
  const int cCols = *rc::gen::weightedOneOf<int>({{4, rc::gen::just(s)}, {1, rc::gen::inRange(1, 6)}});
  const int baseA = *base(), baseB = *base(), baseC = *base();
  auto randomRows = [](int rows, int cols) {
    std::vector<std::vector<double>> v(rows, std::vector<double>(cols));
    for (auto& row : v)
      for (double& x : row) x = *uniform(-100.0, 100.0);
    return v;
  };
  const auto aRows = randomRows(r, m), bRowsValues = randomRows(bRows, s);
  orv::MArray<double, 2> a = matrix(aRows, baseA, 1), b = matrix(bRowsValues, 1, baseB);
  orv::MArray<double, 2> c =
      matrix(std::vector<std::vector<double>>(cRows, std::vector<double>(cCols, 7.0)), baseC, 1);
  const int status = matmult(c, a, b);

  const bool fits = bRows == m && cRows == r && cCols == s && baseA == 1 && baseB == 1 && baseC == 1;
  if (!fits) {
    RC_ASSERT(status == -1);
    RC_ASSERT(c(c.first(1), 1) == 7.0);
    return;
  }
  RC_ASSERT(status == 0);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < s; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m; ++k) sum += aRows[i][k] * bRowsValues[k][j];
      RC_ASSERT(c(i + 1, j + 1) == sum);
    }
}

// poly recovers the polynomial its exact data were made from, with χ²/n near 0; it refuses an
// order below 0 or beyond the coefficients (coef as it was), and more terms than points or a σ
// of 0 or NaN (coef all 0).
RC_GTEST_PROP(ToolkitProperties, PolyRecoversItsPolynomialOrRefuses, ()) {
  const int degree = *rc::gen::inRange(0, 5);
  const int order = *edgeOrInt({INT_MIN, -1, INT_MAX}, degree, degree);
  const int points = *rc::gen::inRange(1, 30);
  const int n = *edgeOrInt({INT_MIN, -1, 0, points + 1}, points, points);
  const double badSigma =
      *rc::gen::weightedOneOf<double>({{5, rc::gen::just(1.0)}, {1, rc::gen::element(0.0, kNaN)}});
  std::vector<double> truth(degree + 1);
  for (double& c : truth) c = *uniform(-2.0, 2.0);
  std::vector<double> x(points), y(points), sigma(points, 1.0);
  for (int i = 0; i < points; ++i) {
    x[i] = points == 1 ? 0.3 : -1.0 + 2.0 * i / (points - 1);
    y[i] = 0;
    for (int k = degree; k >= 0; --k) y[i] = y[i] * x[i] + truth[k];
  }
  sigma[points / 2] = badSigma;

  orv::MArray<double, 1> coef(orv::Range(0, degree));
  coef = 7.0;
  const double chi = poly(vectorOf(x), vectorOf(y), vectorOf(sigma), coef, order, n);

  if (order < 0 || order > degree || n > points) {
    RC_ASSERT(chi == -1.0);
    RC_ASSERT(coef(0) == 7.0);
    return;
  }
  // The fit reads the first n points only; the odd σ counts when it is among them.
  if (n < order + 1 || (badSigma != 1.0 && points / 2 < n)) {
    RC_ASSERT(chi == -1.0);
    for (int k = 0; k <= order; ++k) RC_ASSERT(coef(k) == 0.0);
    return;
  }
  RC_ASSERT(chi >= 0 && chi < 1e-20);
  // With n < points the fit sees only the first n points; they lie on the same polynomial.
  for (int k = 0; k <= order; ++k) RC_ASSERT(std::fabs(coef(order - k) - truth[k]) < 1e-7);
}

// A plane model whose calls are counted.
struct CountedPlane : marquardt {
  using marquardt::marquardt;
  int calls = 0;
  int funcs(double x, double y, const orv::MArray<double, 1>& a, double& yfit,
            orv::MArray<double, 1>& dyda) override {
    ++calls;
    yfit = a(1) + a(2) * x + a(3) * y;
    dyda(1) = 1.0;
    dyda(2) = x;
    dyda(3) = y;
    return 0;
  }
};

// marquardt fits a plane to exact data within 1e-7 of its coefficients, or, given parameters or
// flags not indexed from 1, refuses (-1, a all 0) without calling the model.
RC_GTEST_PROP(ToolkitProperties, MarquardtFitsAPlaneOrRefuses, ()) {
  const int aBase = *base(), flagBase = *base();
  const double c1 = *uniform(-5.0, 5.0), c2 = *uniform(-5.0, 5.0), c3 = *uniform(-5.0, 5.0);
  std::vector<double> xs, ys, zs;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      xs.push_back(i);
      ys.push_back(j);
      zs.push_back(c1 + c2 * i + c3 * j);
    }
  orv::MArray<double, 1> start = vectorOf({0, 0, 0}, aBase);
  orv::MArray<int, 1> flags(3);
  flags = 1;
  if (flagBase != 1) flags.setBase(flagBase);
  CountedPlane fit(vectorOf(xs), vectorOf(ys), vectorOf(zs), vectorOf(std::vector<double>(zs.size(), 0.1)),
                   start, flags);
  ::testing::internal::CaptureStderr();
  const int status = fit.calc();
  const std::string printed = ::testing::internal::GetCapturedStderr();

  if (aBase != 1 || flagBase != 1) {
    RC_ASSERT(status == -1 && fit.calls == 0);
    RC_ASSERT(printed == "marquardt: parameters and flags must be indexed from 1\n");
    return;
  }
  RC_ASSERT(status == 0 || status == 1);
  RC_ASSERT(std::fabs(fit.a(1) - c1) < 1e-7 && std::fabs(fit.a(2) - c2) < 1e-7 &&
            std::fabs(fit.a(3) - c3) < 1e-7);
}

}  // namespace numerics_properties
