/*
 * Builds the parameter order: the background terms first, then each basis function of each
 * Gaussian in turn, with one parameter per spatial term; kernelTerms flattens the kernel part into
 * one entry per parameter.
 */
#include "dia/parameter_layout.h"

namespace dia_detail {

// With i outer, order 1 gives (0,0), (0,1), (1,0): (order + 1)(order + 2)/2 terms in all.
std::vector<BackgroundTerm> backgroundTerms(int order) {
  std::vector<BackgroundTerm> terms;
  for (int i = 0; i <= order; ++i)
    for (int j = 0; j <= order - i; ++j) terms.push_back({i, j});
  return terms;
}

std::vector<SpatialTerm> spatialTerms(int order) {
  std::vector<SpatialTerm> terms;
  for (int k = 0; k <= order; ++k)
    for (int l = 0; l <= order - k; ++l) terms.push_back({k, l});
  return terms;
}

ParameterLayout::ParameterLayout(const orv::MArray<int, 1>& degrees, int kernOrder, int bgOrder,
                                 int fluxBasis)
    : background_(backgroundTerms(bgOrder)) {
  const int nbg = backgroundCount();
  int p = nbg + 1;
  for (int n = degrees.first(1); n <= degrees.last(1); ++n)
    for (int i = 0; i <= degrees(n); ++i)
      for (int j = 0; j <= degrees(n) - i; ++j) {
        // The flux basis is matched on the offset of its first parameter, so fluxBasis counts
        // parameters, not functions; that function gets spatialTerms(0), the constant term alone.
        const bool flux = p - nbg == fluxBasis;  // p - nbg >= 1: no sum that could overflow
        functions_.push_back({p, n, i, j, flux, spatialTerms(flux ? 0 : kernOrder)});
        p += static_cast<int>(functions_.back().spatial.size());
      }
  parameterCount_ = p - 1;
}

std::vector<KernelTerm> kernelTerms(const ParameterLayout& layout) {
  std::vector<KernelTerm> terms;
  for (const BasisFunction& f : layout.functions())
    for (const SpatialTerm& t : f.spatial) terms.push_back({f.gauss, f.i, f.j, t.k, t.l});
  return terms;
}

}  // namespace dia_detail
