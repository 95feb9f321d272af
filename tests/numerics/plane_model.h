// The plane z = a1 + a2·x + a3·y as a model of the Levenberg-Marquardt fitter, for tests and the
// fuzz target that drive the fitter with data of their own.
#ifndef TESTS_NUMERICS_PLANE_MODEL_H
#define TESTS_NUMERICS_PLANE_MODEL_H

#include "numerics/marquardt.h"

struct PlaneModel : marquardt {
  using marquardt::marquardt;
  int funcs(double x, double y, const orv::MArray<double, 1>& a, double& yfit,
            orv::MArray<double, 1>& dyda) override {
    yfit = a(1) + a(2) * x + a(3) * y;
    dyda(1) = 1.0;
    dyda(2) = x;
    dyda(3) = y;
    return 0;
  }
};

#endif
