// Red-noise analysis: how the scatter of group means falls with the group
// size, by a sliding time window over the transit-removed curve, by a fixed
// window over the flux, and by lag bins over all pairs of points; and the
// scatter of the removed curve about 1.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

#include "lightcurve/lightcurve_detail.h"
#include "lightcurve/pellib.h"
#include "lightcurve/running_sum.h"
#include "lightcurve/window_mean.h"
#include "util/replacing_file.h"

using lightcurve_detail::AdditionCount;
using lightcurve_detail::additionsToReach;
using lightcurve_detail::sumAfter;

namespace {

const char* const kTwoPoints = "error: at least 2 data points needed!";

// Elements points[0], points[1], ... (numbers from 1) of a, as a new array from 1.
orv::MArray<double, 1> valuesAt(const orv::MArray<double, 1>& a, const std::vector<int>& points) {
  orv::MArray<double, 1> v(static_cast<int>(points.size()));
  for (size_t m = 0; m < points.size(); ++m) v(static_cast<int>(m) + 1) = a(points[m]);
  return v;
}

// Sums of values(1..k) for k = 0..n, for group means.
std::vector<double> prefixSums(const orv::MArray<double, 1>& values, int n) {
  std::vector<double> c(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) c[i] = c[i - 1] + values(i);
  return c;
}

// Median of the flux and the scatter about it, sqrt(sum (f - med)^2 / (n - 1)).
void medianAndRms(const orv::MArray<double, 1>& flux, int n, double& med, double& rms) {
  med = orv::median_exact(flux(orv::Range(1, n)));
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += (flux(i) - med) * (flux(i) - med);
  rms = std::sqrt(sum / (n - 1));
}

void refuse(const char* message) { std::cout << message << std::endl; }

// --- Sliding time window over the removed curve ---

// The groups of the sliding time window, in the order the window forms them.
struct SlidingGroups {
  std::vector<int> count;    // points in the group
  std::vector<double> mean;  // mean value over them
};

// Groups [s, e] of consecutive points spanning at most dt, as the window
// slides over the ascending dates of values(1..N), N >= 2: [1, 1] first, then
// the window's end takes the next point while the span allows, else its
// start moves on; once the end reaches N, the start moves on to N. The
// window's ends only move forward, so its means come from a running sum.
SlidingGroups slidingGroups(const orv::MArray<double, 1>& date, const orv::MArray<double, 1>& value, int N,
                            double dt) {
  SlidingGroups groups;
  groups.count.reserve(2 * static_cast<size_t>(N));
  groups.mean.reserve(2 * static_cast<size_t>(N));
  lightcurve_detail::WindowMean window(value, N);
  auto record = [&](int s, int e) {
    groups.count.push_back(e - s + 1);
    groups.mean.push_back(window.of(s, e));
  };
  record(1, 1);
  int s = 1, e = 1;
  while (true) {
    if (date(e + 1) - date(s) <= dt) {
      ++e;
    } else {
      ++s;
      if (date(e + 1) - date(s) <= dt) ++e;
    }
    record(s, e);
    if (s >= N) break;
    if (e < N) continue;
    while (s < N) record(++s, N);
    break;
  }
  return groups;
}

// Per group size n from 1 to the largest: the number k of groups of n
// points, the mean m of their means, their scatter sigma about m, the white
// noise u = firstError / sqrt(n) and the red noise sqrt(sigma^2 - u^2) (0
// when not positive); printed as a table, and 2n with the red noise written
// to the table file. The sums over the groups of one size run in the order
// of the groups, as one pass over all groups per size would take them.
void printGroupTable(const SlidingGroups& groups, double firstError, std::ostream& table) {
  const int nmax = *std::max_element(groups.count.begin(), groups.count.end());
  std::vector<int> k(nmax + 1, 0);
  std::vector<double> m(nmax + 1, 0.0), squares(nmax + 1, 0.0);
  for (size_t g = 0; g < groups.count.size(); ++g) {
    ++k[groups.count[g]];
    m[groups.count[g]] += groups.mean[g];
  }
  for (int n = 1; n <= nmax; ++n)
    if (k[n] > 0) m[n] /= k[n];
  for (size_t g = 0; g < groups.count.size(); ++g) {
    const int n = groups.count[g];
    if (k[n] > 1) squares[n] += (groups.mean[g] - m[n]) * (groups.mean[g] - m[n]);
  }
  std::cout << std::setprecision(3);
  table << std::setprecision(3);
  for (int n = 1; n <= nmax; ++n) {
    const double sigma = k[n] > 1 ? std::sqrt(squares[n] / (k[n] - 1)) : 0.0;
    const double u = firstError / std::sqrt(static_cast<double>(n));
    const double r = sigma * sigma - u * u > 0 ? std::sqrt(sigma * sigma - u * u) : 0.0;
    std::cout << std::setw(2) << n << " " << std::setw(4) << k[n] << " " << std::setw(6) << m[n] << " "
              << std::setw(9) << sigma << " " << std::setw(9) << u << std::setw(10) << r << "\n";
    table << std::setw(4) << 2 * n << " " << std::setw(10) << r << "\n";
  }
  // One flush for the whole table rather than one a line: with a line a
  // group size, the table can run to a million lines.
  std::cout.flush();
}

// --- Fixed window slid over the flux ---

// The smallest positive difference of consecutive dates, starting from the
// whole span date(N) - date(1).
double smallestDateStep(const orv::MArray<double, 1>& date, int N) {
  double dmin = date(N) - date(1);
  for (int i = 1; i < N; ++i) {
    const double d = date(i + 1) - date(i);
    if (d > 0 && d < dmin) dmin = d;
  }
  return dmin;
}

// Per window size n = 1..N: the number of windows of n points and the sum
// of their squared deviations from the median.
struct ScatterBySize {
  explicit ScatterBySize(int N) : count(N + 1, 0), squares(N + 1, 0.0) {}
  void add(int n, double deviation) {
    ++count[n];
    squares[n] += deviation * deviation;
  }
  std::vector<int> count;
  std::vector<double> squares;
};

// The window [lo, hi] of length w slid over the dates(1..N) by step, from lo
// = date(1) - 2w, and stopped at each placing whose indices changed: its
// first index (the smallest i < N with date >= lo, else N) differs from the
// last stop's while the window holds a point, or its last index (the
// largest i with date <= hi, at least 1) does. The first stop is the one
// after a single step, whatever it holds. Both indices only grow.
//
// Most stops come within a few steps, taken one by one; past those, the
// additions up to the next change of an index are made at once
// (lightcurve_detail::sumAfter gives the bounds the additions one by one
// give), so each stop costs a few steps and a jump, whatever the span of
// the dates.
class WindowWalk {
 public:
  WindowWalk(const orv::MArray<double, 1>& date, int N, double w, double step)
      : date_(date), N_(N), step_(step), lo_(date(1) - 2 * w), hi_(lo_ + w) {}

