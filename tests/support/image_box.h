// The box of an image that tests hand to the readers, writers and fits: a two-dimensional
// util::Region from its pixel ranges.
#ifndef TESTS_SUPPORT_IMAGE_BOX_H
#define TESTS_SUPPORT_IMAGE_BOX_H

#include "util/region.h"

namespace test_support {

// Pixels x1..x2, y1..y2, both ends included.
inline util::Region imageBox(int x1, int x2, int y1, int y2) {
  util::Region r(2);
  r.setRange(1, x1, x2);
  r.setRange(2, y1, y2);
  return r;
}

}  // namespace test_support

#endif
