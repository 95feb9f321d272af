#include "tarvole/star_fits.h"

#include <algorithm>
#include <numeric>

#include "tarvole/dia_engine.h"

util::Region star_box(const Image& R, double x, double y) {
  util::Region box(2);
  const auto clip = [](double v, int lo, int hi) { return std::clamp(static_cast<int>(v), lo, hi); };
  box.setRange(1, clip(x - 50.0, R.first(1), R.last(1)), clip(x + 50.0, R.first(1), R.last(1)));
  box.setRange(2, clip(y - 50.0, R.first(2), R.last(2)), clip(y + 50.0, R.first(2), R.last(2)));
  return box;
}

namespace {

// The kernel fit around one box by the pass's engine, its stamp moved to the box; a box the
// engine refuses gives zeros.
StarKernelFit fit_box(diffima& engine, const Image& I, const Image& eI, util::Region box) {
  set_dia_stamp(engine, box.getStart(1), box.getEnd(1), box.getStart(2), box.getEnd(2));
  if (engine.calc_kern(I, eI, box, 1000, true, 0, 0) != 0) return {};
  return {engine.factor, engine.factor_err, engine.constant, engine.constant_err, true};
}

// Ends the sweep of the products however the fits end.
class Sweep {
 public:
  Sweep(dia_products::ProductBoxes& products, int band_rows, const std::vector<util::Region>& boxes)
      : products_(products) {
    std::vector<dia_products::SweepBox> plan;
    for (const util::Region& b : boxes)
      plan.push_back({b.getStart(1), b.getEnd(1), b.getStart(2), b.getEnd(2)});
    products_.beginSweep(band_rows, std::move(plan));
  }
  ~Sweep() { products_.endSweep(); }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

 private:
  dia_products::ProductBoxes& products_;
};

}  // namespace

std::vector<StarKernelFit> fit_star_boxes(const Image& I, const Image& eI,
                                          const std::vector<util::Region>& boxes, double scale,
                                          const Pliste& P,
                                          const std::shared_ptr<dia_products::ProductBoxes>& products,
                                          int band_rows) {
  // One engine for the pass: its kernel basis is formed once, and its stamp moves from box to box.
  const std::unique_ptr<diffima> engine = make_dia_engine(stars_background_order, scale, P);
  engine->products = products;
  std::vector<StarKernelFit> fits(boxes.size());
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (band_rows <= 0) {
    for (const std::size_t k : order) fits[k] = fit_box(*engine, I, eI, boxes[k]);
    return fits;
  }
  // Down the image: a fit reads no row before its box's first, so the rows before it are done.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return boxes[a].getStart(2) < boxes[b].getStart(2); });
  const Sweep sweep(*products, band_rows, boxes);
  for (const std::size_t k : order) {
    products->sweepPast(boxes[k].getStart(2));
    fits[k] = fit_box(*engine, I, eI, boxes[k]);
  }
  return fits;
}
