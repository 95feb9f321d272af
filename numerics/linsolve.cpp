#include "numerics/linsolve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "numerics/array_cover.h"
#include "numerics/magnitude_sum.h"
#include "orv/marray.h"

using numerics_detail::covers;
using numerics_detail::coversSquare;

namespace {

// Order of a square matrix: the last index of its first dimension (0 when that is below 1: there
// are then no rows 1..n).
int orderOf(const orv::MArray<double, 2>& a) { return a.isEmpty() ? 0 : std::max(0, a.last(1)); }

// Whether a matrix is indexed from 1 in both dimensions (an empty one is): rows or columns before
// index 1 would be left out of a matrix whose order is its last row.
bool fromOne(const orv::MArray<double, 2>& a) { return a.isEmpty() || (a.first(1) == 1 && a.first(2) == 1); }

// Whether a holds the n × n matrix of the routines that take their order from the matrix: indexed
// from 1 and holding rows and columns 1..n.
bool squareFromOne(const orv::MArray<double, 2>& a, int n) { return fromOne(a) && coversSquare(a, n); }

int orderOf(const orv::MArray<double, 1>& v) { return v.isEmpty() ? 0 : std::max(0, v.last(1)); }

// Whether a pivot record of order n holds entries 1..n-1, each a row 1..n.
bool pivotsUsable(const orv::MArray<int, 1>& p, int n) {
  if (!covers(p, 1, 1, n - 1)) return false;
  for (int k = 1; k <= n - 1; ++k)
    if (p(k) < 1 || p(k) > n) return false;
  return true;
}

// Whether every element 1..n of v is finite.
bool allFinite(const orv::MArray<double, 1>& v, int n) {
  for (int i = 1; i <= n; ++i)
    if (!std::isfinite(v(i))) return false;
  return true;
}

}  // namespace

int gaussj(orv::MArray<double, 2>& a, int n, orv::MArray<double, 1>& b) {
  if (n < 0) return -1;  // no system has a negative order
  if (n == 0) return 0;  // the empty system: nothing to solve
  if (!coversSquare(a, n) || !covers(b, 1, 1, n)) return -1;
  // Work arrays indexed 1..n: pivot count per column, pivot row and column per step.
  std::vector<int> pivotCount(n + 1, 0), pivotRow(n + 1, 0), pivotCol(n + 1, 0);
  for (int i = 1; i <= n; ++i) {
    // Full pivot search over rows and columns that have not given a pivot;
    // ">=" lets the last of equal candidates win, and NaN never qualifies.
    double big = 0.0;
    int irow = 0;
    int icol = 0;
    for (int j = 1; j <= n; ++j) {
      if (pivotCount[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (pivotCount[k] != 0) continue;
        double mag = std::fabs(a(j, k));
        if (mag >= big) {
          big = mag;
          irow = j;
          icol = k;
        }
      }
    }
    if (irow == 0) return -1;  // every remaining element is NaN
    ++pivotCount[icol];
    if (irow != icol) {
      for (int l = 1; l <= n; ++l) std::swap(a(irow, l), a(icol, l));
      std::swap(b(irow), b(icol));
    }
    pivotRow[i] = irow;
    pivotCol[i] = icol;
    if (a(icol, icol) == 0.0) return -1;
    double pivinv = 1.0 / a(icol, icol);
    a(icol, icol) = 1.0;
    for (int l = 1; l <= n; ++l) a(icol, l) *= pivinv;
    b(icol) *= pivinv;
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      double dum = a(ll, icol);
      a(ll, icol) = 0.0;
      for (int l = 1; l <= n; ++l) a(ll, l) -= a(icol, l) * dum;
      b(ll) -= b(icol) * dum;
    }
  }
  // Undo the column interchanges of the inverse in reverse order.
  for (int l = n; l >= 1; --l) {
    if (pivotRow[l] != pivotCol[l]) {
      for (int k = 1; k <= n; ++k) std::swap(a(k, pivotRow[l]), a(k, pivotCol[l]));
    }
  }
  // Values that are not finite in A or b, or an overflow, leave no usable solution.
  return allFinite(b, n) ? 0 : -1;
}

