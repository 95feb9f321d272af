// The fit area and the basis area of a difference-imaging engine, placed by the rule of
// dia/fit_area.h: the reference step and the kernel fit place their areas alike.
#ifndef DIA_ENGINE_AREA_H
#define DIA_ENGINE_AREA_H

#include "dia/dia.h"
#include "dia/fit_area.h"
#include "util/region.h"

namespace dia_detail {

// dia::fitArea for the engine's half sizes, a bound of 0 keeping the engine's areas.
dia::FitArea areasFor(const diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1);

// Sets the engine's areas to those of areasFor. True when the fit area is not empty.
bool fixArea(diffima& e, const util::Region& region, int X0, int X1, int Y0, int Y1);

}  // namespace dia_detail

#endif
