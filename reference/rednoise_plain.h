// The sliding time window over the removed curve in plain loops: each
// group's mean summed afresh from its first point, and each group size's
// statistics taken by one pass over all groups. The reference that the
// analysis with running sums is held against, in the tests and the
// benchmark.
#ifndef REFERENCE_REDNOISE_PLAIN_H
#define REFERENCE_REDNOISE_PLAIN_H

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <utility>
#include <vector>

namespace lightcurve_test {

// The groups [s, e] (numbers from 1) of consecutive points spanning at most
// dt over ascending dates (at least two), in the order the window forms them:
// from the group of the first point, each next group is the first of these
// that holds — the end takes the next point; the start and the end both move
// on; the start alone moves on — until the start reaches the last point. Once
// the end is the last point, only the start moves.
inline std::vector<std::pair<int, int>> plainGroups(const std::vector<double>& dates, double dt) {
  const int N = static_cast<int>(dates.size());
  auto spans = [&](int first, int last) { return dates[last - 1] - dates[first - 1] <= dt; };
  std::vector<std::pair<int, int>> groups{{1, 1}};
  int s = 1, e = 1;
  while (s < N) {
    if (e == N) {
      ++s;
    } else if (spans(s, e + 1)) {
      ++e;
    } else if (spans(s + 1, e + 1)) {
      ++s;
      ++e;
    } else {
      ++s;
    }
    groups.emplace_back(s, e);
  }
  return groups;
}

// The mean of values[s - 1 .. e - 1], added from the first.
inline double plainGroupMean(const std::vector<double>& values, int s, int e) {
  double sum = 0.0;
  for (int k = s; k <= e; ++k) sum += values[k - 1];
  return sum / (e - s + 1);
}

// The table of the sliding time window over the removed values, of the
// points whose date and removed value are finite: printed to `printed` and
// written to `table` as the analysis prints and writes them (the precision
// of 3 set on both).
inline void plainSlidingTable(const std::vector<double>& jd, const std::vector<double>& removed,
                              const std::vector<double>& error, double dt, std::ostream& printed,
                              std::ostream& table) {
  std::vector<double> dates, values;
  double firstError = 0.0;
  for (size_t i = 0; i < jd.size(); ++i)
    if (std::isfinite(jd[i]) && std::isfinite(removed[i])) {
      if (dates.empty()) firstError = error[i];
      dates.push_back(jd[i]);
      values.push_back(removed[i]);
    }
  std::vector<int> count;
  std::vector<double> mean;
  for (const auto& [s, e] : plainGroups(dates, dt)) {
    count.push_back(e - s + 1);
    mean.push_back(plainGroupMean(values, s, e));
  }
  const int nmax = *std::max_element(count.begin(), count.end());
  printed << std::setprecision(3);
  table << std::setprecision(3);
  for (int n = 1; n <= nmax; ++n) {
    int k = 0;
    double m = 0.0;
    for (size_t g = 0; g < count.size(); ++g)
      if (count[g] == n) {
        ++k;
        m += mean[g];
      }
    if (k > 0) m /= k;
    double sigma = 0.0;
    if (k > 1) {
      double sum = 0.0;
      for (size_t g = 0; g < count.size(); ++g)
        if (count[g] == n) sum += (mean[g] - m) * (mean[g] - m);
      sigma = std::sqrt(sum / (k - 1));
    }
    const double u = firstError / std::sqrt(static_cast<double>(n));
    const double r = sigma * sigma - u * u > 0 ? std::sqrt(sigma * sigma - u * u) : 0.0;
    printed << std::setw(2) << n << " " << std::setw(4) << k << " " << std::setw(6) << m << " "
            << std::setw(9) << sigma << " " << std::setw(9) << u << std::setw(10) << r << "\n";
    table << std::setw(4) << 2 * n << " " << std::setw(10) << r << "\n";
  }
}

}  // namespace lightcurve_test

#endif
