// The fit area and the basis area of a difference-imaging engine, from a region and the bounds of
// the image: the reference step and the kernel fit place their areas alike.
#ifndef DIA_FIT_AREA_H
#define DIA_FIT_AREA_H

#include "dia/dia.h"
#include "util/region.h"

namespace dia_detail {

// The fit area [mx0 … mx1] × [my0 … my1] and the basis area [bx0 … bx1] × [by0 … by1] around it.
struct Areas {
  int mx0, mx1, my0, my1, bx0, bx1, by0, by1;
};

// Fit area from the region (a bound of 0 keeps the engine's), clipped with the kernel margin to
// the image [X0 … X1] × [Y0 … Y1], and the basis area around it.
Areas areasFor(const diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1);

// Sets the engine's areas to those of areasFor. True when the fit area is not empty.
bool fixArea(diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1);

}  // namespace dia_detail

#endif
