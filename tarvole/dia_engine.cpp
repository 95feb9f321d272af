// The kernel set-up shared by the difference-imaging methods.
#include "tarvole/dia_engine.h"

#include <algorithm>

namespace {

// The kernel of every engine tarvole makes, for its engines and the names of their products alike:
// the spatial degrees of its Gaussians, widest first, their sigmas, the footprint's half-size in
// x and y, the spatial order and the flux basis.
struct KernelSettings {
  int degrees[4];
  double sigmas[4];
  int half;
  int order;
  int flux_basis;

  orv::MArray<int, 1> degreeArray() const {
    orv::MArray<int, 1> a(4);
    for (int n = 1; n <= 4; ++n) a(n) = degrees[n - 1];
    return a;
  }
  orv::MArray<double, 1> sigmaArray() const {
    orv::MArray<double, 1> a(4);
    for (int n = 1; n <= 4; ++n) a(n) = sigmas[n - 1];
    return a;
  }
};
constexpr KernelSettings dia_kernel{{6, 4, 2, 0}, {1.0, 3.0, 9.0, 0.1}, 17, 0, 1};

}  // namespace

std::unique_ptr<diffima> make_dia_engine(int bg_order, double scale, const Pliste& P) {
  const int half[2] = {dia_kernel.half, dia_kernel.half};
  auto engine =
      std::make_unique<diffima>(dia_kernel.degreeArray(), dia_kernel.sigmaArray(), half, dia_kernel.order,
                                bg_order, dia_kernel.flux_basis, scale, P.refdir, false);
  engine->verbose = 0;
  return engine;
}

dia::ParameterLayout dia_engine_layout(int bg_order) {
  return dia::ParameterLayout(dia_kernel.degreeArray(), dia_kernel.order, bg_order, dia_kernel.flux_basis);
}

dia::EngineFigures dia_engine_figures(int bg_order) {
  const int half[2] = {dia_kernel.half, dia_kernel.half};
  return dia::engineFigures(dia_kernel.degreeArray(), half, dia_kernel.order, bg_order,
                            dia_kernel.flux_basis);
}

util::Region field_dia_region(const Pliste& P, int x0, int x1, int y0, int y1) {
  util::Region region(2);
  region.setRange(1, std::clamp(P.region.getStart(1), x0, x1), std::clamp(P.region.getEnd(1), x0, x1));
  region.setRange(2, std::clamp(P.region.getStart(2), y0, y1), std::clamp(P.region.getEnd(2), y0, y1));
  return region;
}

dia::FitArea dia_engine_fit_area(const util::Region& region, int x0, int x1, int y0, int y1) {
  return dia::fitArea(region, dia_kernel.half, dia_kernel.half, x0, x1, y0, y1);
}

int field_background_order(const Pliste& P) { return std::max(P.ordsky, -1); }

void set_dia_stamp(diffima& engine, int x1, int x2, int y1, int y2) {
  engine.set_mx_bx(0, 0, 0, 0);
  engine.my0 = engine.my1 = engine.by0 = engine.by1 = 0;
  engine.numberofstamps = 1;
  orv::MArray<int, 3> stamps(orv::Range(1, 2), orv::Range(0, 1), orv::Range(1, 1));
  stamps(1, 0, 1) = x1;
  stamps(2, 0, 1) = y1;
  stamps(1, 1, 1) = x2;
  stamps(2, 1, 1) = y2;
  engine.stampxy.makeReference(stamps);
}
