// The order of the parameters that difference imaging fits, in one place: the background terms
// in the order of their files and of parameters 1 … nbg, then the basis functions of the kernel,
// each with its spatial terms, as parameters nbg + 1 … mat. Every walk over the parameters, and
// the list of the reference products, follows this layout.
#ifndef DIA_PARAMETER_LAYOUT_H
#define DIA_PARAMETER_LAYOUT_H

#include <vector>

#include "orv/marray.h"

namespace dia_layout {

// The background term x^i·y^j.
struct BackgroundTerm {
  int i, j;
};

// The spatial term x^k·y^l by which a kernel parameter multiplies its basis function.
struct SpatialTerm {
  int k, l;
};

// A basis function: its first parameter p, its Gaussian (from 1) and its exponents i of x and
// j of y; its parameters p, p + 1, … carry the spatial terms in their order. The flux basis
// has the constant term only.
struct BasisFunction {
  int p, gauss, i, j;
  bool flux;
  std::vector<SpatialTerm> spatial;
};

// The background terms of a polynomial of the order, i outer (none for an order below 0).
std::vector<BackgroundTerm> backgroundTerms(int order);
// The spatial terms of a polynomial of the order, k outer.
std::vector<SpatialTerm> spatialTerms(int order);

class ParameterLayout {
 public:
  // degrees(n) is the polynomial degree of Gaussian n (from 1); the basis functions of Gaussian
  // n are x^i·y^j (i + j ≤ degrees(n), i outer) times it, each with the spatial terms of
  // kernOrder, but for the one whose first parameter is nbg + fluxBasis (fluxBasis ≥ 1).
  ParameterLayout(const orv::MArray<int, 1>& degrees, int kernOrder, int bgOrder, int fluxBasis);

  const std::vector<BackgroundTerm>& background() const { return background_; }
  const std::vector<BasisFunction>& functions() const { return functions_; }
  // nbg: the background parameters.
  int backgroundCount() const { return static_cast<int>(background_.size()); }
  // The kernel parameters, nbg + 1 … mat.
  int kernelCount() const { return parameterCount_ - backgroundCount(); }
  // mat: every parameter.
  int parameterCount() const { return parameterCount_; }

 private:
  std::vector<BackgroundTerm> background_;
  std::vector<BasisFunction> functions_;
  int parameterCount_ = 0;
};

// A kernel parameter: the Gaussian (from 1) and the exponents dnx of x and dny of y of its basis
// function, and the exponents delx of x and dely of y of its spatial term.
struct KernelTerm {
  int gauss, dnx, dny, delx, dely;
};

// The kernel parameters in their order: element p − nbg − 1 describes parameter p.
std::vector<KernelTerm> kernelTerms(const ParameterLayout& layout);

}  // namespace dia_layout

#endif