int ludecomp(orv::MArray<double, 2>& a, orv::MArray<int, 1>& p, double& d) {
  int n = orderOf(a);
  if (!squareFromOne(a, n)) return -1;
  p.makeReference(orv::MArray<int, 1>(n, false));
  d = 1.0;
  if (n < 1) return 0;
  for (int k = 1; k <= n - 1; ++k) {
    // Scaled partial pivoting: each remaining row's scale is the sum of its
    // magnitudes over the remaining columns; the lowest row wins ties and a
    // row whose remaining part is zero (0/0) never qualifies.
    double big = 0.0;
    p(k) = 0;
    for (int i = k; i <= n; ++i) {
      double scale = 0.0;
      for (int j = k; j <= n; ++j) scale += std::fabs(a(i, j));
      double ratio = std::fabs(a(i, k)) / scale;
      if (ratio > big) {
        big = ratio;
        p(k) = i;
      }
    }
    if (big == 0.0) {
      std::cerr << "matrix singular" << std::endl;
      return -1;
    }
    int pk = p(k);
    if (pk != k) {
      d = -d;
      for (int j = 1; j <= n; ++j) std::swap(a(k, j), a(pk, j));
    }
    d *= a(k, k);
    for (int i = k + 1; i <= n; ++i) {
      a(i, k) /= a(k, k);
      for (int j = k + 1; j <= n; ++j) a(i, j) -= a(i, k) * a(k, j);
    }
  }
  d *= a(n, n);
  if (a(n, n) == 0.0 || !std::isfinite(a(n, n))) {
    std::cerr << "matrix singular" << std::endl;
    return -1;
  }
  return 0;
}

int lubacksub(orv::MArray<double, 2>& a, orv::MArray<int, 1>& p, orv::MArray<double, 1>& b) {
  int n = orderOf(a);
  if (!squareFromOne(a, n) || !pivotsUsable(p, n) || !covers(b, 1, 1, n)) return -1;
  for (int i = 1; i <= n - 1; ++i) {
    if (p(i) != i) std::swap(b(i), b(p(i)));
  }
  // Forward substitution with the unit lower triangle, term by term.
  for (int i = 2; i <= n; ++i) {
    for (int j = 1; j <= i - 1; ++j) b(i) -= a(i, j) * b(j);
  }
  // Back substitution: the products of the known unknowns are summed first,
  // from zero in increasing column order, and the sum taken from b(i).
  for (int i = n; i >= 1; --i) {
    double sum = 0.0;
    for (int j = i + 1; j <= n; ++j) sum += a(i, j) * b(j);
    b(i) = (b(i) - sum) / a(i, i);
  }
  return 0;
}

int residuum(orv::MArray<double, 2>& a, orv::MArray<double, 1>& x, orv::MArray<double, 1>& b,
             orv::MArray<double, 1>& r) {
  int n = orderOf(a);
  if (!squareFromOne(a, n) || !covers(x, 1, 1, n) || !covers(b, 1, 1, n)) return -1;
  orv::MArray<double, 1> result(n, false);
  // Terms 1..n+1 of one row, in extended precision.
  std::vector<long double> t(n + 2);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) t[j] = static_cast<long double>(x(j)) * static_cast<long double>(a(i, j));
    t[n + 1] = -static_cast<long double>(b(i));
    // Summed by increasing magnitude: the order of the terms decides the last bits of the sum,
    // so it is that of an exchange sort, whose order a faster sort gives where it shows.
    result(i) = static_cast<double>(numerics_detail::magnitudeSortedSum(t, 1));
  }
  r.makeReference(result);
  return 0;
}

int mprove(orv::MArray<double, 2>& lu, orv::MArray<double, 1>& x, orv::MArray<int, 1>& p,
           orv::MArray<double, 2>& a, orv::MArray<double, 1>& b) {
  int n = orderOf(a);
  // The correction is solved with the factors of lu: they must be those of a matrix of a's order.
  if (orderOf(lu) != n || !fromOne(lu)) return -1;
  orv::MArray<double, 1> r;
  if (residuum(a, x, b, r) != 0 || lubacksub(lu, p, r) != 0) return -1;
  for (int i = 1; i <= n; ++i) x(i) -= r(i);
  return 0;
}

