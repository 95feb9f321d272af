// The stages of psf::divvy, which spreads a star stamp onto the fine grid: the padded stamp,
// the sub-cell raster with its basis integrals and landing points, the spread of every pixel's
// local surface over the sub-cells, the normalisation by coverage and the marks of masked
// pixels. Private to the PSF library.
//
// Local coordinates of a pixel: it occupies [0, 1] x [0, 1] and is cut into Q x Q sub-cells
// (Q = 5·S); sub-cell (s, t), s and t from 1, spans x from (s - 1)/Q to s/Q and y alike. A fine
// cell is addressed by the indices of the output arrays.
#ifndef PSF_DIVVY_STAGES_H
#define PSF_DIVVY_STAGES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orv/marray.h"

namespace psf_divvy {

// The stamp and its error in double with a frame of K zeros on every side, so that every
// neighbour ring of a stamp pixel can be read; x1..x2, y1..y2 are the stamp's own ranges.
struct PaddedStamp {
  orv::MArray<double, 2> image, error;
  int x1, x2, y1, y2;
};

template <typename T>
PaddedStamp padded_stamp(const orv::MArray<T, 2>& img, const orv::MArray<T, 2>& err, int K) {
  const int x1 = img.first(1), x2 = img.last(1), y1 = img.first(2), y2 = img.last(2);
  PaddedStamp p{orv::MArray<double, 2>(orv::Range(x1 - K, x2 + K), orv::Range(y1 - K, y2 + K)),
                orv::MArray<double, 2>(orv::Range(x1 - K, x2 + K), orv::Range(y1 - K, y2 + K)),
                x1,
                x2,
                y1,
                y2};
  p.image = 0.0;
  p.error = 0.0;
  // A pixel whose value or error is not a number is masked (value 0, error -1): spread, it would
  // turn the surfaces of its neighbours into NaN.
  for (int iy = y1; iy <= y2; ++iy) {
    for (int ix = x1; ix <= x2; ++ix) {
      const bool finite = std::isfinite(img(ix, iy)) && std::isfinite(err(ix, iy));
      p.image(ix, iy) = finite ? img(ix, iy) : 0.0;
      p.error(ix, iy) = finite ? err(ix, iy) : -1.0;
    }
  }
  return p;
}

// The fine cell whose centre is nearest: z truncated toward zero after 1 is taken from negative
// z (a negative half-way point goes to the lower cell). A z far beyond any grid (or not a number,
// from a mapping that is not finite) gives a cell far outside it, which is dropped.
inline int nearest_cell(double z) {
  constexpr double far = 1 << 30;
  z = z > -far ? z : -far;
  z = z < far ? z : far;
  return static_cast<int>(z < 0 ? z - 1 : z);
}

// The fine grid of one call: the output arrays (out the flux, eout the collected variance
// shares until normalised) and the sub-cells counted per fine cell.
struct FineGrid {
  FineGrid(orv::MArray<double, 2>& out, orv::MArray<double, 2>& eout);
  FineGrid(const FineGrid&) = delete;
  FineGrid& operator=(const FineGrid&) = delete;
  bool inside(int fx, int fy) const { return fx >= x1 && fx <= x2 && fy >= y1 && fy <= y2; }

  orv::MArray<double, 2>& out;
  orv::MArray<double, 2>& eout;
  orv::MArray<std::int64_t, 2> count;  // starts at 0
  int x1, x2, y1, y2;                  // out's index ranges
};

// The raster of Q x Q sub-cells of a pixel under the affine mapping a[1..6] (u = a1·x + a2·y +
// a5, v = a3·x + a4·y + a6 from image to fine-grid coordinates), for surfaces of order up to K.
//
// The basis integrals factor into an x part and a y part: the integral of y^(p-1)·x^(q-1) over
// sub-cell (s, t) is X_q(s)·X_p(t) / (p·q) with X_q(s) = (s/Q)^q - ((s - 1)/Q)^q, so one table
// of X_q(s)/q (n = 2K + 1 columns) serves both axes.
struct SubCells {
  SubCells(int Q, int K, const double* a);
  // X_q(s)/q for q = 1..n, at [q - 1].
  const double* integrals(int s) const { return &basis[static_cast<std::size_t>(s - 1) * n]; }
  // The place of sub-cell (s, t) in Ug and Vg.
  std::size_t at(int s, int t) const { return static_cast<std::size_t>(t - 1) * Q + (s - 1); }
  // Without cross terms (a2 = a3 = 0) the landing column depends on s only and the row on t only.
  bool separable() const { return a[2] == 0 && a[3] == 0; }
  // Calls visit(fx, fy, s, t) for every sub-cell of pixel (ix, iy) that lands inside the grid,
  // s fastest and then t.
  template <class Visit>
  void for_each_landing(int ix, int iy, const FineGrid& grid, Visit visit) const {
    for (int t = 1; t <= Q; ++t) {
      for (int s = 1; s <= Q; ++s) {
        const std::size_t c = at(s, t);
        const int fx = nearest_cell(Ug[c] + a[1] * ix + a[2] * iy);
        const int fy = nearest_cell(Vg[c] + a[3] * ix + a[4] * iy);
        if (!grid.inside(fx, fy)) continue;
        visit(fx, fy, s, t);
      }
    }
  }

  int Q, n;
  const double* a;
  std::vector<double> basis;  // [s][q]: X_q(s)/q
  // The landing point of sub-cell (s, t) before the pixel's own term: its centre under the
  // mapping, relative to the pixel's centre, plus 0.5 for nearest_cell; at [at(s, t)].
  std::vector<double> Ug, Vg;
};

// The order of the local surface of stamp pixel (ix, iy): K, unless a ring about it at distance
// d = 1..K holds an exact 0.0, the first such ring giving d - 1. The zero frame limits the order
// to the pixel's distance from the stamp's border.
int surface_order(const orv::MArray<double, 2>& image, int ix, int iy, int K);

// The surface coefficients of stamp pixel (ix, iy) at order k: coef = Minv_k·b, b being the
// pixel's value, then its neighbours dy outer and dx inner, (0, 0) left out. b and coef hold
// (2k + 1)² values.
void surface_coefficients(const orv::MArray<double, 2>& image, const orv::MArray<double, 2>& Minv, int ix,
                          int iy, int k, double* b, double* coef);

// Spreads the surface of every non-zero stamp pixel (iy outer, ix inner) over its sub-cells:
// each sub-cell's integral goes to the fine cell where the sub-cell's centre lands, with the
// pixel's variance share err²/Q² and a count. Minv holds the inverse surface matrices of the
// orders 0..K.
void spread_pixels(const PaddedStamp& stamp, const std::vector<orv::MArray<double, 2>>& Minv,
                   const SubCells& cells, FineGrid& grid);

// The coverage of every fine cell in whole pixels' worth of sub-cells: count / Q².
orv::MArray<double, 2> coverage(const FineGrid& grid, int Q);

// Turns the sums into the flux and error per fine cell: out / cov / S² and sqrt(eout) / cov /
// S² where cov is not 0, else 0 and 0.
void normalise(FineGrid& grid, const orv::MArray<double, 2>& cov, int S);

// Every fine cell that a sub-cell of a masked stamp pixel (value 0, error -1) reaches ends
// with value 0 and error -1.
void mark_masked_pixels(const PaddedStamp& stamp, const SubCells& cells, FineGrid& grid);

}  // namespace psf_divvy

#endif
