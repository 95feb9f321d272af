#include "dia/fit_area.h"

namespace dia_detail {

Areas areasFor(const diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1) {
  Areas a{e.mx0, e.mx1, e.my0, e.my1, e.bx0, e.bx1, e.by0, e.by1};
  if (region.getStart(1) != 0) a.mx0 = region.getStart(1);
  if (region.getEnd(1) != 0) a.mx1 = region.getEnd(1);
  if (region.getStart(2) != 0) a.my0 = region.getStart(2);
  if (region.getEnd(2) != 0) a.my1 = region.getEnd(2);
  // The fit area keeps hx, hy pixels of margin inside the image; the basis area is the fit
  // area widened by that margin. Differences in 64 bits: bounds are arbitrary ints.
  auto clip = [](int& m0, int& m1, int& b0, int& b1, int h, int first, int last) {
    const long long low = static_cast<long long>(m0) - h, high = static_cast<long long>(m1) + h;
    if (m0 == 0 || low < first) {
      b0 = first;
      m0 = first + h;
    } else {
      b0 = static_cast<int>(low);
    }
    if (m1 == 0 || high > last) {
      b1 = last;
      m1 = last - h;
    } else {
      b1 = static_cast<int>(high);
    }
  };
  clip(a.mx0, a.mx1, a.bx0, a.bx1, e.hx, X0, X1);
  clip(a.my0, a.my1, a.by0, a.by1, e.hy, Y0, Y1);
  return a;
}

bool fixArea(diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1) {
  const Areas a = areasFor(e, region, X0, X1, Y0, Y1);
  e.mx0 = a.mx0, e.mx1 = a.mx1, e.my0 = a.my0, e.my1 = a.my1;
  e.bx0 = a.bx0, e.bx1 = a.bx1, e.by0 = a.by0, e.by1 = a.by1;
  return e.mx0 < e.mx1 && e.my0 < e.my1;
}

}  // namespace dia_detail
