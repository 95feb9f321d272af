// The kernel fits around the stars of difference imaging over stars, made down the image.
#ifndef TARVOLE_STAR_FITS_H
#define TARVOLE_STAR_FITS_H

#include <memory>
#include <vector>

#include "dia/product_boxes.h"
#include "tarvole/method_contract.h"
#include "util/region.h"

// What one kernel fit around a star gives: the flux factor, its error, the background constant
// and its error, and whether the engine ran the fit (a box that leaves no fit area inside the
// kernel's margin is refused, with its lines on standard error, and gives zeros).
struct StarKernelFit {
  double f = 0.0, ef = 0.0, k = 0.0, ek = 0.0;
  bool ran = false;
};

// The box of a star at (x, y): trunc(x -+ 50) by trunc(y -+ 50), clipped to the index range of R.
util::Region star_box(const Image& R, double x, double y);

// Rows per band of the products when the fits of a pass share them: 32 rows of the 53 products
// of a 4096-pixel-wide image hold 28 MB, and with the box that the fits reach (101 rows) a sweep
// holds about 0.2 GB.
inline constexpr int star_band_rows = 32;

// Fits a kernel around every box of `boxes` in I and eI with one engine of the stars' set-up
// (reference scale `scale`), whose stamp moves from box to box, that reads the products through `products`,
// with nothing printed to standard output; the results come in the order of `boxes`. With band_rows > 0 the
// fits are made in the order of the boxes' first rows (equal ones in list order) while
// `products` reads bands of band_rows rows of each file (the columns of the boxes that reach into
// them), every band once and released when the fits have passed it; with band_rows 0 each fit reads its own
// box, in list order. Every fit gives the same bits either way: only where its pixels come from differs.
std::vector<StarKernelFit> fit_star_boxes(const Image& I, const Image& eI,
                                          const std::vector<util::Region>& boxes, double scale,
                                          const Pliste& P,
                                          const std::shared_ptr<dia_products::ProductBoxes>& products,
                                          int band_rows);

#endif
