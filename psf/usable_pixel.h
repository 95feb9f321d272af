// What the PSF measurements take from an image: the pixels they may use and the positions that
// name a pixel. Private to the PSF library.
#ifndef PSF_USABLE_PIXEL_H
#define PSF_USABLE_PIXEL_H

#include <cmath>

namespace psf_pixels {

// A pixel takes part in a measurement when its value is a number and its error a finite
// positive one. A value that is not finite (a blank of an integer image reads as NaN) is as
// unusable as a pixel whose error is not positive: it would turn every sum it enters into NaN.
inline bool usable(double value, double error) {
  return std::isfinite(value) && error > 0 && std::isfinite(error);
}

// Positions farther from 0 than this lie outside every image an int index addresses, and their
// nearest pixel would not fit an int.
inline constexpr double kFarthest = 1 << 30;

// Whether (x, y) is a position a star can have: both numbers, within kFarthest. Any other
// position adds nothing and measures nothing.
inline bool placeable(double x, double y) { return std::fabs(x) <= kFarthest && std::fabs(y) <= kFarthest; }

}  // namespace psf_pixels

#endif
