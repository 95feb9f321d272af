// Construction of the difference-imaging engine: parameter numbering, footprint and the
// normalised, zero-sum kernel basis.
#include <climits>
#include <cmath>
#include <iostream>

#include "dia/dia.h"
#include "dia/dia_fatal.h"
#include "dia/parameter_layout.h"
#include "numerics/end_process.h"

// Standard output first, so that what the engine printed comes before the message.
void dia_fatal(const std::string& message, int status) {
  std::cout.flush();
  endProcess(message, status);
}

namespace {

// The message of every refusal of the Gaussians' degrees and widths.
constexpr const char* kWrongModel = "wrong d() or sig() in diffima";

// One basis function before it is normalised, written into work: m·exp(−r²/(2σ²)) over the
// footprint quad, m = x^i·y^j, formed through ln|m|; 0 elsewhere.
struct BasisShape {
  double sum = 0.0;      // the sum of its magnitudes
  bool positive = true;  // no negative value
};

BasisShape formBasisShape(const orv::MArray<bool, 2>& quad, int hx, int hy, int i, int j, double sigma,
                          orv::MArray<double, 2>& work) {
  const double twoSigma2 = 2.0 * sigma * sigma;
  work = 0.0;
  BasisShape shape;
  for (int y = -hy; y <= hy; ++y)
    for (int x = -hx; x <= hx; ++x) {
      if (!quad(x, y)) continue;
      const double m = dia_detail::monomial(x, i, y, j);
      const double r2 = static_cast<double>(x * x + y * y);
      if (m > 0) {
        work(x, y) = std::exp(std::log(m) - r2 / twoSigma2);
        shape.sum += work(x, y);
      } else if (m < 0) {
        work(x, y) = -std::exp(std::log(-m) - r2 / twoSigma2);
        shape.sum -= work(x, y);
        shape.positive = false;
      }
    }
  return shape;
}

// The number of Gaussians, once every degree d(n) and width sig(n) is found usable; ends the
// process otherwise.
int checkedGaussianCount(const orv::MArray<int, 1>& d, const orv::MArray<double, 1>& sig) {
  if (d.isEmpty() || sig.isEmpty() || d.first(1) != 1 || sig.first(1) != 1 || d.length(1) != sig.length(1))
    dia_fatal(kWrongModel, 255);
  const int count = d.length(1);
  for (int n = 1; n <= count; ++n)
    if (d(n) < 0 || !(sig(n) > 0.0) || !std::isfinite(sig(n))) dia_fatal(kWrongModel, 255);
  return count;
}

// The parameter layout of the settings, once the half sizes, the kernel order and the Gaussians
// are found usable; ends the process otherwise.
dia_detail::ParameterLayout checkedLayout(const orv::MArray<int, 1>& d, const orv::MArray<double, 1>& sig,
                                          const int* half, int kern_order, int bg_order, int flux_basis) {
  if (half[0] < 0 || half[1] < 0) dia_fatal("wrong half in diffima", 255);
  if (kern_order < 0) dia_fatal("wrong kern_order in diffima", 255);
  checkedGaussianCount(d, sig);
  return dia_detail::ParameterLayout(d, kern_order, bg_order, flux_basis);
}

// quad: the pixels of the kernel box −hx … hx × −hy … hy inside the ellipse inscribed in it.
void markFootprint(orv::MArray<bool, 2>& quad, int hx, int hy) {
  for (int y = -hy; y <= hy; ++y)
    for (int x = -hx; x <= hx; ++x) {
      const double u = x / (hx + 0.5);
      const double v = y / (hy + 0.5);
      quad(x, y) = u * u + v * v < 1.0;
    }
}

// basis, quad_basis and NB over the kernel parameters, cleared, and positiv all true.
void allocateBasis(diffima& e) {
  const orv::Range params(e.nbg + 1, e.mat);
  e.basis.makeReference(orv::MArray<double, 3>(e.range_x, e.range_y, params));
  e.quad_basis.makeReference(orv::MArray<double, 3>(e.range_x, e.range_y, params));
  e.basis = 0.0;
  e.quad_basis = 0.0;
  e.NB.makeReference(orv::MArray<double, 1>(params));
  e.NB = 0.0;
  e.positiv.makeReference(orv::MArray<bool, 1>(params));
  e.positiv = true;
}

// Each basis function divided by the sum of its magnitudes, into basis, NB and positiv for each
// of its parameters; true when the flux basis function has no negative value.
bool formBasisFunctions(diffima& e, const dia_detail::ParameterLayout& layout) {
  const int hx = e.hx, hy = e.hy;
  orv::MArray<double, 2> work(e.range_x, e.range_y);
  bool fluxIsSingle = false;
  for (const dia_detail::BasisFunction& f : layout.functions()) {
    const BasisShape shape = formBasisShape(e.quad, hx, hy, f.i, f.j, e.sig(f.gauss), work);
    if (shape.sum == 0.0 || !std::isfinite(shape.sum)) dia_fatal(kWrongModel, 255);
    if (f.flux) fluxIsSingle = shape.positive;
    for (int p = f.p; p < f.p + static_cast<int>(f.spatial.size()); ++p) {
      e.positiv(p) = shape.positive;
      for (int y = -hy; y <= hy; ++y)
        for (int x = -hx; x <= hx; ++x) e.basis(x, y, p) = work(x, y) / shape.sum;
      e.NB(p) = shape.sum;
    }
  }
  return fluxIsSingle;
}

// The zero-sum rule: positive basis functions give their flux to the flux basis.
void giveFluxToFluxBasis(diffima& e) {
  const int f = e.nbg + e.flux_basis;
  for (int q = e.nbg + 1; q <= e.mat; ++q) {
    if (q == f || !e.positiv(q)) continue;
    for (int y = -e.hy; y <= e.hy; ++y)
      for (int x = -e.hx; x <= e.hx; ++x) e.basis(x, y, q) -= e.basis(x, y, f);
  }
}

// quad_basis: the square of every basis function.
void squareBasis(diffima& e) {
  for (int q = e.nbg + 1; q <= e.mat; ++q)
    for (int y = -e.hy; y <= e.hy; ++y)
      for (int x = -e.hx; x <= e.hx; ++x) e.quad_basis(x, y, q) = e.basis(x, y, q) * e.basis(x, y, q);
}

// basis, quad_basis, NB and positiv of e's settings.
void formBasis(diffima& e, const dia_detail::ParameterLayout& layout) {
  allocateBasis(e);
  const bool fluxIsSingle = formBasisFunctions(e, layout);
  if (e.flux_basis >= 1 && !fluxIsSingle) dia_fatal("wrong flux_basis in diffima", 255);
  if (e.flux_basis >= 1) giveFluxToFluxBasis(e);
  squareBasis(e);
}

}  // namespace

