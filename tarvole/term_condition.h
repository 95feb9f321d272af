// How well a least-squares fit can tell polynomial terms x^i·y^j (i + j <= order) apart over the
// points where it evaluates them: the condition of the terms after each is scaled to unit length,
// the ratio of the largest to the smallest singular value of the matrix whose columns are the
// terms' values at the points. A solve loses about that factor of relative precision in the
// terms' coefficients, and a solve through normal equations, as the fits here do, its square.
#ifndef TARVOLE_TERM_CONDITION_H
#define TARVOLE_TERM_CONDITION_H

#include <vector>

// Over every pixel (x, y) of the rectangle x0..x1 × y0..y1, the terms in pixel coordinates; the
// condition of one term (order 0) is 1. Computed in extended precision: a condition above about
// 1e18 comes out only as a number that large.
double rectangle_term_condition(int order, int x0, int x1, int y0, int y1);

// Over the points (x[k] - cx, y[k] - cy); infinite when the points cannot tell the terms apart at
// all (fewer points than terms, or points on too few lines).
double point_term_condition(int order, const std::vector<double>& x, const std::vector<double>& y, double cx,
                            double cy);

// The largest condition of the background terms of difference imaging in the field over the
// pixels of its kernel fit, each term scaled to unit size (rectangle_term_condition), that the
// fit holds: the terms are stored as single-precision images and the kernel fit solves its normal
// equations, which square the condition, in double precision.
inline constexpr double highest_background_condition = 1.0e9;

// The largest condition of the terms of a surface through the stars of difference imaging of stars
// at the stars' positions, each term scaled to unit size (point_term_condition), that the surface
// holds: it is summed in single precision, whose rounding (6e-8) the condition multiplies, and
// 1e4 keeps that below 0.1 %.
inline constexpr double highest_surface_condition = 1.0e4;

#endif