  // Slides to the next stop; false when the step no longer moves the window.
  bool next() {
    const int oneByOne = prevLast_ == 0 ? 1 : kStepsOneByOne;
    int steps = 0;
    do {
      if (steps < oneByOne) {
        stepOneByOne(oneByOne, steps);
      } else if (!jumpToNextChange()) {
        return false;
      }
      place();
    } while ((first_ == prevFirst_ || first_ > last_) && last_ == prevLast_);
    prevFirst_ = first_;
    prevLast_ = last_;
    return true;
  }
  int first() const { return first_; }
  int last() const { return last_; }
  // Whether the window has reached the last point.
  bool atEnd() const { return first_ >= N_ || last_ >= N_; }

 private:
  static constexpr int kStepsOneByOne = 128;

  // Steps, in registers, up to the first at which an index moves or until
  // steps reaches limit.
  void stepOneByOne(int limit, int& steps) {
    const double firstDate = first_ < N_ ? date_(first_) : HUGE_VAL;
    const double nextDate = last_ < N_ ? date_(last_ + 1) : HUGE_VAL;
    double l = lo_, h = hi_;
    do {
      l += step_;
      h += step_;
      ++steps;
    } while (steps < limit && !(l > firstDate) && !(h >= nextDate));
    lo_ = l;
    hi_ = h;
  }