diffima::diffima(orv::MArray<int, 1> d_, orv::MArray<double, 1> sig_, const int* half, int kern_order_,
                 int bg_order_, int flux_basis_, double scale_, std::string refpath_, bool keep_zero_var_)
    : keep_zero_var(keep_zero_var_),
      kern_order(kern_order_),
      bg_order(bg_order_),
      flux_basis(flux_basis_),
      scale(static_cast<float>(scale_)),
      hx(half[0]),
      hy(half[1]),
      range_x(-half[0], half[0]),
      range_y(-half[1], half[1]),
      mm(1, 1),
      vv(1),
      cc(1, 1, 1, 1),
      e2cc(1, 1, 1, 1),
      refpath(refpath_),
      stampxy(1, 1, 1),
      layout__(checkedLayout(d_, sig_, half, kern_order_, bg_order_, flux_basis_)) {
  quad.makeReference(orv::MArray<bool, 2>(range_x, range_y));
  d.makeReference(d_);
  sig.makeReference(sig_);
  ngauss = d.length(1);

  // Parameter numbering: background terms, then per basis function its spatial terms; the
  // basis function whose first parameter is the flux basis gets one parameter only.
  nbg = layout__.backgroundCount();
  mat = layout__.parameterCount();

  markFootprint(quad, hx, hy);
  formBasis(*this, layout__);
}

diffima::~diffima() = default;

void diffima::set_mx_bx(int mx0_, int mx1_, int bx0_, int bx1_) {
  mx0 = mx0_;
  mx1 = mx1_;
  bx0 = bx0_;
  bx1 = bx1_;
}
