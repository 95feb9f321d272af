// The order of the parameters that difference imaging fits, in one place: the background terms
// in the order of their files and of parameters 1 … nbg, then the basis functions of the kernel,
// each with its spatial terms, as parameters nbg + 1 … mat. Every walk over the parameters, and
// the list of the reference products, follows this layout.
#ifndef DIA_PARAMETER_LAYOUT_H
#define DIA_PARAMETER_LAYOUT_H

#include <vector>

#include "orv/marray.h"

namespace dia_detail {

// x^i·y^j in double as one running product, x taken i times and then y j times; a power 0 gives
// 1, also at 0. Exact while every partial product stays below 2^53, as the kernel's footprints
// always do; the background terms round as stated below.
inline double monomial(int x, int i, int y, int j) {
  double v = 1.0;
  for (int k = 0; k < i; ++k) v *= x;
  for (int k = 0; k < j; ++k) v *= y;
  return v;
}

// The background term x^i·y^j. Its value has two roundings, which differ once a partial product
// passes 2^53 (high orders far from the origin) and must each stay as they are: the products
// hold one, the kernel fit's centre of a rectangle the other.
struct BackgroundTerm {
  int i, j;

  // The value in the term's product image at pixel (x, y): the running product x^i·y^j in double,
  // stored as float.
  float pixelValue(int x, int y) const { return static_cast<float>(monomial(x, i, y, j)); }
  // The value at the centre (x, y) of a fitting rectangle: x^i and y^j each formed in double,
  // their product stored as float.
  float centreValue(int x, int y) const {
    return static_cast<float>(monomial(x, i, 0, 0) * monomial(0, 0, y, j));
  }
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

}  // namespace dia_detail

#endif
