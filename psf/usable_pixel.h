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

// An error image goes with its image pixel for pixel: the same index ranges on both axes. Any
// other error image (another extent, or the same pixels indexed from another base) is refused by
// every call that reads both, as diffima refuses it: it would pair each pixel with another
// pixel's error.
template <class A, class B>
bool same_extent(const A& image, const B& error) {
  for (int d = 1; d <= 2; ++d)
    if (image.first(d) != error.first(d) || image.last(d) != error.last(d)) return false;
  return true;
}

// A radius of a measurement: a number at least 0 (inf takes the whole box). A negative radius, or
// one that is not a number, is no radius: nothing is measured, as aperture measures nothing.
inline bool radius_ok(double radius) { return radius >= 0; }

}  // namespace psf_pixels

#endif
