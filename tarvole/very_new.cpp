// The iterated sampling-grid fit with gradients of absorption and sky, and a smoothed residual
// surface from the binned spline.
#include "tarvole/very_new.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

#include "numerics/linsolve.h"
#include "tarvole/binspline.h"
#include "tarvole/fit_table.h"
#include "tarvole/names.h"
#include "tarvole/normal_equations.h"
#include "tarvole/sample_ellipse.h"
#include "tarvole/sampling_grid.h"

namespace {

// Exchanges unknowns i and j in the normal system (rows, columns and right-hand side).
void exchange_unknowns(NormalSystem& system, int i, int j) {
  orv::MArray<double, 2>& M = system.M;
  orv::MArray<double, 1>& b = system.b;
  for (int k = 1; k <= 6; ++k) std::swap(M(i, k), M(j, k));
  for (int k = 1; k <= 6; ++k) std::swap(M(k, i), M(k, j));
  std::swap(b(i), b(j));
}

// The ellipse about the centre that reaches the farther region edge in x and in y, or without
// rOund one that holds every point; its half-axes are printed at verbose > 1.
SampleEllipse centred_ellipse(const GridLayout& g, const Pliste& P, std::ostream& os) {
  float rx = std::max(std::abs(P.cx - g.x1), std::abs(g.x2 - P.cx));
  float ry = std::max(std::abs(P.cy - g.y1), std::abs(g.y2 - P.cy));
  if (P.verbose > 1) os << " rx = " << rx << std::endl << " ry = " << ry << std::endl;
  if (!P.rOund) rx = ry = 1e10f;
  if (P.verbose > 1) {
    os.precision(9);
    os << "radius from center: " << std::setw(15) << rx << std::setw(15) << ry << std::endl;
  }
  return {static_cast<float>(P.cx), static_cast<float>(P.cy), rx, ry};
}

// mI (1 + b3 dx + b4 dy) = b1 mR + b2 + b5 dx + b6 dy, unweighted, over the points inside the
// ellipse; returns how many there are.
int model_sums(const SamplingPoints& pts, const SampleEllipse& ellipse, const Pliste& P,
               NormalEquations& sums) {
  int selected = 0;
  for (int k = 1; k <= pts.K; ++k) {
    if (!ellipse.contains(pts.x(k), pts.y(k))) continue;
    ++selected;
    const double dx = pts.x(k) - P.cx, dy = pts.y(k) - P.cy, mI = pts.mI(k);
    const double f[6] = {pts.mR(k), 1.0, -dx * mI, -dy * mI, dx, dy};
    sums.add(f, mI);
  }
  return selected;
}

// Solves for the unknowns the first set flag of fitnew, const_sky, const_abs asks for (all six
// without any) and sets the others to 0. An unsolvable system prints " Fehler in Angleichung";
// a singular one also fails the fit, while too few points have already failed it and leave b at 0.
GradientModel solve_model(NormalSystem system, int selected, const Pliste& P, RunState& state,
                          std::ostream& os) {
  orv::MArray<double, 2>& M = system.M;
  orv::MArray<double, 1>& b = system.b;
  const bool enough = enoughPoints(selected, P.const_sky ? 2 : (P.fitnew || P.const_abs) ? 4 : 6, state);
  int status = 0;
  if (!enough) {
    // As unsolvable as a singular system: the same line is printed.
    os << " Fehler in Angleichung" << std::endl;
  } else if (P.fitnew) {
    exchange_unknowns(system, 3, 5);
    exchange_unknowns(system, 4, 6);
    status = solve_normal_system(M, 4, b);
    b(5) = b(3);
    b(6) = b(4);
    b(3) = b(4) = 0.0;
  } else if (P.const_sky) {
    status = solve_normal_system(M, 2, b);
    b(3) = b(4) = b(5) = b(6) = 0.0;
  } else if (P.const_abs) {
    status = solve_normal_system(M, 4, b);
    b(5) = b(6) = 0.0;
  } else {
    status = solve_normal_system(M, 6, b);
  }
  if (status != 0) {
    os << " Fehler in Angleichung" << std::endl;
    fail_fit(state, "singular fit");
  }
  GradientModel model;
  for (int i = 1; i <= 6; ++i) model.b[i] = b(i);
  return model;
}

// √(χ²/K) of the model over the points inside the ellipse, K being every kept point.
double normalised_chi(const SamplingPoints& pts, const SampleEllipse& ellipse, const GradientModel& m,
                      const Pliste& P) {
  const double b1 = m.b[1], b2 = m.b[2], b3 = m.b[3], b4 = m.b[4], b5 = m.b[5], b6 = m.b[6];
  double chi2 = 0.0;
  for (int k = 1; k <= pts.K; ++k) {
    if (!ellipse.contains(pts.x(k), pts.y(k))) continue;
    const double dx = pts.x(k) - P.cx, dy = pts.y(k) - P.cy;
    const double r = (1 + b3 * dx + b4 * dy) * pts.mI(k) - b1 * pts.mR(k) - b2 - b5 * dx - b6 * dy;
    chi2 += r * r;
  }
  return std::sqrt(chi2 / pts.K);
}

// The binned spline surface of the image with its absorption gradient (M2) against the image
// modelled from the reference (M1), into Q. The "abs" call runs for its prints and files; the
// second call's surface is kept.
void residual_surface(const Image& R, const Image& I, const GradientModel& m, Image& Q, Pliste& P,
                      RunState& state) {
  const double b1 = m.b[1], b2 = m.b[2], b3 = m.b[3], b4 = m.b[4], b5 = m.b[5], b6 = m.b[6];
  Image M1(R.getShape()), M2(R.getShape());
  for (int y = 1; y <= R.last(2); ++y) {
    const double dy = y - P.cy;
    for (int x = 1; x <= R.last(1); ++x) {
      const double dx = x - P.cx;
      M1(x, y) = R(x, y) == P.blank ? P.blank : static_cast<float>(R(x, y) * b1 + b2 + b5 * dx + b6 * dy);
      M2(x, y) = I(x, y) == P.blank ? P.blank : static_cast<float>(I(x, y) * (1 + b3 * dx + b4 * dy));
    }
  }
  const bool absBuilt = binspline("abs", M1, M2, Q, P);
  const bool residualBuilt = binspline(P.fitvariable, M1, M2, Q, P);
  if (!absBuilt || !residualBuilt)
    fail_fit(state,
             std::string("binned-spline fit failed: ") + (absBuilt ? P.fitvariable : "abs") + " surface");
}

// A and S over 1..nx × 1..ny where Q has a value: the model's absorption and its sky plus Q,
// both divided by b1; elsewhere they keep what they hold.
void compose_results(const Image& Q, const GradientModel& m, int nx, int ny, Image& A, Image& S,
                     const Pliste& P) {
  const double b1 = m.b[1], b2 = m.b[2], b3 = m.b[3], b4 = m.b[4], b5 = m.b[5], b6 = m.b[6];
  for (int y = 1; y <= ny; ++y) {
    const double dy = y - P.cy;
    for (int x = 1; x <= nx; ++x) {
      if (Q(x, y) == P.blank) continue;
      const double dx = x - P.cx;
      A(x, y) = static_cast<float>((1 + b3 * dx + b4 * dy) / b1);
      S(x, y) = static_cast<float>((b2 + b5 * dx + b6 * dy + Q(x, y)) / b1);
    }
  }
}

// Without a scale nothing can be divided by it: the fit fails, A and S keep 1 and 0, and c is
// absorption 1 with no sky.
void keep_unit_absorption(Coefficients& c, RunState& state, std::ostream& os) {
  os << " no absorption scale (abs=Ima/Ref is 0): absorption 1 and sky 0 are kept" << std::endl;
  fail_fit(state, "no absorption scale (absorption is 0)");
  c(1) = 1.0;
  for (int i = 2; i <= 6; ++i) c(i) = 0.0;
}

}  // namespace

