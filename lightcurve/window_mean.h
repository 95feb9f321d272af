#ifndef LIGHTCURVE_WINDOW_MEAN_H
#define LIGHTCURVE_WINDOW_MEAN_H

// The mean of the values over a window of consecutive points whose ends only
// move forward, kept as an exact running sum: each value enters the sum once
// and leaves it once, so a walk of the window costs time linear in the points
// however many points a window holds.

#include <vector>

#include "orv/marray.h"

namespace lightcurve_detail {

// The exact sum of finite doubles, held as non-overlapping parts of
// increasing magnitude whose sum is the sum of the values added, without
// rounding. Every magnitude met stays below 2^1022 as long as the sum of the
// magnitudes of the values added does.
class ExactSum {
 public:
  void add(double x);
  // The sum rounded once to the nearest double (ties to even); +0 for a sum of 0.
  double value() const;

 private:
  std::vector<double> parts_;
};

// The sum of values(first..last) divided by the count, added from first to
// last: the plain group mean, summed afresh.
double plainMean(const orv::MArray<double, 1>& values, int first, int last);

// The means over windows [first, last] of values(1..n) whose ends never move
// back. Each mean is the exact sum of the window's values rounded once, then
// divided by the count: for one or two points the plain mean bit for bit;
// for more points it differs from the plain mean by at most the rounding
// error of the plain sum, about (count - 1) * 2^-53 times the sum of the
// magnitudes, over the count (and the rounding of the two divisions). When the magnitudes of all n values
// could add up beyond 2^1019, every mean is the plain mean instead.
class WindowMean {
 public:
  WindowMean(const orv::MArray<double, 1>& values, int n);
  // 1 <= first <= last <= n; first and last at least those of the last call.
  double of(int first, int last);
  // Whether the means are the plain ones (the values are too large for the exact sum).
  bool plain() const { return plain_; }

 private:
  const orv::MArray<double, 1>& values_;
  int first_ = 1, last_ = 0;  // the points in the sum
  ExactSum sum_;
  bool plain_;
};

}  // namespace lightcurve_detail

#endif
