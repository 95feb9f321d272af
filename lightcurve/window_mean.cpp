// The exact running sum adds each value into a list of non-overlapping parts
// by error-free additions: the rounded sum of two doubles and its rounding
// error are both doubles, and the error is kept as a part while it is not 0.

#include "lightcurve/window_mean.h"

#include <cmath>
#include <utility>

namespace lightcurve_detail {

void ExactSum::add(double x) {
  // Carries x up through the parts from the smallest; kept counts the parts
  // that stay, rewritten in place below the ones still to be read.
  size_t kept = 0;
  for (size_t i = 0; i < parts_.size(); ++i) {
    double y = parts_[i];
    if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
    const double hi = x + y;
    const double lo = y - (hi - x);  // exact, as |x| >= |y|
    if (lo != 0.0) parts_[kept++] = lo;
    x = hi;
  }
  parts_.resize(kept);
  parts_.push_back(x);
}

double ExactSum::value() const {
  size_t n = parts_.size();
  if (n == 0) return 0.0;
  // From the largest part down, until an addition is inexact: hi + lo is
  // then the sum of the parts above n, hi its nearest double.
  double hi = parts_[--n];
  double lo = 0.0;
  while (n > 0) {
    const double x = hi;
    const double y = parts_[--n];
    hi = x + y;
    lo = y - (hi - x);
    if (lo != 0.0) break;
  }
  // hi + lo rounded to even at a tie is wrong when the smaller parts lean
  // the same way as lo: the sum then lies beyond the half-way point, and
  // hi + 2 lo, a double after a tie (which the check finds), is the nearest.
  if (n > 0 && ((lo < 0.0 && parts_[n - 1] < 0.0) || (lo > 0.0 && parts_[n - 1] > 0.0))) {
    const double twice = lo * 2.0;
    const double x = hi + twice;
    if (x - hi == twice) hi = x;
  }
  return hi + 0.0;  // a sum of 0 as +0, as a plain sum from 0 gives it
}

double plainMean(const orv::MArray<double, 1>& values, int first, int last) {
  double sum = 0.0;
  for (int k = first; k <= last; ++k) sum += values(k);
  return sum / (last - first + 1);
}

WindowMean::WindowMean(const orv::MArray<double, 1>& values, int n) : values_(values) {
  double magnitudes = 0.0;
  for (int k = 1; k <= n; ++k) magnitudes += std::fabs(values(k));
  plain_ = !(magnitudes < 0x1p1019);
}

double WindowMean::of(int first, int last) {
  if (plain_) return plainMean(values_, first, last);
  while (last_ < last) sum_.add(values_(++last_));
  while (first_ < first) sum_.add(-values_(first_++));
  return sum_.value() / (last - first + 1);
}

}  // namespace lightcurve_detail