  // All steps up to the first at which an index moves, at once; false when
  // neither index ever moves.
  bool jumpToNextChange() {
    AdditionCount toFirst = 0, toLast = 0;
    const bool firstMoves = first_ < N_ && additionsToReach(lo_, step_, date_(first_), true, toFirst);
    const bool lastMoves = last_ < N_ && additionsToReach(hi_, step_, date_(last_ + 1), false, toLast);
    if (!firstMoves && !lastMoves) return false;
    const AdditionCount k = !firstMoves ? toLast : !lastMoves ? toFirst : std::min(toFirst, toLast);
    lo_ = sumAfter(lo_, step_, k);
    hi_ = sumAfter(hi_, step_, k);
    return true;
  }

  void place() {
    while (first_ < N_ && date_(first_) < lo_) ++first_;
    while (last_ < N_ && date_(last_ + 1) <= hi_) ++last_;
  }

  const orv::MArray<double, 1>& date_;
  const int N_;
  const double step_;
  double lo_, hi_;
  int first_ = 1, last_ = 1, prevFirst_ = 0, prevLast_ = 0;
};

// Rows (n, red noise, white noise, count) for the window sizes n met more
// than once, relative to the median: sqrt(squares / (count - 1)) / med and
// rms / sqrt(n) / med.
orv::MArray<double, 2> windowTable(const ScatterBySize& scatter, double rms, double med) {
  const int N = static_cast<int>(scatter.count.size()) - 1;
  int rows = 0;
  for (int n = 1; n <= N; ++n)
    if (scatter.count[n] > 1) ++rows;
  orv::MArray<double, 2> result(rows, 4);
  int r = 0;
  for (int n = 1; n <= N; ++n) {
    const int c = scatter.count[n];
    if (c <= 1) continue;
    ++r;
    result(r, 1) = n;
    result(r, 2) = std::sqrt(scatter.squares[n] / (c - 1)) / med;
    result(r, 3) = rms / std::sqrt(static_cast<double>(n)) / med;
    result(r, 4) = c;
  }
  return result;
}

}  // namespace

double Lightcurve::getRms_removed() {
  if (!removedHeld__()) {
    std::cout << "error: transit is not removed!" << std::endl;
    return -1.0;
  }
  if (length < 2) return -1.0;
  double sum = 0.0;
  for (int i = 1; i <= length; ++i) sum += (removed(i) - 1) * (removed(i) - 1);
  return std::sqrt(sum / (length - 1));
}

void Lightcurve::analyse_rednoise(double dt) {
  if (length < 2) return refuse(kTwoPoints);
  if (!removedHeld__()) return refuse("error: transit is not removed!");
  if (!(dt >= 0)) return refuse("error: time span must not be negative!");
  // The points whose date and removed value are finite, as folding takes them.
  std::vector<int> points;
  for (int i = 1; i <= length; ++i)
    if (lightcurve_detail::foldable(JD(i), removed(i))) points.push_back(i);
  const int N = static_cast<int>(points.size());
  if (N < 2) return refuse(kTwoPoints);
  const orv::MArray<double, 1> date = valuesAt(JD, points);
  const orv::MArray<double, 1> value = valuesAt(removed, points);
  util::ReplacingTextFile file("corrspec.tbl");
  std::ostringstream table;
  printGroupTable(slidingGroups(date, value, N, dt), error(points.front()), table);
  if (!file.isOpen()) {
    std::cerr << "error: cannot open file corrspec.tbl for writing: " << file.failure() << std::endl;
    return;
  }
  file.write(table.str());
  if (const std::string failure = file.finish(); !failure.empty())
    std::cerr << "error: " << failure << std::endl;
}

