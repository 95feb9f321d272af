#include "numerics/magnitude_sum.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace numerics_detail {

namespace {

long double sumFrom(const std::vector<long double>& t, std::size_t first) {
  long double sum = 0.0L;
  for (std::size_t j = first; j < t.size(); ++j) sum += t[j];
  return sum;
}

}  // namespace

long double exchangeSortedSum(std::vector<long double>& t, std::size_t first) {
  for (std::size_t j = first; j < t.size(); ++j)
    for (std::size_t k = j + 1; k < t.size(); ++k)
      if (std::fabs(t[k]) < std::fabs(t[j])) std::swap(t[j], t[k]);
  return sumFrom(t, first);
}

long double magnitudeSortedSum(std::vector<long double>& t, std::size_t first) {
  const auto begin = t.begin() + static_cast<std::ptrdiff_t>(first);
  // NaN has no place in an order by magnitude; the exchange sort's order decides where it lands.
  if (std::any_of(begin, t.end(), [](long double v) { return std::isnan(v); }))
    return exchangeSortedSum(t, first);
  thread_local std::vector<long double> sorted;
  sorted.assign(begin, t.end());
  std::sort(sorted.begin(), sorted.end(),
            [](long double a, long double b) { return std::fabs(a) < std::fabs(b); });
  for (std::size_t k = 1; k < sorted.size(); ++k)
    if (sorted[k] != sorted[k - 1] && std::fabs(sorted[k]) == std::fabs(sorted[k - 1]))
      return exchangeSortedSum(t, first);
  std::copy(sorted.begin(), sorted.end(), begin);
  return sumFrom(t, first);
}

}  // namespace numerics_detail
