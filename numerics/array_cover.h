// Whether arrays hold the indices a routine reads: the routines of the toolkit address fixed index
// ranges (1..n, 0..order), and refuse arrays that lack some of them instead of reading past them.
#ifndef NUMERICS_ARRAY_COVER_H
#define NUMERICS_ARRAY_COVER_H

#include "orv/marray.h"

namespace numerics_detail {

// Whether dimension dim of a holds every index first..last; an empty range is always held.
template <typename T, int N>
bool covers(const orv::MArray<T, N>& a, int dim, int first, int last) {
  return last < first || (!a.isEmpty() && a.first(dim) <= first && a.last(dim) >= last);
}

// Whether a holds rows and columns 1..n.
template <typename T>
bool coversSquare(const orv::MArray<T, 2>& a, int n) {
  return covers(a, 1, 1, n) && covers(a, 2, 1, n);
}

}  // namespace numerics_detail

#endif
