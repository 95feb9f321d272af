// The condition of polynomial terms over points, by one-sided Jacobi rotations in extended
// precision: the rotations keep the columns' singular values to a precision relative to each,
// so the smallest is found as well as the largest once the columns have unit length.
#include "tarvole/term_condition.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

using Column = std::vector<long double>;

long double dot(const Column& a, const Column& b) {
  long double sum = 0.0L;
  for (std::size_t k = 0; k < a.size(); ++k) sum += a[k] * b[k];
  return sum;
}

// Scales the column to unit length; false for a column of zeros.
bool normalise(Column& c) {
  const long double length = std::sqrt(dot(c, c));
  if (!(length > 0.0L)) return false;
  for (long double& v : c) v /= length;
  return true;
}

// Largest over smallest singular value of the matrix of these columns (scaled to unit length
// first); infinite when a column is zero or the columns outnumber their length.
double singular_value_ratio(std::vector<Column> columns) {
  const double infinite = std::numeric_limits<double>::infinity();
  if (columns.empty()) return 1.0;
  if (columns.size() > columns.front().size()) return infinite;
  for (Column& c : columns)
    if (!normalise(c)) return infinite;
  const long double eps = std::numeric_limits<long double>::epsilon();
  for (int sweep = 0; sweep < 80; ++sweep) {
    bool rotated = false;
    for (std::size_t p = 0; p + 1 < columns.size(); ++p)
      for (std::size_t q = p + 1; q < columns.size(); ++q) {
        Column &a = columns[p], &b = columns[q];
        const long double alpha = dot(a, a), beta = dot(b, b), gamma = dot(a, b);
        if (std::fabs(gamma) <= eps * std::sqrt(alpha * beta)) continue;
        rotated = true;
        const long double zeta = (beta - alpha) / (2.0L * gamma);
        const long double t = std::copysign(1.0L, zeta) / (std::fabs(zeta) + std::sqrt(1.0L + zeta * zeta));
        const long double c = 1.0L / std::sqrt(1.0L + t * t), s = c * t;
        for (std::size_t k = 0; k < a.size(); ++k) {
          const long double u = a[k], v = b[k];
          a[k] = c * u - s * v;
          b[k] = s * u + c * v;
        }
      }
    if (!rotated) break;
  }
  long double largest = 0.0L, smallest = std::numeric_limits<long double>::max();
  for (const Column& c : columns) {
    const long double sigma = std::sqrt(dot(c, c));
    largest = std::max(largest, sigma);
    smallest = std::min(smallest, sigma);
  }
  return smallest > 0.0L ? static_cast<double>(largest / smallest) : infinite;
}

// The triangular factor R of the powers v^0 … v^order over first..last, each power scaled to
// unit length: the columns of R have the lengths and angles of the powers. Gram-Schmidt, each
// column orthogonalised twice.
std::vector<Column> axis_factor(int order, int first, int last) {
  const std::size_t n = static_cast<std::size_t>(order) + 1;
  std::vector<Column> q;
  std::vector<Column> r(n, Column(n, 0.0L));
  for (std::size_t p = 0; p < n; ++p) {
    Column v;
    for (int x = first; x <= last; ++x) {
      long double power = 1.0L;
      for (std::size_t e = 0; e < p; ++e) power *= x;
      v.push_back(power);
    }
    normalise(v);
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t k = 0; k < q.size(); ++k) {
        const long double h = dot(q[k], v);
        r[p][k] += h;
        for (std::size_t m = 0; m < v.size(); ++m) v[m] -= h * q[k][m];
      }
    const long double length = std::sqrt(dot(v, v));
    r[p][p] = length;
    if (length > 0.0L)
      for (long double& x : v) x /= length;
    q.push_back(std::move(v));
  }
  return r;  // r[p] is column p of R
}

}  // namespace

double rectangle_term_condition(int order, int x0, int x1, int y0, int y1) {
  if (order <= 0) return 1.0;
  // The term x^i·y^j over the rectangle is the product column of the powers along each axis; with
  // those factored as Qx·Rx and Qy·Ry, its column is (Qx ⊗ Qy)(Rx e_i ⊗ Ry e_j), and the orthonormal
  // factor changes no singular value.
  const std::vector<Column> rx = axis_factor(order, x0, x1), ry = axis_factor(order, y0, y1);
  std::vector<Column> columns;
  for (int i = 0; i <= order; ++i)
    for (int j = 0; j <= order - i; ++j) {
      Column c;
      for (const long double a : rx[i])
        for (const long double b : ry[j]) c.push_back(a * b);
      columns.push_back(std::move(c));
    }
  return singular_value_ratio(std::move(columns));
}

double point_term_condition(int order, const std::vector<double>& x, const std::vector<double>& y, double cx,
                            double cy) {
  if (order < 0) return 1.0;
  std::vector<Column> columns;
  for (int j = 0; j <= order; ++j)
    for (int i = 0; i <= order - j; ++i) {
      Column c;
      for (std::size_t k = 0; k < x.size(); ++k)
        c.push_back(std::pow(static_cast<long double>(x[k] - cx), i) *
                    std::pow(static_cast<long double>(y[k] - cy), j));
      columns.push_back(std::move(c));
    }
  return singular_value_ratio(std::move(columns));
}