void very_new(const Image& R, const Image& /*eR*/, const Image& I, const Image& /*eI*/, Image& A, Image& S,
              Coefficients& c, Pliste& P, RunState& state) {
  std::ostream& os = std::cout;
  const int nx = I.last(1), ny = I.last(2);
  os << std::endl << "fitting large binned area..." << std::endl;
  const GridLayout g = grid_layout(P.region, nx, ny, P.intervall);
  os << std::endl << " sampling points: nboxes = " << g.columns * g.rows << std::endl;
  Image Q(A.getShape());
  A = 1.0f;
  S = 0.0f;
  P.runs = 1;
  os << "P.runs = " << P.runs << std::endl;

  for (int iteration = 1; iteration <= P.runs; ++iteration) {
    os << std::endl << " binning..." << std::endl;
    const SamplingPoints pts = sampling_grid(R, I, nx, ny, P, false);
    os << "n = " << pts.K << std::endl;
    if (P.verbose > 3 && pts.K != 0) print_point_means(os, pts);

    const SampleEllipse ellipse = centred_ellipse(g, P, os);
    NormalEquations sums(6);
    const int selected = model_sums(pts, ellipse, P, sums);
    const GradientModel model = solve_model(sums.system(), selected, P, state, os);
    const double nchi = normalised_chi(pts, ellipse, model, P);
    os << std::endl
       << " effective binning points = " << selected << " from " << pts.K << std::endl
       << std::endl;
    print_fit_table(os, iteration, model, true, nchi, P.outname);

    if (model.b[1] == 0.0) return keep_unit_absorption(c, state, os);
    set_gradient_coefficients(c, model);
    residual_surface(R, I, model, Q, P, state);
    compose_results(Q, model, nx, ny, A, S, P);
  }
}

void very_new_outputs(const Pliste& P, std::vector<std::string>& names) {
  for (const std::string& word : {std::string("abs"), P.fitvariable}) {
    if (P.verbose > 0) names.push_back(newname(P.outname, word + "_binspline-"));
    if (P.verbose > 2) {
      names.push_back(newname(P.outname, word + "_binspline_bin-"));
      names.push_back(newname(P.outname, word + "_binspline_median-"));
    }
  }
  if (P.verbose > 0) {
    names.push_back("skygrid.fits");
    names.push_back("skygrid.tab");
  }
}
