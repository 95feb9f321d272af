// The image side of difference imaging: the kernel and background fit over cells.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "dia/cell_median.h"
#include "dia/dia.h"
#include "dia/dia_fatal.h"
#include "dia/engine_area.h"
#include "dia/normal_matrix.h"
#include "dia/parameter_layout.h"
#include "dia/products/set.h"
#include "numerics/linsolve.h"
#include "numerics/printf.h"
#include "orv/fits/fits_image.h"

namespace {

using dia_detail::FitProduct;

void printFitArea(int mx0, int mx1, int my0, int my1) {
  std::cout << " mx0 = " << mx0 << std::endl
            << " mx1 = " << mx1 << std::endl
            << " my0 = " << my0 << std::endl
            << " my1 = " << my1 << std::endl;
}

// Rows of a fit rectangle of the given width in a block of at most `pixels` pixels; at least one.
int rowsPerBlock(int pixels, int width) { return std::max(1, pixels / std::max(1, width)); }

// The runs of pixels of [x0 … x1] × [y0 … y1] where `usable` holds, in pixel order (x fastest);
// returns their number of pixels.
std::size_t usableRuns(const orv::MArray<bool, 2>& usable, int x0, int x1, int y0, int y1,
                       std::vector<dia_detail::PixelRun>& runs) {
  runs.clear();
  std::size_t n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1;) {
      if (!usable(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end <= x1 && usable(end, y)) ++end;
      runs.push_back({x, y, end - x});
      n += static_cast<std::size_t>(end - x);
      x = end;
    }
  return n;
}

// Cells of the grid that the fit area and cell steps describe (0 before a fit).
int cellCount(const diffima& e, int& ncx, int& ncy) {
  ncx = ncy = 0;
  if (e.lefx <= 0 || e.lefy <= 0 || e.mx1 < e.mx0 || e.my1 < e.my0) return 0;
  ncx = (e.mx1 - e.mx0) / e.lefx + 1;
  ncy = (e.my1 - e.my0) / e.lefy + 1;
  return ncx * ncy;
}

// Every per-cell result array for an ncx × ncy grid, cleared.
void allocateCellResults(diffima& e, int ncx, int ncy) {
  const orv::Range allCells(1, ncx * ncy), params(1, e.mat);
  e.kern.makeReference(orv::MArray<double, 3>(e.range_x, e.range_y, allCells));
  e.kern = 0.0;
  const int kx = 2 * e.hx + 1, ky = 2 * e.hy + 1;
  e.kern_mosaic.makeReference(orv::MArray<float, 2>(kx * ncx, ky * ncy));
  e.kern_mosaic = 0.0f;
  e.coef_map.makeReference(orv::MArray<float, 2>(e.mat * (ncx + 1) - 1, ncy));
  e.coef_map = 1.0e10f;
  e.coef.makeReference(orv::MArray<double, 2>(params, allCells));
  e.coef = 0.0;
  e.coef_var.makeReference(orv::MArray<double, 2>(params, allCells));
  e.coef_var = 0.0;
  for (orv::MArray<double, 1>* a :
       {&e.cell_factor, &e.cell_factor_err, &e.cell_constant, &e.cell_constant_err, &e.cell_solve_change}) {
    a->makeReference(orv::MArray<double, 1>(allCells));
    *a = 0.0;
  }
  e.good.makeReference(orv::MArray<int, 1>(allCells));
  e.good = 0;
  e.hits.makeReference(orv::MArray<int, 1>(allCells));
  e.hits = 0;
}

// image_i and e2image_i over the fit area; data within cut_radius of an error of −1 cleared.
void loadImageSide(diffima& e, const orv::MArray<float, 2>& img, const orv::MArray<float, 2>& eimg) {
  const int V = e.verbose;
  // The image over the fit area. A non-finite value or error counts as no data.
  if (V > 1) std::cout << " load images and calculate mask ..." << std::endl << std::endl;
  const orv::Range fx(e.mx0, e.mx1), fy(e.my0, e.my1);
  e.image_i.makeReference(orv::MArray<float, 2>(fx, fy));
  e.image_i = 0.0f;
  if (e.no_image_error) {
    e.e2image_i.free();
  } else {
    e.e2image_i.makeReference(orv::MArray<float, 2>(fx, fy));
    e.e2image_i = 0.0f;
  }
  auto insideImage = [&](int x, int y) {
    return x >= img.first(1) && x <= img.last(1) && y >= img.first(2) && y <= img.last(2);
  };
  for (int y = e.my0; y <= e.my1; ++y)
    for (int x = e.mx0; x <= e.mx1; ++x) {
      if (!insideImage(x, y)) continue;
      const float p = img(x, y);
      const bool data = p != 0.0f && std::isfinite(p);
      if (e.no_image_error) {
        if (data) e.image_i(x, y) = p;
        continue;
      }
      const float error = eimg(x, y);
      if (error == -1.0f) {
        e.e2image_i(x, y) = -1.0f;
      } else if (data && std::isfinite(error) && error >= 0.0f) {
        e.image_i(x, y) = p;
        e.e2image_i(x, y) = error;
      }
    }
  // Pixels within the cut radius of a pixel marked −1 lose their data.
  if (!e.no_image_error) {
    const int k = e.cut_radius;
    const double reach = static_cast<double>(k) * (k + 1);
    for (int y = e.my0; y <= e.my1; ++y)
      for (int x = e.mx0; x <= e.mx1; ++x) {
        if (!insideImage(x, y) || eimg(x, y) != -1.0f) continue;
        for (int dy = std::max(-k, e.my0 - y); dy <= std::min(k, e.my1 - y); ++dy)
          for (int dx = std::max(-k, e.mx0 - x); dx <= std::min(k, e.mx1 - x); ++dx) {
            if (static_cast<double>(dx * dx + dy * dy) > reach) continue;
            e.image_i(x + dx, y + dy) = 0.0f;
            if (e.e2image_i(x + dx, y + dy) != -1.0f) e.e2image_i(x + dx, y + dy) = 0.0f;
          }
      }
  }
  if (V > 2) {
    diffima::write_ima("image_i.fits", e.image_i);
    if (!e.no_image_error) diffima::write_ima("e.image_i.fits", e.e2image_i);
    printFitArea(e.mx0, e.mx1, e.my0, e.my1);
  }
}

// imask from the reference's calculation mask and the image side; the reference variance is
// checked over the basis area (read where it is used, a block at a time).
void loadReferenceSide(diffima& e, dia_detail::ProductSet& products) {
  const int V = e.verbose;
  // Usable pixels: data on the image side and in the reference's calculation mask, read a
  // block of rows at a time.
  if (V > 1) std::cout << " loading rmask ... " << std::endl;
  const FitProduct mask = FitProduct::calcMask();
  products.checkBox(mask, e.mx0, e.mx1, e.my0, e.my1);
  if (V > 2) {
    std::cout << "calc_kern: rmask_calc Array" << std::endl;
    products.read<short>(mask, e.mx0, e.mx1, e.my0, e.my1).describeSelf();
  }
  e.imask.makeReference(orv::MArray<bool, 2>(orv::Range(e.mx0, e.mx1), orv::Range(e.my0, e.my1)));
  const int blockRows = rowsPerBlock(e.fit_block_pixels, e.mx1 - e.mx0 + 1);
  for (int y0 = e.my0; y0 <= e.my1; y0 += blockRows) {
    const int y1 = std::min(e.my1, y0 + blockRows - 1);
    const orv::MArray<short, 2> rmask = products.read<short>(mask, e.mx0, e.mx1, y0, y1);
    for (int y = y0; y <= y1; ++y)
      for (int x = e.mx0; x <= e.mx1; ++x)
        e.imask(x, y) =
            rmask(x, y) != 0 && (e.no_image_error ? e.image_i(x, y) != 0.0f : e.e2image_i(x, y) > 0.0f);
  }
  if (!e.no_ref_error) {
    const FitProduct variance = FitProduct::referenceVariance();
    products.checkBox(variance, e.bx0, e.bx1, e.by0, e.by1);
    if (V > 2) {
      std::cout << "calc_kern: e2image_r Array" << std::endl;
      products.read<float>(variance, e.bx0, e.bx1, e.by0, e.by1).describeSelf();
    }
  }
}

// The sums of addStampSums over the usable pixels of [x0 … x1] × [y0 … y1] in stamp s, read
// and summed a block of rows at a time.
void streamStampSums(diffima& e, int s, int fx0, int fx1, int fy0, int fy1, std::vector<double>& sums,
                     dia_detail::ProductSet& products) {
  const int V = e.verbose;
  // The products of the parameters, in their order: the background terms, then the basis
  // images; each refused, before any sum, as a read of the whole rectangle refuses it.
  if (!e.basis_in_memory) {
    for (int p = 1; p <= e.mat; ++p) products.checkBox(FitProduct::parameter(p), fx0, fx1, fy0, fy1);
  } else if (V > 2) {
    e.cc.describeSelf();
  }
  const FitProduct variance = FitProduct::referenceVariance();
  const int sx0 = e.stampxy(1, 0, s), sy0 = e.stampxy(2, 0, s);
  const int blockRows = rowsPerBlock(e.fit_block_pixels, fx1 - fx0 + 1);
  // The usable pixels of each block, with their weights, the products' values and the image,
  // packed in pixel order straight from the files and summed as their chunks fill.
  dia_detail::StreamedSums packed(e.mat + 1);  // the basis values, then the image: the last column gives vv
  std::vector<dia_detail::PixelRun> runs;
  std::vector<float> Vr;
  for (int y0 = fy0; y0 <= fy1; y0 += blockRows) {
    const std::size_t n = usableRuns(e.imask, fx0, fx1, y0, std::min(fy1, y0 + blockRows - 1), runs);
    packed.reserve(n);
    if (!e.no_ref_error) {
      Vr.resize(n);
      products.readRuns(variance, runs, Vr.data());
    }
    double* w = packed.weights();
    float* image = packed.row(e.mat);
    std::size_t k = 0;
    for (const dia_detail::PixelRun& r : runs)
      for (int x = r.x; x < r.x + r.count; ++x, ++k) {
        const double E = e.no_image_error ? 0.0 : e.e2image_i(x, r.y);
        const double vr = e.no_ref_error ? 0.0 : Vr[k];
        if (!e.no_ref_error && !e.no_image_error)
          w[k] = 1.0 / (vr + E * E);
        else if (!e.no_ref_error)
          w[k] = 1.0 / vr;
        else if (!e.no_image_error)
          w[k] = 1.0 / (E * E);
        else
          w[k] = 1.0;
        image[k] = e.image_i(x, r.y);
      }
    if (!e.basis_in_memory) {
      for (int p = 1; p <= e.mat; ++p) products.readRuns(FitProduct::parameter(p), runs, packed.row(p - 1));
    } else {
      // In memory the stamp's cc starts at its first pixel.
      for (int p = 1; p <= e.mat; ++p) {
        float* to = packed.row(p - 1);
        for (const dia_detail::PixelRun& r : runs) {
          const float* from = &e.cc(r.x - sx0 + 1, r.y - sy0 + 1, p, s);
          for (int i = 0; i < r.count; ++i) *to++ = from[static_cast<std::ptrdiff_t>(i) * e.cc.stride(1)];
        }
      }
    }
    packed.add(n);
  }
  if (!e.basis_in_memory && V > 4) orv::writeFitsImage("ttti.fits", e.image_i);
  if (V > 1) std::cout << "calculation of mm.dta ....." << std::endl;
  packed.finish(sums);
}

// Adds to sums the weighted products over the usable pixels where stamp s meets the cell;
// false when it adds nothing (outside, too few pixels, beyond the stamp's cc).
bool addStampSums(diffima& e, int c, int s, int x0, int cx1, int y0, int cy1, bool circ,
                  std::vector<float>& P, std::vector<double>& sums, dia_detail::ProductSet& products) {
  const int V = e.verbose;
  const int sx0 = e.stampxy(1, 0, s), sx1 = e.stampxy(1, 1, s), sy0 = e.stampxy(2, 0, s),
            sy1 = e.stampxy(2, 1, s);
  if (V > 2)
    std::cout << std::endl
              << std::string(43, '#') << std::endl
              << " stamp NR " << s << std::endl
              << " stamp x0 = " << sx0 << std::endl
              << " stamp x1 = " << sx1 << std::endl
              << " stamp y0 = " << sy0 << std::endl
              << " stamp y1 = " << sy1 << std::endl;
  if (sx1 < x0 || cx1 < sx0 || sy1 < y0 || cy1 < sy0) {
    if (V > 2) std::cout << " OUTSIDE " << std::endl;
    return false;
  }
  e.hits(c) += 1;
  const int fx0 = std::max(x0, sx0), fx1 = std::min(cx1, sx1);
  const int fy0 = std::max(y0, sy0), fy1 = std::min(cy1, sy1);
  if (V > 2)
    std::cout << " INSIDE " << std::endl
              << " fx0 = " << fx0 << std::endl
              << " fx1 = " << fx1 << std::endl
              << " fy0 = " << fy0 << std::endl
              << " fy1 = " << fy1 << std::endl;

  // Background monomials at the rectangle's centre, halved as integers.
  const int xc = (fx0 + fx1) / 2, yc = (fy0 + fy1) / 2;
  std::size_t term = 0;
  for (const dia_detail::BackgroundTerm& t : e.layout().background()) P[term++] = t.centreValue(xc, yc);

  if (circ) {
    const double R = 0.5 * (fy1 - fy0) + 0.5, xm = 0.5 * (fx0 + fx1), ym = 0.5 * (fy0 + fy1);
    for (int y = fy0; y <= fy1; ++y)
      for (int x = fx0; x <= fx1; ++x)
        if ((x - xm) * (x - xm) + (y - ym) * (y - ym) >= R * R) e.imask(x, y) = false;
  }
  if (V > 2) {
    orv::MArray<int, 2> cellMask(orv::Range(fx0, fx1), orv::Range(fy0, fy1));
    for (int y = fy0; y <= fy1; ++y)
      for (int x = fx0; x <= fx1; ++x) cellMask(x, y) = e.imask(x, y) ? 1 : 0;
    orv::writeFitsImage("irmask_calc_cell.fits", cellMask);
  }
  long n = 0;
  for (int y = fy0; y <= fy1; ++y)
    for (int x = fx0; x <= fx1; ++x) n += e.imask(x, y);
  e.good(c) += static_cast<int>(n);
  if (V > 2)
    std::cout << std::endl
              << "area nr " << c << ":   x: " << fx0 << ".." << fx1 << "   y: " << fy0 << ".." << fy1
              << "  good pixels: " << n << std::endl
              << "     mat = " << e.mat << std::endl;
  if (n <= 10L * e.mat) return false;

  // In memory the stamp's cc starts at its first pixel; a rectangle beyond it adds nothing.
  if (e.basis_in_memory && (fx1 - sx0 + 1 > e.cc.length(1) || fy1 - sy0 + 1 > e.cc.length(2) ||
                            s > e.cc.last(4) || e.cc.last(3) < e.mat))
    return false;

  streamStampSums(e, s, fx0, fx1, fy0, fy1, sums, products);
  return true;
}

// mm and vv of cell c, [x0 … x1] × [y0 … y1], summed over the stamps reaching it; P gets the
// background monomials of the last rectangle. True when a stamp added its sums.
bool sumCell(diffima& e, int c, int x0, int x1, int y0, int y1, bool circ, std::vector<float>& P,
             dia_detail::ProductSet& products) {
  const int rows = e.mat + 1;  // the basis values, then the image: the last column gives vv
  e.mm.makeReference(orv::MArray<double, 2>(e.mat, e.mat));
  e.mm = 0.0;
  e.vv.makeReference(orv::MArray<double, 1>(e.mat));
  e.vv = 0.0;
  std::vector<double> sums(static_cast<std::size_t>(rows) * rows, 0.0);
  bool anyStampUsed = false;
  for (int s = 1; s <= e.numberofstamps; ++s)
    anyStampUsed = addStampSums(e, c, s, x0, x1, y0, y1, circ, P, sums, products) || anyStampUsed;
  for (int i = 1; i <= e.mat; ++i) {
    for (int j = i; j <= e.mat; ++j)
      e.mm(i, j) = e.mm(j, i) = sums[static_cast<std::size_t>(i - 1) * rows + (j - 1)];
    e.vv(i) = sums[static_cast<std::size_t>(i - 1) * rows + e.mat];
  }
  return anyStampUsed;
}

// Solves cell c's system into coef, coef_var, coef_map and the cell's background constant;
// a singular or non-finite solution leaves the cell as cleared (false: the cell is not fitted).
bool solveCell(diffima& e, int c, int column, int row, int ncx, const std::vector<float>& P, long t0) {
  const int V = e.verbose;
  if (V > 4) {
    std::cout << "mm:" << e.mm << std::endl << std::endl;
    std::cout << "vv:" << e.vv << std::endl << std::endl;
  }
  const long t1 = static_cast<long>(std::time(nullptr));
  if (V > 2) std::cout << "  calculation  finished after " << t1 - t0 << " sec" << std::endl;
  const orv::Range params(1, e.mat);
  orv::MArray<double, 1> solution(params), variance(params);
  const int f = e.nbg + e.flux_basis;
  // How far one more improvement step would move the result the caller reads: the flux factor's
  // coefficient, or with the flux held fixed the background constant's.
  double change = 0.0;
  if (e.flux_basis < 1 || e.scale <= 0.0f) {
    orv::MArray<double, 2> normal(e.mat, e.mat);
    normal = e.mm;
    orv::MArray<double, 1> rhs(e.mat);
    rhs = e.vv;
    if (lu_iter(e.mm, e.vv, 1, V + 1) != 0) return false;
    if (f >= 1) change = dia_detail::improvementChange(normal, rhs, e.vv, e.mm, f);
    for (int p = 1; p <= e.mat; ++p) solution(p) = e.vv(p), variance(p) = e.mm(p, p);
  } else {
    // The flux coefficient is 1: its column moves to the right-hand side.
    for (int i = 1; i <= e.mat; ++i) e.vv(i) -= e.mm(i, f);
    solution(f) = 1.0;
    variance(f) = 0.0;
    if (e.mat > 1) {
      orv::MArray<double, 2> a(e.mat - 1, e.mat - 1);
      orv::MArray<double, 1> b(e.mat - 1);
      for (int i = 1, ri = 1; i <= e.mat; ++i) {
        if (i == f) continue;
        b(ri) = e.vv(i);
        for (int j = 1, rj = 1; j <= e.mat; ++j)
          if (j != f) a(ri, rj++) = e.mm(i, j);
        ++ri;
      }
      orv::MArray<double, 2> normal(e.mat - 1, e.mat - 1);
      normal = a;
      orv::MArray<double, 1> rhs(e.mat - 1);
      rhs = b;
      if (lu_iter(a, b, 1, V + 1) != 0) return false;
      if (e.nbg >= 1) change = dia_detail::improvementChange(normal, rhs, b, a, 1);
      for (int p = 1, r = 1; p <= e.mat; ++p)
        if (p != f) solution(p) = b(r), variance(p) = a(r, r), ++r;
    }
  }
  bool finite = true;
  for (int p = 1; p <= e.mat; ++p)
    finite = finite && std::isfinite(solution(p)) && std::isfinite(variance(p));
  if (!finite) return false;
  for (int p = 1; p <= e.mat; ++p) {
    e.coef(p, c) = solution(p);
    e.coef_var(p, c) = variance(p);
    e.coef_map(column + (p - 1) * (ncx + 1), row) = static_cast<float>(e.coef(p, c));
  }
  e.cell_solve_change(c) = change;
  double constantSum = 0.0;
  for (int k = 1; k <= e.nbg; ++k) constantSum += static_cast<double>(P[k - 1]) * e.coef(k, c);
  e.cell_constant(c) = constantSum;
  e.cell_constant_err(c) = 1.0e10;
  if (e.bg_order >= 0 && e.coef_var(1, c) >= 0) e.cell_constant_err(c) = std::sqrt(e.coef_var(1, c));
  return true;
}

// The kernel of cell c from its coefficients, its flux factor and error, and its mosaic tile. A
// cell that was not fitted keeps factor and constant 0, and its errors are -1: no measurement.
void cellKernel(diffima& e, int c, int column, int row, const std::vector<dia_detail::KernelTerm>& terms,
                bool fitted) {
  const int V = e.verbose;
  const int kx = 2 * e.hx + 1, ky = 2 * e.hy + 1;
  std::cout << std::defaultfloat;
  if (V > 1) {
    std::cout << " background parameter: " << std::endl
              << std::setw(8) << " " << std::setw(8) << "i" << std::setw(8) << "j" << std::setw(40) << "a"
              << std::setw(16) << "err_a" << std::endl;
    const std::vector<dia_detail::BackgroundTerm>& background = e.layout().background();
    for (int k = 1; k <= e.nbg; ++k) {
      const auto [i, j] = background[k - 1];
      std::cout << std::setw(8) << k << std::setw(8) << i << std::setw(8) << j
                << dia_printF(40, 6, e.coef(k, c), 1)
                << dia_printF(16, 6, std::sqrt(std::fabs(e.coef_var(k, c))), 1) << std::endl;
    }
    std::cout << " kernel parameter: " << std::endl;
    for (const char* h : {" ", "n", "dnx", "dny", "delx", "dely"}) std::cout << std::setw(8) << h;
    std::cout << std::setw(16) << "a" << std::setw(16) << "err_a" << std::endl;
    for (int p = e.nbg + 1; p <= e.mat; ++p) {
      const dia_detail::KernelTerm& t = terms[p - e.nbg - 1];
      std::cout << std::setw(8) << p << std::setw(8) << t.gauss << std::setw(8) << t.dnx << std::setw(8)
                << t.dny << std::setw(8) << t.delx << std::setw(8) << t.dely << std::setw(16) << e.coef(p, c)
                << std::setw(16) << std::sqrt(std::fabs(e.coef_var(p, c))) << std::endl;
    }
  }
  // The kernel is the sum of the basis functions weighted by their constant spatial terms.
  for (int p = e.nbg + 1; p <= e.mat; ++p) {
    const dia_detail::KernelTerm& t = terms[p - e.nbg - 1];
    if (t.delx != 0 || t.dely != 0) continue;
    for (int y = -e.hy; y <= e.hy; ++y)
      for (int x = -e.hx; x <= e.hx; ++x) e.kern(x, y, c) += e.coef(p, c) * e.basis(x, y, p);
  }
  double sum = 0.0;
  for (int y = -e.hy; y <= e.hy; ++y)
    for (int x = -e.hx; x <= e.hx; ++x) sum += e.kern(x, y, c);
  e.cell_factor(c) = sum;
  if (e.norm_kern && sum != 0.0)
    for (int y = -e.hy; y <= e.hy; ++y)
      for (int x = -e.hx; x <= e.hx; ++x) e.kern(x, y, c) /= sum;
  for (int y = -e.hy; y <= e.hy; ++y)
    for (int x = -e.hx; x <= e.hx; ++x)
      e.kern_mosaic((column - 1) * kx + x + e.hx + 1, (row - 1) * ky + y + e.hy + 1) =
          static_cast<float>(e.kern(x, y, c));
  e.cell_factor_err(c) = e.flux_basis > 0 ? std::sqrt(std::fabs(e.coef_var(e.nbg + e.flux_basis, c))) : 0.0;
  if (!fitted) e.cell_factor_err(c) = e.cell_constant_err(c) = -1.0;
  if (V > 1) {
    std::cout << " factor:      " << dia_printF(16, 3, e.cell_factor(c), 1) << " +/-"
              << dia_printF(16, 3, e.cell_factor_err(c), 1) << std::endl;
    std::cout << " constant:    " << dia_printF(16, 3, e.cell_constant(c), 1) << " +/-"
              << dia_printF(16, 3, e.cell_constant_err(c), 1) << std::endl;
  }
}

}  // namespace

