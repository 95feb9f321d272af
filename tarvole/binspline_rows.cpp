// The one-dimensional binned spline surface: strips of rows and a cubic spline in y.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

#include "numerics/spline.h"
#include "orv/fits/fits_image.h"
#include "tarvole/binspline.h"
#include "tarvole/block_means.h"
#include "tarvole/cell_grid.h"
#include "tarvole/knots.h"
#include "tarvole/names.h"
#include "tarvole/skygrid.h"

namespace {

// The knots on every third strip: knot q sits on strip 3q, at row yk(q), with value zk(q), for
// q = py0..py1.
struct RowKnots {
  int py0, py1;
  orv::MArray<double, 1> yk, zk;
};

// G(l), or blank for a strip outside the array.
double strip_at(const orv::MArray<double, 1>& G, int l, double blank) {
  return l < G.first(1) || l > G.last(1) ? blank : G(l);
}

void close_line(std::ostream& os) {
  os << " ------------------exit binsplineY ------------------------------------" << std::endl;
}

// The value of every strip of ay (rows centre ± br that lie in the image, all columns), with a
// margin strip on either side: from the means mx and my over the pixels where X and Y both have
// data, mx/my for "abs" and my − mx for "sky". A strip of no more than d/3 such pixels, or with
// my = 0, stays blank; so does every strip for another name.
// Kept out of line: inlined into the driver, among its many live values, the column index and the
// row pointers of the sums went to the stack, and the strip sums (most of the time of a call)
// ran a quarter slower. On its own the loop keeps every value in a register.
[[gnu::noinline]] orv::MArray<double, 1> strip_values(const std::string& name, const orv::MArray<float, 2>& X,
                                                      const orv::MArray<float, 2>& Y, CellAxis ay, int br,
                                                      float blank) {
  const int d = 2 * br + 1;
  const int nx = Y.last(1), ny = Y.last(2);
  orv::MArray<double, 1> G(orv::Range(ay.first - 1, ay.last + 1));
  G = blank;
  const bool isAbs = name == "abs", isSky = name == "sky";
  for (int l = ay.first; l <= ay.last; ++l) {
    long n = 0;
    double sumX = 0.0, sumY = 0.0;
    const long centre = ay.centre_of(l);
    for (long y = std::max<long>(1, centre - br); y <= std::min<long>(ny, centre + br); ++y) {
      const float* px = &X(1, static_cast<int>(y));
      const float* py = &Y(1, static_cast<int>(y));
      for (int i = 0; i < nx; ++i)
        if (px[i] != blank && py[i] != blank) {
          sumX += px[i];
          sumY += py[i];
          ++n;
        }
    }
    if (n <= d / 3) continue;
    const double mx = sumX / static_cast<double>(n), my = sumY / static_cast<double>(n);
    if (my == 0.0) continue;
    if (isAbs) G(l) = mx / my;
    if (isSky) G(l) = my - mx;
  }
  return G;
}

// The value of knot q: the median of the strips 3q − 1 .. 3q + 1, blank ones left out; while it
// is blank, of the strips within half-width w = 1..10 that lie in ay, printing "h: " per try.
double knot_value(const orv::MArray<double, 1>& G, CellAxis ay, int q, double blank, std::ostream& os) {
  orv::MArray<double, 1> three(3);
  for (int i = -1; i <= 1; ++i) three(i + 2) = strip_at(G, 3 * q + i, blank);
  double m = orv::median_exact(three, blank);
  for (int w = 1; m == blank && w <= 10; ++w) {
    orv::MArray<double, 1> list(2 * w + 1);
    list = blank;
    int n = 1;
    for (int i = -w; i <= w; ++i)
      if (3 * q + i >= ay.first && 3 * q + i <= ay.last) list(n++) = G(3 * q + i);
    m = orv::median_exact(list, blank);
    os << "h: " << w << "   " << m << std::endl;
  }
  return m;
}

// The ranges of the strips and of the knots, at verbose > 0.
void print_ranges(std::ostream& os, int v, CellAxis ay, const RowKnots& k) {
  if (v <= 0) return;
  os << std::endl
     << "binning grid: " << std::endl
     << " iy0 = " << ay.first << std::endl
     << " iy1 = " << ay.last << std::endl;
  os << std::endl
     << "median spline grid: " << std::endl
     << " py0 = " << k.py0 << std::endl
     << " py1 = " << k.py1 << std::endl;
}

// The knot rows and their values, a blank knot taking the median of the others (py0 < py1);
// noKnotValue when every knot stays blank.
KnotStatus knot_values(const orv::MArray<double, 1>& G, CellAxis ay, const Pliste& s, std::ostream& os,
                       RowKnots& k) {
  const double blank = s.blank;
  k.yk.makeReference(orv::MArray<double, 1>(orv::Range(k.py0, k.py1)));
  k.zk.makeReference(orv::MArray<double, 1>(orv::Range(k.py0, k.py1)));
  for (int q = k.py0; q <= k.py1; ++q) {
    k.zk(q) = knot_value(G, ay, q, blank, os);
    k.yk(q) = ay.centre_of(3 * q);
  }
  return fill_blank_knots(k.zk, blank, std::cerr, s.outname) ? KnotStatus::ok : KnotStatus::noKnotValue;
}

// At verbose > 0: the knot rows and values, their summary and the skygrid files.
void print_knots(std::ostream& os, const RowKnots& k, int v) {
  if (v <= 0) return;
  double sum = 0.0, squares = 0.0;
  for (int q = k.py0; q <= k.py1; ++q) {
    sum += k.zk(q);
    squares += (k.zk(q) - 1.0) * (k.zk(q) - 1.0);
  }
  os << std::endl << "y:" << std::endl << std::setprecision(1) << k.yk << std::endl;
  os << std::endl << "z:" << std::endl << std::setprecision(3) << k.zk << std::endl;
  print_knot_summary(os, sum, k.py1 - k.py0 + 1, squares, orv::median_exact(k.zk));
  write_skygrid(k.zk);
}

// The second derivatives of the natural cubic spline through the knots; a failed set-up is
// reported on the error stream, and at verbose > 1 the result is printed ("z'':").
orv::MArray<double, 1> row_second_derivatives(const RowKnots& k, std::ostream& os, int v,
                                              const std::string& outname) {
  orv::MArray<double, 1> z2(orv::Range(k.py0, k.py1));
  z2 = 0.0;
  if (sc_splie(k.yk, k.zk, z2) != 0) std::cerr << "errors in splie " << outname << std::endl;
  if (v > 1) os << std::endl << "z'':" << std::endl << std::setprecision(3) << z2 << std::endl;
  return z2;
}

// Rows 1..ny of out, columns 1..nx, from one spline value each; a row whose evaluation fails
// stays as it is. Returns the number of failed rows.
long fill_rows(const RowKnots& k, const orv::MArray<double, 1>& z2, int nx, int ny,
               orv::MArray<float, 2>& out) {
  long errors = 0;
  for (int y = 1; y <= ny; ++y) {
    double value;
    if (splint(value, y, k.yk, k.zk, z2) != 0) {
      ++errors;
      continue;
    }
    float* row = &out(1, y);
    std::fill(row, row + nx, static_cast<float>(value));
  }
  return errors;
}

// The strip values over the rows of each strip and the knot values over the rows within 3d/2
// of each knot (and within the strips), both clipped to the rows jy0..jy1 of the image.
void write_painted_rows(const std::string& name, const orv::MArray<double, 1>& G, CellAxis ay, int d,
                        const RowKnots& k, const orv::MArray<float, 2>& Y, int jy0, int jy1,
                        const std::string& outname) {
  const int nx = Y.last(1);
  orv::MArray<float, 2> bin(Y.length(1), Y.length(2)), median(Y.length(1), Y.length(2));
  bin = 0.0f;
  median = 0.0f;
  auto paintRows = [&](orv::MArray<float, 2>& img, long r0, long r1, double value) {
    for (long y = std::max<long>(r0, jy0); y <= std::min<long>(r1, jy1); ++y)
      for (int x = 1; x <= nx; ++x) img(x, static_cast<int>(y)) = static_cast<float>(value);
  };
  for (int l = ay.first; l <= ay.last; ++l)
    paintRows(bin, ay.centre_of(l) - d / 2, ay.centre_of(l) + d / 2, G(l));
  const long lo = ay.centre_of(ay.first) - d / 2, hi = ay.centre_of(ay.last) + d / 2;
  for (int q = k.py0; q <= k.py1; ++q) {
    const long yq = static_cast<long>(k.yk(q));
    paintRows(median, std::max(yq - 3 * d / 2, lo), std::min(yq + 3 * d / 2, hi), k.zk(q));
  }
  orv::writeFitsImage(newname(outname, name + "_binspline_bin-"), bin);
  orv::writeFitsImage(newname(outname, name + "_binspline_median-"), median);
}

}  // namespace

