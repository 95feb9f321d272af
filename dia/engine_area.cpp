/*
 * Places an engine's fit and basis areas through dia::fitArea, passing its current areas as the
 * kept ones, so that a region bound of 0 keeps the engine's bound before placement.
 */
#include "dia/engine_area.h"

namespace dia_detail {

dia::FitArea areasFor(const diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1) {
  return dia::fitArea(region, e.hx, e.hy, X0, X1, Y0, Y1,
                      dia::FitArea{e.mx0, e.mx1, e.my0, e.my1, e.bx0, e.bx1, e.by0, e.by1});
}

bool fixArea(diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1) {
  const dia::FitArea a = areasFor(e, region, X0, X1, Y0, Y1);
  // All eight bounds are written back even when the fit area is empty.
  e.mx0 = a.mx0, e.mx1 = a.mx1, e.my0 = a.my0, e.my1 = a.my1;
  e.bx0 = a.bx0, e.bx1 = a.bx1, e.by0 = a.by0, e.by1 = a.by1;
  return !a.isEmpty();
}

}  // namespace dia_detail