// The stages of the kernel fit that reach the engine's private state: the walk over the cells.
struct KernelFitStages {
  // The fit proper, from the cell grid on (steps that may throw): true when a cell was fitted.
  static bool fitCells(diffima& e, const orv::MArray<float, 2>& img, const orv::MArray<float, 2>& eimg,
                       bool circ, dia_detail::ProductSet& products) {
    const int V = e.verbose;
    // The products hold the reference pixel for pixel from index 1: an image of another extent
    // or index base is not the reference's field, and no fit of it against them means anything.
    const auto [width, height] = products.extent(FitProduct::calcMask());
    if (img.first(1) != 1 || img.first(2) != 1 || img.last(1) != width || img.last(2) != height) {
      std::cerr << "the image does not match the reference in diffima" << std::endl;
      return false;
    }
    if (V > 2) printFitArea(e.mx0, e.mx1, e.my0, e.my1);
    int ncx, ncy;
    const int cells = cellCount(e, ncx, ncy);
    if (V > 2) std::cout << "total areas: " << cells << std::endl;
    allocateCellResults(e, ncx, ncy);
    loadImageSide(e, img, eimg);
    loadReferenceSide(e, products);

    // P holds the background monomials of the last rectangle summed; a cell that no stamp
    // reaches is not solved, so it never reads another cell's values.
    std::vector<float> P(std::max(e.nbg, 1));
    std::vector<char> fitted(static_cast<std::size_t>(cells) + 1, 0);
    e.forEachCell__([&](int c, int x0, int x1, int y0, int y1) {
      const long t0 = static_cast<long>(std::time(nullptr));
      if (V > 2)
        std::cout << " field = " << c << std::endl
                  << " nx = " << x0 << std::endl
                  << " ny = " << y0 << std::endl;
      const bool anyStampUsed = sumCell(e, c, x0, x1, y0, y1, circ, P, products);
      // Solve: only a cell whose stamps gave sums, with a regular, finite solution, is fitted.
      if (!(e.hits(c) > 0 && e.good(c) > 10 * e.mat && anyStampUsed)) return;
      fitted[c] = solveCell(e, c, (x0 - e.mx0) / e.lefx + 1, (y0 - e.my0) / e.lefy + 1, ncx, P, t0);
    });

    const std::vector<dia_detail::KernelTerm> terms = dia_detail::kernelTerms(e.layout());
    e.forEachCell__([&](int c, int x0, int, int y0, int) {
      cellKernel(e, c, (x0 - e.mx0) / e.lefx + 1, (y0 - e.my0) / e.lefy + 1, terms, fitted[c]);
    });

    const dia_detail::Combined r =
        dia_detail::combineCells(e.cell_factor, e.cell_factor_err, e.cell_constant, e.cell_constant_err, V);
    e.factor = r.factor;
    e.factor_err = r.factor_err;
    e.constant = r.constant;
    e.constant_err = r.constant_err;
    const bool anyFitted = std::find(fitted.begin() + 1, fitted.end(), 1) != fitted.end();
    // No cell fitted: no measurement, whatever the combination gave.
    if (!anyFitted) {
      e.factor = e.constant = 0.0;
      e.factor_err = e.constant_err = -1.0;
    }
    if (V > 0) {
      std::cout << std::endl << "---------------------- MEDIAN ------------------" << std::endl;
      std::cout << " factor:     " << e.factor << " +/- " << e.factor_err << std::endl;
      std::cout << " constant:   " << e.constant << " +/- " << e.constant_err << std::endl;
      std::cout << std::string(48, '-') << std::endl;
    }
    std::cout << std::defaultfloat;
    if (!anyFitted)
      std::cerr << "no cell of the fit area " << e.mx0 << ":" << e.mx1 << "," << e.my0 << ":" << e.my1
                << " could be fitted in diffima: none holds more than " << 10L * e.mat
                << " usable pixels (10 per parameter) with a regular solution" << std::endl;
    return anyFitted;
  }
};