bool binsplineY(const std::string& name, const orv::MArray<float, 2>& X, const orv::MArray<float, 2>& Y,
                orv::MArray<float, 2>& out, const Pliste& s) {
  std::ostream& os = std::cout;
  const int d = 2 * s.binradius + 1;
  const int v = s.verbose;

  os << std::endl << " -------------------- binsplineY " << name << " ------------------" << std::endl;
  print_cell_layout(os, v, d, 3 * d, s.cx, s.cy, true);
  os << "HALLO1" << std::endl;
  const CellAxis ay = cell_axis(s.cy, Y.last(2), d);
  const orv::MArray<double, 1> G = strip_values(name, X, Y, ay, s.binradius, s.blank);
  os << "HALLO2" << std::endl;
  RowKnots k{first_knot(ay.first), last_knot(ay.last), {}, {}};
  print_ranges(os, v, ay, k);
  out = s.blank;
  const KnotStatus status = k.py1 <= k.py0 ? KnotStatus::tooFewKnots : knot_values(G, ay, s, os, k);
  if (status != KnotStatus::ok) {
    report_knot_failure(status, std::cerr, s.outname);
    close_line(os);
    return false;
  }
  os << std::endl << "binsplinebic spline interpolation..." << std::endl << std::fixed;
  print_knots(os, k, v);
  const orv::MArray<double, 1> z2 = row_second_derivatives(k, os, v, s.outname);

  int jx0, jx1, jy0, jy1;
  nonan(Y, jx0, jx1, jy0, jy1, s.blank);
  if (v > 0) print_bounds(os, "image borders: ", {"jx0", "jx1", "jy0", "jy1"}, jx0, jx1, jy0, jy1);
  os << "spline interpolation....." << std::endl;
  const long errors = fill_rows(k, z2, Y.last(1), Y.last(2), out);
  if (errors != 0) std::cerr << errors << " errors in splin " << s.outname << std::endl;

  if (v > 2) write_painted_rows(name, G, ay, d, k, Y, jy0, jy1, s.outname);
  if (v > 0) {
    const float b = s.blank;
    orv::writeFitsImage(newname(s.outname, name + "_binspline-"),
                        block_means(out, 4, [&](int x, int y) { return out(x, y) != b && Y(x, y) != b; }));
  }
  close_line(os);
  return true;
}
