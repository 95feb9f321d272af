// The normal equations of the sampling-point fits: a linear least-squares fit summed point by
// point.
#ifndef TARVOLE_NORMAL_EQUATIONS_H
#define TARVOLE_NORMAL_EQUATIONS_H

#include "orv/marray.h"

// A normal system M·u = b of n unknowns, index base 1.
struct NormalSystem {
  orv::MArray<double, 2> M;  // n × n
  orv::MArray<double, 1> b;  // n
};

// The fit of target ≈ u_1·f_1 + … + u_n·f_n over points with basis values f and weights w has
// the normal equations M(p, q) = Σ w·f_p·f_q and b(p) = Σ w·f_p·target. Each term is formed as
// (w·f_p)·f_q and (w·f_p)·target in double, and every sum runs over the points in the order they
// are added. Only the upper triangle is summed and the lower one is its mirror: products commute
// exactly, so this is the matrix a sum over every (p, q) gives, and an unweighted point (w = 1)
// adds exactly f_p·f_q.
class NormalEquations {
 public:
  explicit NormalEquations(int n);
  // Adds a point with basis values f[0] … f[n − 1].
  void add(const double* f, double target, double weight = 1.0);
  // The sums so far as a whole system in arrays of its own, for solve_normal_system to solve in
  // place.
  NormalSystem system() const;

 private:
  int n_;
  orv::MArray<double, 2> M_;  // upper triangle
  orv::MArray<double, 1> b_;
};

#endif
