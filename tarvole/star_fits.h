// The kernel fits around the stars of difference imaging over stars, made down the image.
#ifndef TARVOLE_STAR_FITS_H
#define TARVOLE_STAR_FITS_H

#include <memory>
#include <vector>

#include "dia/products.h"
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

// Rows per band of the products when the fits of a pass share them: a sweep holds the 101 rows
// of the boxes it fits and at most 7 more on either side, of each of the 53 products.
inline constexpr int star_band_rows = 8;

// Columns per strip: when the boxes cover more columns of a row than a strip and a box, the boxes
// whose first column lies in one strip of this many columns are fitted in one sweep down the
// image, strip after strip, so that the bands hold at most the columns of one strip and a box
// (2149, about 50 MB with the rows above) rather than whole rows of every product, whatever the
// width. A row of the products is then read once per strip that reaches it.
inline constexpr int star_strip_columns = 2048;

// Fits a kernel around every box of `boxes` in I and eI with one engine of the stars' set-up
// (reference scale `scale`), whose stamp moves from box to box, that reads the products through
// `products`, with nothing printed to standard output; the results come in the order of `boxes`.
// With band_rows > 0 the fits are made strip by strip (the boxes whose first columns lie in one
// strip of strip_columns columns; all boxes in one strip with strip_columns 0, or when in no row
// the boxes cover more columns than a strip and a box), each strip down the image in the order of
// its boxes' first rows (equal ones in list order), while `products` reads bands of band_rows
// rows of each file (the columns of the strip's boxes that reach into them), every band once per
// strip and released when the fits have passed it; with band_rows 0 each fit reads its own box,
// in list order. Every fit gives the same bits either way: only where its pixels come from
// differs.
std::vector<StarKernelFit> fit_star_boxes(const Image& I, const Image& eI,
                                          const std::vector<util::Region>& boxes, double scale,
                                          const Pliste& P, const std::shared_ptr<dia::ProductSet>& products,
                                          int band_rows, int strip_columns = star_strip_columns);

#endif
