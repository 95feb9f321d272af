// The fit area of difference imaging: the rule by which a region and the bounds of an image give
// the area a kernel fit is made over, written once for the engine (its reference step and its
// kernel fit) and for every program that must know that area before it builds an engine.
#ifndef DIA_FIT_AREA_H
#define DIA_FIT_AREA_H

#include "util/region.h"

namespace dia {

// The fit area [mx0 … mx1] × [my0 … my1] and the basis area [bx0 … bx1] × [by0 … by1] around
// it, in image coordinates, every bound included.
struct FitArea {
  int mx0 = 0, mx1 = 0, my0 = 0, my1 = 0;
  int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
  // The engine fits no area of fewer than two columns or two rows: it refuses an empty one.
  bool isEmpty() const { return !(mx0 < mx1 && my0 < my1); }
  bool operator==(const FitArea&) const = default;
};

// The fit area that a region gives on the image [X0 … X1] × [Y0 … Y1] with the kernel half sizes
// hx, hy, as diffima places it (calc_reference, calc_kern).
//
// Takes: region of at least two dimensions (x in 1, y in 2; more are not read); a bound of 0
// keeps that of `kept`, the areas an engine holds from its last call (all 0 on a new engine, so
// that 0 stands for the image's edge); hx, hy >= 0; any image bounds. A start that leaves less
// than hx (hy) pixels to the image's first index, and every start kept at 0, moves to first + hx;
// an end likewise to last − hx. The basis area is the fit area widened by hx, hy: it lies inside
// the image. Bounds are formed in 64 bits; one that would leave int is held at INT_MIN or
// INT_MAX, which only an empty area has.
//
// Answers an empty area (isEmpty() true, its bounds as formed) when the region lies outside the
// image or runs backwards, or the image is no wider than 2·hx + 1 pixels (no higher than
// 2·hy + 1): the engine refuses that area with "wrong area in diffima". Throws std::invalid_argument for a
// negative half size, and what util::Region throws for a region of fewer than two dimensions.
FitArea fitArea(const util::Region& region, int hx, int hy, int X0, int X1, int Y0, int Y1,
                const FitArea& kept = FitArea{});

}  // namespace dia

#endif
