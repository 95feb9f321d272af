// Fresh working images of the array library: storage given its page hint, then set to 0.
#ifndef ORV_FRESH_IMAGE_H
#define ORV_FRESH_IMAGE_H

#include "orv/marray.h"

namespace orv {

// A float image over rx × ry set to 0, its fresh storage asked for in huge pages where it is
// large: a frame filled by passes over it faults in 2 MB at a time instead of 4 kB.
inline MArray<float, 2> zeroImage(const Range& rx, const Range& ry) {
  MArray<float, 2> a(rx, ry);
  hintFreshArray(a, PageHint::hugePages);
  a = 0.0f;
  return a;
}

}  // namespace orv

#endif