bool diffima::fitCompleted__() const {
  int ncx, ncy;
  const int cells = cellCount(*this, ncx, ncy);
  return cells > 0 && !cell_factor.isEmpty() && cell_factor.length(1) == cells && !image_i.isEmpty() &&
         image_i.first(1) == mx0 && image_i.last(1) == mx1 && image_i.first(2) == my0 &&
         image_i.last(2) == my1;
}

int diffima::calc_kern(const orv::MArray<float, 2>& img, const orv::MArray<float, 2>& eimg,
                       util::Region& area, int lef_, bool circ, int nx, int ny) {
  if (verbose > 1) std::cout << "************* calc_kern **************** " << std::endl;
  if (stampxy.first(1) != 1 || stampxy.last(1) != 2 || stampxy.first(2) != 0 || stampxy.last(2) != 1 ||
      stampxy.first(3) != 1 || stampxy.last(3) != numberofstamps) {
    std::cerr << "wrong stampxy in diffima" << std::endl;
    return -1;
  }
  // Cells of a negative edge or count do not tile the area.
  if (lef_ < 0 || nx < 0 || ny < 0) {
    std::cerr << "wrong cells in diffima" << std::endl;
    return -1;
  }
  // Every image pixel is read with its error: the two share their index ranges.
  if (!no_image_error && (eimg.first(1) != img.first(1) || eimg.last(1) != img.last(1) ||
                          eimg.first(2) != img.first(2) || eimg.last(2) != img.last(2))) {
    std::cerr << "eimg does not match the image in diffima" << std::endl;
    return -1;
  }
  if (!dia_detail::fixArea(*this, area, img.first(1), img.last(1), img.first(2), img.last(2))) {
    std::cerr << bx0 << " " << mx0 << std::endl
              << bx1 << " " << mx1 << std::endl
              << by0 << " " << my0 << std::endl
              << by1 << " " << my1 << std::endl
              << "wrong area in diffima" << std::endl;
    return -1;
  }
  // One cell when no edge is given; nx, ny only when both are given.
  const int edge = lef_ > 0 ? lef_ : std::max(mx1 - mx0, my1 - my0) + 1;
  int stepX = edge, stepY = edge;
  if (nx > 0 && ny > 0) {
    stepX = static_cast<int>(static_cast<double>(mx1 - mx0) / nx) + 1;
    stepY = static_cast<int>(static_cast<double>(my1 - my0) / ny) + 1;
  }
  // A fit needs more than 10 usable pixels per parameter in a cell: an area, or cells, of fewer
  // pixels (orders the pixels cannot hold) are refused before the work.
  const long long needed = 10LL * mat;
  const long long areaPixels =
      (static_cast<long long>(mx1) - mx0 + 1) * (static_cast<long long>(my1) - my0 + 1);
  const long long cellPixels = std::min<long long>(stepX, static_cast<long long>(mx1) - mx0 + 1) *
                               std::min<long long>(stepY, static_cast<long long>(my1) - my0 + 1);
  if (areaPixels <= needed || cellPixels <= needed) {
    std::cerr << (areaPixels <= needed ? "the fit area " : "the cells of the fit area ") << mx0 << ":" << mx1
              << "," << my0 << ":" << my1 << (areaPixels <= needed ? " holds " : " hold ")
              << (areaPixels <= needed ? areaPixels : cellPixels) << " pixels"
              << (areaPixels <= needed ? "" : " each") << ", no more than the " << needed
              << " (10 per parameter) that a fit of " << mat << " parameters needs, in diffima" << std::endl;
    return -1;
  }
  lef = edge;
  try {
    if (verbose > 2) std::cout << "lef: " << lef << std::endl << std::endl;
    lefx = stepX;
    lefy = stepY;
    // Without products shared by the caller, each product file is opened once for this call.
    if (products && !products->holds(refpath, layout()))
      throw std::logic_error(
          "the reference products shared with this engine are those of another path or layout");
    std::unique_ptr<dia_detail::ProductSet> own;
    if (!products) own = std::make_unique<dia_detail::ProductSet>(refpath, layout());
    if (!KernelFitStages::fitCells(*this, img, eimg, circ, products ? *products : *own)) return -1;
  } catch (const std::bad_alloc&) {
    throw;  // memory ran out: the program says so, naming the image
  } catch (const std::exception& e) {
    dia_fatal(e.what(), 1);
  }
  return 0;
}
