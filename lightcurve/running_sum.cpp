// The running sum x += s walked run by run. Within a stretch of doubles of
// one spacing every addition after the first two adds the same amount, so
// the sum jumps to the end of the stretch, or to the addition that reaches a
// target, in one step; each stretch costs a few additions, and there are a
// few thousand stretches at most between any two doubles.

#include "lightcurve/running_sum.h"

#include <cmath>
#include <limits>

namespace lightcurve_detail {

namespace {

constexpr double kLeastNormal = std::numeric_limits<double>::min();  // 2^-1022
constexpr double kLeastSubnormal = std::numeric_limits<double>::denorm_min();

// A stretch of doubles above a finite x: every double from x up to top is a
// multiple of the spacing u, an exact sum y + s of such a y that stays at or
// below top rounds onto those multiples (ties to the even multiple), and
// top - y is exact.
struct Run {
  double u, top;
};

Run runAbove(double x) {
  // Subnormals and the least normals share one spacing on both sides of 0.
  if (-kLeastNormal <= x && x < kLeastNormal) return {kLeastSubnormal, kLeastNormal};
  int e = 0;
  if (x > 0) {
    std::frexp(x, &e);  // x in [2^(e-1), 2^e)
    const double top = e >= 1024 ? std::numeric_limits<double>::max() : std::ldexp(1.0, e);
    return {std::ldexp(1.0, e - 53), top};
  }
  const double m = std::frexp(-x, &e);  // -x in [2^(e-1), 2^e)
  // Just above -2^(e-1) the magnitudes lie in the binade below, of half the spacing.
  if (m == 0.5) return {std::ldexp(1.0, e - 54), -std::ldexp(1.0, e - 2)};
  return {std::ldexp(1.0, e - 53), -std::ldexp(1.0, e - 1)};
}

// The sum after a walk of additions, and how the walk ended.
struct Walk {
  double x;
  AdditionCount made = 0;
  bool reached = false;  // the target was reached by the last addition
  bool stuck = false;    // the last addition left the sum as it was (or not a number)
};

// Adds s to x until limit additions are made, the sum reaches the target
// (when one is given) or stops changing.
Walk walk(double x, double s, AdditionCount limit, const double* target, bool strict) {
  Walk w{x};
  auto reaches = [&](double v) { return target != nullptr && (strict ? v > *target : v >= *target); };
  // One addition as the processor makes it; false when the walk ends with it.
  auto add = [&] {
    const double before = w.x;
    w.x += s;
    ++w.made;
    w.reached = reaches(w.x);
    w.stuck = w.x == before || std::isnan(w.x);
    return !w.reached && !w.stuck && w.made < limit;
  };
  while (w.made < limit) {
    if (!std::isfinite(w.x)) {
      if (!add()) return w;
      continue;
    }
    const Run r = runAbove(w.x);
    // The first addition inside the run leaves an even multiple of u when s
    // is an odd multiple of u / 2 (a tie); from there on, and for every other
    // s from the start, each addition inside the run adds one amount d.
    const bool firstInside = s <= r.top - w.x;
    if (!add()) return w;
    if (!firstInside || !(s <= r.top - w.x)) continue;
    const double from = w.x;
    if (!add()) return w;
    const double d = w.x - from;

    // The further additions j = 1, 2, ... that stay inside: their sums are w.x + j * d.
    auto inside = [&](double j) {
      const double a = w.x + (j - 1) * d;
      return a <= r.top && s <= r.top - a;
    };
    double room = std::floor((r.top - w.x - s) / d) + 1;
    room = std::fmin(std::fmax(room, 0.0), 0x1p54);
    while (room > 0 && !inside(room)) room -= 1;
    while (inside(room + 1)) room += 1;
    double jump = room;
    const AdditionCount left = limit - w.made;
    if (static_cast<AdditionCount>(jump) > left) jump = static_cast<double>(left);
    if (target != nullptr) {
      // The first of them that reaches the target, if any does.
      double j = std::fmax(std::ceil((*target - w.x) / d), 1.0);
      if (j <= jump) {
        while (j > 1 && reaches(w.x + (j - 1) * d)) j -= 1;
        while (j <= jump && !reaches(w.x + j * d)) j += 1;
        if (j <= jump) {
          jump = j;
          w.reached = true;
        }
      }
    }
    w.x += jump * d;
    w.made += static_cast<AdditionCount>(jump);
    if (w.reached) return w;
  }
  return w;
}

}  // namespace

double sumAfter(double x, double s, AdditionCount k) { return walk(x, s, k, nullptr, false).x; }

bool additionsToReach(double x, double s, double target, bool strict, AdditionCount& k) {
  if (!(s > 0) || std::isnan(target)) return false;
  const Walk w = walk(x, s, ~AdditionCount{0}, &target, strict);
  k = w.made;
  return w.reached;
}

}  // namespace lightcurve_detail
