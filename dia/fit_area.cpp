#include "dia/fit_area.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace {

int heldInInt__(long long v) { return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); }

// One axis: the fit area m0 … m1 keeps h pixels of margin inside the image first … last; the
// basis area b0 … b1 is the fit area widened by that margin. Differences in 64 bits: bounds are
// arbitrary ints.
void placeAxis__(int& m0, int& m1, int& b0, int& b1, int h, int first, int last) {
  const long long low = static_cast<long long>(m0) - h, high = static_cast<long long>(m1) + h;
  if (m0 == 0 || low < first) {
    b0 = first;
    m0 = heldInInt__(static_cast<long long>(first) + h);
  } else {
    b0 = static_cast<int>(low);
  }
  if (m1 == 0 || high > last) {
    b1 = last;
    m1 = heldInInt__(static_cast<long long>(last) - h);
  } else {
    b1 = static_cast<int>(high);
  }
}

}  // namespace

namespace dia {

FitArea fitArea(const util::Region& region, int hx, int hy, int X0, int X1, int Y0, int Y1,
                const FitArea& kept) {
  if (hx < 0 || hy < 0)
    throw std::invalid_argument("fit area: the kernel half sizes " + std::to_string(hx) + ", " +
                                std::to_string(hy) + " must not be negative");
  FitArea a = kept;
  if (region.getStart(1) != 0) a.mx0 = region.getStart(1);
  if (region.getEnd(1) != 0) a.mx1 = region.getEnd(1);
  if (region.getStart(2) != 0) a.my0 = region.getStart(2);
  if (region.getEnd(2) != 0) a.my1 = region.getEnd(2);
  placeAxis__(a.mx0, a.mx1, a.bx0, a.bx1, hx, X0, X1);
  placeAxis__(a.my0, a.my1, a.by0, a.by1, hy, Y0, Y1);
  return a;
}

}  // namespace dia
