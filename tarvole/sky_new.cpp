// Constant absorption and a sky made of a plane plus a spline surface of the plane model's
// residual, averaged in 61-pixel cells.
#include "tarvole/sky_new.h"

#include <cmath>
#include <iomanip>
#include <iostream>

#include "numerics/linsolve.h"
#include "tarvole/cell_grid.h"
#include "tarvole/fit_table.h"
#include "tarvole/fixed_surface.h"
#include "tarvole/names.h"
#include "tarvole/normal_equations.h"
#include "tarvole/sample_ellipse.h"
#include "tarvole/sampling_grid.h"

namespace {

const FixedSurfaceStyle skyNewStyle{"sky", "binsplinebic spline interpolation...", true, true, false, true};

// The ellipse inscribed in the region of the grid.
SampleEllipse inscribed_ellipse(const GridLayout& g) {
  return {static_cast<float>((g.x1 + g.x2) / 2), static_cast<float>((g.y1 + g.y2) / 2), (g.x2 - g.x1) * 0.5f,
          (g.y2 - g.y1) * 0.5f};
}

// The plane mI = a mR + s0 + gx dx + gy dy, unweighted, over the points inside the ellipse, as
// the model (a, s0, 0, 0, gx, gy). An unsolvable system prints " Fehler in Angleichung"; a
// singular one also fails the fit, while too few points have already failed it.
GradientModel fit_plane(const SamplingPoints& pts, const SampleEllipse& ellipse, const Pliste& P,
                        RunState& state, std::ostream& os) {
  NormalEquations sums(4);
  int used = 0;
  for (int k = 1; k <= pts.K; ++k) {
    if (!ellipse.contains(pts.x(k), pts.y(k))) continue;
    ++used;
    const double f[4] = {pts.mR(k), 1.0, pts.x(k) - P.cx, pts.y(k) - P.cy};
    sums.add(f, pts.mI(k));
  }
  NormalSystem system = sums.system();
  orv::MArray<double, 1>& b = system.b;
  const bool enough = enoughPoints(used, 4, state);
  if (!enough || solve_normal_system(system.M, 4, b) != 0) {
    os << " Fehler in Angleichung" << std::endl;
    if (enough) fail_fit(state, "singular fit");
  }
  GradientModel model;
  model.b[1] = b(1);
  model.b[2] = b(2);
  model.b[5] = b(3);
  model.b[6] = b(4);
  return model;
}

// The mean residual of every cell of ax × ay over the pixels where R and I have data: the plane
// taken at the cell centre, minus I; a cell of no more than fixedCellMinCount such pixels, and
// the margin, stay blank.
orv::MArray<double, 2> residual_cells(const Image& R, const Image& I, const GradientModel& m, CellAxis ax,
                                      CellAxis ay, const Pliste& P) {
  const int nx = R.last(1), ny = R.last(2);
  const double a = m.b[1], s0 = m.b[2], gx = m.b[5], gy = m.b[6];
  orv::MArray<double, 2> G = cell_grid(ax, ay, P.blank);
  const CellShape cell(fixedCellRadius);
  for (int l = ay.first; l <= ay.last; ++l)
    for (int k = ax.first; k <= ax.last; ++k) {
      const int xk = ax.centre_of(k), yl = ay.centre_of(l);
      const double gradX = gx * (xk - P.cx), gradY = gy * (yl - P.cy);
      long n = 0;
      double sum = 0.0;
      cell.for_each_run(xk, yl, nx, ny, [&](int y, int x0, int x1) {
        const float* pr = &R(x0, y);
        const float* pi = &I(x0, y);
        for (int i = 0; i <= x1 - x0; ++i)
          if (pr[i] != P.blank && pi[i] != P.blank) {
            sum += a * pr[i] + s0 + gradX + gradY - pi[i];
            ++n;
          }
      });
      if (n > fixedCellMinCount) G(k, l) = sum / static_cast<double>(n);
    }
  return G;
}

// A = 1/a and S = (plane − Z)/a over 1..nx × 1..ny where Z has a value; A is blank elsewhere and
// S keeps what it holds.
void compose_results(const Image& Z, const GradientModel& m, int nx, int ny, Image& A, Image& S,
                     const Pliste& P) {
  const double a = m.b[1], s0 = m.b[2], gx = m.b[5], gy = m.b[6];
  A = P.blank;
  for (int y = 1; y <= ny; ++y) {
    const double dy = y - P.cy;
    for (int x = 1; x <= nx; ++x) {
      if (Z(x, y) == P.blank) continue;
      A(x, y) = static_cast<float>(1.0 / a);
      S(x, y) = static_cast<float>((s0 + gx * (x - P.cx) + gy * dy - Z(x, y)) / a);
    }
  }
}

// Without a scale nothing can be divided by it: the fit fails, A and S are blank and c is 0.
void leave_blank(Image& A, Image& S, Coefficients& c, const Pliste& P, RunState& state, std::ostream& os) {
  os << " no absorption scale (abs=Ima/Ref is 0): absorption left blank" << std::endl;
  fail_fit(state, "no absorption scale (absorption is 0)");
  A = P.blank;
  S = P.blank;
  for (int i = 1; i <= 6; ++i) c(i) = 0.0;
}

}  // namespace

void sky_new(const Image& R, const Image& /*eR*/, const Image& I, const Image& eI, Image& A, Image& S,
             Coefficients& c, Pliste& P, RunState& state) {
  std::ostream& os = std::cout;
  const int nx = R.last(1), ny = R.last(2);
  const GridLayout g = grid_layout(P.region, nx, ny, P.intervall);
  os << std::endl << "fitting large binned area..." << std::endl;
  os << " sampling points: " << g.columns * g.rows << std::endl;
  Image Z(A.getShape());
  A = 1.0f;
  S = 0.0f;
  Z = 0.0f;
  P.runs = 1;

  for (int pass = 1; pass <= P.runs; ++pass) {
    os << " binning..." << std::endl;
    const SamplingPoints pts = sampling_grid(R, I, nx, ny, P, false);
    if (P.verbose > 3) print_point_means(os, pts);
    const GradientModel plane = fit_plane(pts, inscribed_ellipse(g), P, state, os);
    os << std::endl;
    print_fit_table(os, pass, plane, false, 0.0, P.outname);

    if (plane.b[1] == 0.0) return leave_blank(A, S, c, P, state, os);
    set_gradient_coefficients(c, plane);

    print_cell_layout(os, P.verbose, fixedCellStep, 3 * fixedCellStep, P.cx, P.cy, false);
    const CellAxis ax = cell_axis(P.cx, nx, fixedCellStep), ay = cell_axis(P.cy, ny, fixedCellStep);
    const orv::MArray<double, 2> G = residual_cells(R, I, plane, ax, ay, P);
    if (!fixed_cell_surface(G, ax, ay, I, Z, P, skyNewStyle))
      fail_fit(state, "sky surface could not be built");
    compose_results(Z, plane, nx, ny, A, S, P);
  }
  write_fixed_surface_blocks(Z, I, eI, P, "sky");
}

void sky_new_outputs(const Pliste& P, std::vector<std::string>& names) {
  if (P.verbose > 1)
    for (const char* word : {"sky_binspline_bin-", "sky_binspline_median-", "sky_binspline-"})
      names.push_back(newname(P.outname, word));
}
