// Sums of extended-precision terms taken from the smallest magnitude upwards, in the order that an
// exchange sort by magnitude leaves them.
#ifndef NUMERICS_MAGNITUDE_SUM_H
#define NUMERICS_MAGNITUDE_SUM_H

#include <vector>

namespace numerics_detail {

// The terms t[first …] sorted by increasing magnitude by the exchange sort (each position in turn
// takes the smallest term after it, swapping whenever a later one is strictly smaller), then
// summed in that order from zero. The terms are left in that order.
long double exchangeSortedSum(std::vector<long double>& t, std::size_t first);

// The same sum, bit for bit, sorted in O(m log m): terms of equal magnitude are then either equal
// (their order does not show in the sum; ±0 come first and leave +0 whatever their order) or of
// opposite sign or NaN, and only then is the exchange sort run, since there their order decides
// the last bits. The terms are left in some order by magnitude.
long double magnitudeSortedSum(std::vector<long double>& t, std::size_t first);

}  // namespace numerics_detail

#endif