orv::MArray<double, 2> Lightcurve::analyze_rednoise2(double w) {
  orv::MArray<double, 2> none(0, 4);
  const std::vector<int> points = usablePoints__(false);
  const int N = static_cast<int>(points.size());
  if (N < 2) return refuse(kTwoPoints), none;
  if (!(w > 0)) return refuse("error: window length must be positive!"), none;
  const orv::MArray<double, 1> date = valuesAt(JD, points);
  const orv::MArray<double, 1> value = valuesAt(flux, points);
  double med = 0, rms = 0;
  medianAndRms(value, N, med, rms);
  if (med == 0.0) return refuse("error: median flux is 0!"), none;
  const double step = smallestDateStep(date, N) / 5;
  if (!(step > 0)) return refuse("error: dates do not advance!"), none;
  std::cout << "average=" << med << ", normalized rms=" << rms / med << std::endl;

  const std::vector<double> sums = prefixSums(value, N);
  ScatterBySize scatter(N);
  WindowWalk walk(date, N, w, step);
  do {
    if (!walk.next()) return refuse("error: the window step is below the resolution of the dates!"), none;
    if (walk.first() <= walk.last()) {
      const int n = walk.last() - walk.first() + 1;
      scatter.add(n, med - (sums[walk.last()] - sums[walk.first() - 1]) / n);
    }
  } while (!walk.atEnd());
  return windowTable(scatter, rms, med);
}

orv::MArray<double, 2> Lightcurve::analyze_rednoise(double T, int nbins, int minpairs) {
  orv::MArray<double, 2> none(0, 2);
  const std::vector<int> points = usablePoints__(false);
  const int N = static_cast<int>(points.size());
  if (N < 2) return refuse(kTwoPoints), none;
  if (!(T > 0)) return refuse("error: largest time lag must be positive!"), none;
  if (nbins < 1) return refuse("error: number of lag bins must be at least 1!"), none;
  orv::MArray<double, 2> result(nbins, 2);
  result = 0.0;
  const orv::MArray<double, 1> date = valuesAt(JD, points);
  const orv::MArray<double, 1> value = valuesAt(flux, points);
  double med = 0, rms = 0;
  medianAndRms(value, N, med, rms);
  if (med == 0.0) return refuse("error: median flux is 0!"), none;
  std::cout << std::endl << "average=" << med << ", rms=" << rms << std::endl;

  const std::vector<double> sums = prefixSums(value, N);
  const double width = T / nbins;
  const int least = std::max(minpairs, 2);
  std::vector<int> c(N + 1);
  std::vector<double> a(N + 1);
  for (int m = 1; m <= nbins; ++m) {
    const double L = (m - 1) * T / nbins;
    std::fill(c.begin(), c.end(), 0);
    std::fill(a.begin(), a.end(), 0.0);
    // For ascending dates the partners j of i with L < date(j) - date(i) <= L + width
    // form one run, whose ends only move forward with i.
    int jLo = 2, jHi = 2;
    for (int i = 1; i < N; ++i) {
      jLo = std::max(jLo, i + 1);
      while (jLo <= N && !(date(jLo) - date(i) > L)) ++jLo;
      jHi = std::max(jHi, jLo);
      while (jHi <= N && date(jHi) - date(i) <= L + width) ++jHi;
      for (int j = jLo; j < jHi; ++j) {
        const int k = j - i + 1;
        const double groupMean = (sums[j] - sums[i - 1]) / k;
        ++c[k];
        a[k] += (med - groupMean) * (med - groupMean);
      }
    }
    for (int k = 1; k <= N; ++k) {
      if (c[k] < least) continue;
      const double variance = a[k] / (c[k] - 1);
      const double radicand = variance - rms * rms / k;
      double red = 0.0;
      if (radicand > 0) {
        red = std::sqrt(radicand);
        result(m, 1) += red;
        result(m, 2) += 1;
      }
      std::cout << "hallo " << k << " " << c[k] << " " << std::sqrt(variance) << " " << rms / std::sqrt(k)
                << " " << red << std::endl;
    }
    if (result(m, 2) != 0) result(m, 1) = result(m, 1) / (result(m, 2) * med);
    std::cout << std::setw(10) << result(m, 1) << " " << result(m, 2) << std::endl;
  }
  return result;
}
