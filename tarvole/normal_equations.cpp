// The normal equations of the sampling-point fits.
#include "tarvole/normal_equations.h"

// The sums start at zero so that add can accumulate into them. M_ and b_ use index base 1.
NormalEquations::NormalEquations(int n) : n_(n), M_(n, n), b_(n) {
  M_ = 0.0;
  b_ = 0.0;
}

void NormalEquations::add(const double* f, double target, double weight) {
  for (int p = 0; p < n_; ++p) {
    // f is 0-based, so f[p] pairs with M_(p + 1, …). Only q ≥ p is summed here, and system()
    // mirrors it.
    for (int q = p; q < n_; ++q) M_(p + 1, q + 1) += weight * f[p] * f[q];
    b_(p + 1) += weight * f[p] * target;
  }
}

NormalSystem NormalEquations::system() const {
  NormalSystem s{orv::MArray<double, 2>(n_, n_), orv::MArray<double, 1>(n_)};
  for (int p = 1; p <= n_; ++p) {
    for (int q = p; q <= n_; ++q) s.M(p, q) = s.M(q, p) = M_(p, q);
    s.b(p) = b_(p);
  }
  return s;
}
