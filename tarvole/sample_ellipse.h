// The ellipse that limits the sampling-point fits to part of the grid: a point takes part when it
// lies on or inside it, tested in single precision.
#ifndef TARVOLE_SAMPLE_ELLIPSE_H
#define TARVOLE_SAMPLE_ELLIPSE_H

struct SampleEllipse {
  float cx, cy;  // centre
  float rx, ry;  // half-axes
  // ((x − cx)/rx)² + ((y − cy)/ry)² ≤ 1 in float; a NaN (a half-axis of 0 through the centre)
  // leaves the point out.
  bool contains(double x, double y) const {
    const float u = (static_cast<float>(x) - cx) / rx;
    const float v = (static_cast<float>(y) - cy) / ry;
    return u * u + v * v <= 1.0f;
  }
};

#endif