namespace {

const std::string equalsRule(67, '=');
const std::string dashRule(67, '-');

// The extremes of |a| over the whole array, printed; NaN never replaces the running value.
void printExtremes(const orv::MArray<double, 2>& a) {
  double smallest = DBL_MAX;
  double largest = -DBL_MAX;
  if (!a.isEmpty()) {
    for (int j = a.first(2); j <= a.last(2); ++j) {
      for (int i = a.first(1); i <= a.last(1); ++i) {
        double mag = std::fabs(a(i, j));
        if (mag < smallest) smallest = mag;
        if (mag > largest) largest = mag;
      }
    }
  }
  std::cout << " min(fabs(a)) = " << smallest << std::endl;
  std::cout << " max(fabs(a)) = " << largest << std::endl;
}

// A rule, a title and a vector in the text form of arrays, each followed by an end of line.
void printVector(const std::string& rule, const std::string& title, const orv::MArray<double, 1>& x) {
  std::cout << rule << std::endl;
  std::cout << title << std::endl;
  std::cout << x;
  std::cout << std::endl;
}

// m steps of iterative improvement of x, each printed at verbosity above 3; the residual of the
// unimproved solution, printed at verbosity above 4, is not updated.
void improveSolution(orv::MArray<double, 2>& lu, orv::MArray<double, 1>& x, orv::MArray<int, 1>& pivots,
                     orv::MArray<double, 2>& unfactored, orv::MArray<double, 1>& rhs, int m, int v) {
  orv::MArray<double, 1> r;
  residuum(unfactored, x, rhs, r);
  for (int k = 1; k <= m; ++k) {
    mprove(lu, x, pivots, unfactored, rhs);
    if (v > 3) printVector(dashRule, " improved solution no " + std::to_string(k) + " of A*x=b:", x);
  }
  if (v > 4) printVector(dashRule, " residuum (x) = ", r);
}

// The inverse of the factored matrix from its LU factors alone, one unit column at a time, into a.
void writeInverse(orv::MArray<double, 2>& lu, orv::MArray<int, 1>& pivots, orv::MArray<double, 2>& a, int n) {
  orv::MArray<double, 2> inverse(n, n, false);
  orv::MArray<double, 1> column(n, false);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) column(i) = (i == j) ? 1.0 : 0.0;
    lubacksub(lu, pivots, column);
    for (int i = 1; i <= n; ++i) inverse(i, j) = column(i);
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) a(i, j) = inverse(i, j);
  }
}

}  // namespace

int lu_iter(orv::MArray<double, 2>& a, orv::MArray<double, 1>& b, int m, int v) {
  int n = orderOf(a);
  if (!squareFromOne(a, n) || !covers(b, 1, 1, n)) return -1;
  if (v > 3) printExtremes(a);

  // A stays unfactored for the residuals, lu is factored in place.
  orv::MArray<double, 2> unfactored(n, n, false);
  orv::MArray<double, 2> lu(n, n, false);
  orv::MArray<double, 1> rhs(n, false);
  orv::MArray<double, 1> x(n, false);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) unfactored(i, j) = lu(i, j) = a(i, j);
  }
  for (int i = 1; i <= n; ++i) rhs(i) = x(i) = b(i);

  orv::MArray<int, 1> pivots;
  double det = 0.0;
  if (ludecomp(lu, pivots, det) != 0) return -1;

  if (v > 2) std::cout << "det = " << det << std::endl;
  lubacksub(lu, pivots, x);
  if (v > 3) printVector(equalsRule, " solution of A*x=b:", x);
  if (m > 0) improveSolution(lu, x, pivots, unfactored, rhs, m, v);
  if (v > 3) std::cout << equalsRule << std::endl;
  // Values that are not finite in A or b leave no usable solution.
  if (!allFinite(x, n)) return -1;

  writeInverse(lu, pivots, a, n);
  for (int i = 1; i <= n; ++i) b(i) = x(i);
  return 0;
}

int matmult(orv::MArray<double, 2>& c, orv::MArray<double, 2>& a, orv::MArray<double, 2>& b) {
  // c = a·b for a of rows × inner and b of inner × columns, c of rows × columns, all from index 1.
  if (!fromOne(a) || !fromOne(b) || !fromOne(c)) return -1;
  const int rows = a.length(1), inner = a.length(2), columns = b.length(2);
  if (b.length(1) != inner || c.length(1) != rows || c.length(2) != columns) return -1;
  // A product written over one of its factors would read elements it has already replaced.
  if (!c.isEmpty() && (c.getMemoryBlock() == a.getMemoryBlock() || c.getMemoryBlock() == b.getMemoryBlock()))
    return -1;
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= columns; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= inner; ++k) sum += a(i, k) * b(k, j);
      c(i, j) = sum;
    }
  }
  return 0;
}

void vecprint(orv::MArray<double, 1>& v) {
  int n = orderOf(v);
  if (!covers(v, 1, 1, n)) return;
  std::cout << std::endl;
  for (int i = 1; i <= n; ++i) std::cout << std::setw(15) << std::setprecision(8) << v(i) << "  ";
  std::cout << std::endl << std::endl;
  std::cout << std::setprecision(8);
}

void matprint(orv::MArray<double, 2>& a) {
  int n = orderOf(a);
  if (!squareFromOne(a, n)) return;
  std::cout << std::endl;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) std::cout << std::setw(15) << std::setprecision(8) << a(i, j) << "  ";
    std::cout << std::endl;
  }
  std::cout << std::endl;
  std::cout << std::setprecision(8);
}
