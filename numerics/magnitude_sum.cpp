#include "numerics/magnitude_sum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace numerics_detail {

namespace {

long double sumFrom(const std::vector<long double>& t, std::size_t first) {
  long double sum = 0.0L;
  for (std::size_t j = first; j < t.size(); ++j) sum += t[j];
  return sum;
}

// An x87 extended value (64-bit significand with its integer bit, 15-bit exponent, sign) as one
// integer: exponent, significand, then the sign in the lowest bit. Shifted right by one, keys
// order as magnitudes do for the values arithmetic makes (normals, denormals, zeros,
// infinities), and equal keys are equal values. The values it never makes (NaN, and encodings
// whose integer bit disagrees with the exponent) have no key: false.
using MagnitudeKey = unsigned __int128;
constexpr bool kExtendedIsX87 =
    std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384;

bool magnitudeKey(long double v, MagnitudeKey& key) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  std::uint64_t significand;
  std::uint16_t top;
  std::memcpy(&significand, bytes, sizeof significand);
  std::memcpy(&top, bytes + sizeof significand, sizeof top);
  const unsigned exponent = top & 0x7fffu, sign = top >> 15;
  const bool integerBit = (significand >> 63) != 0;
  if (exponent == 0x7fffu ? significand != (1ull << 63) : integerBit != (exponent != 0)) return false;
  key = (static_cast<MagnitudeKey>(exponent) << 65) | (static_cast<MagnitudeKey>(significand) << 1) | sign;
  return true;
}

long double fromMagnitudeKey(MagnitudeKey key) {
  const auto significand = static_cast<std::uint64_t>(key >> 1);
  const auto top = static_cast<std::uint16_t>(((key >> 65) & 0x7fffu) | ((key & 1u) << 15));
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand, sizeof significand);
  std::memcpy(bytes + sizeof significand, &top, sizeof top);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// The sorted sum by integer keys: false, with t unchanged, where the terms hold a value without
// a key or two values of equal magnitude that differ (then the exchange sort decides).
bool keySortedSum(std::vector<long double>& t, std::size_t first, long double& sum) {
  thread_local std::vector<MagnitudeKey> keys;
  keys.resize(t.size() - first);
  for (std::size_t k = first; k < t.size(); ++k)
    if (!magnitudeKey(t[k], keys[k - first])) return false;
  std::sort(keys.begin(), keys.end());
  // Equal magnitudes of either sign are neighbours; ±0 are equal values.
  for (std::size_t k = 1; k < keys.size(); ++k)
    if ((keys[k] >> 1) == (keys[k - 1] >> 1) && keys[k] != keys[k - 1] && (keys[k] >> 1) != 0) return false;
  for (std::size_t k = first; k < t.size(); ++k) t[k] = fromMagnitudeKey(keys[k - first]);
  sum = sumFrom(t, first);
  return true;
}

}  // namespace

long double exchangeSortedSum(std::vector<long double>& t, std::size_t first) {
  for (std::size_t j = first; j < t.size(); ++j)
    for (std::size_t k = j + 1; k < t.size(); ++k)
      if (std::fabs(t[k]) < std::fabs(t[j])) std::swap(t[j], t[k]);
  return sumFrom(t, first);
}

long double magnitudeSortedSum(std::vector<long double>& t, std::size_t first) {
  if (first >= t.size()) return 0.0L;
  if constexpr (kExtendedIsX87) {
    long double sum;
    if (keySortedSum(t, first, sum)) return sum;
  }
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
