#include "tarvole/star_fits.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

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

// The most columns that the boxes reaching into one row cover together, what a band through that
// row holds of each product; counted until it passes `enough`. `order` lists the boxes by first
// row: the columns of a row grow only where a box begins.
int widest_row(const std::vector<util::Region>& boxes, const std::vector<std::size_t>& order, int enough) {
  struct Reach {
    int last_row, x0, x1;
  };
  std::vector<Reach> active;
  std::vector<std::pair<int, int>> spans;
  int widest = 0;
  for (const std::size_t k : order) {
    const int row = boxes[k].getStart(2);
    std::erase_if(active, [row](const Reach& r) { return r.last_row < row; });
    active.push_back({boxes[k].getEnd(2), boxes[k].getStart(1), boxes[k].getEnd(1)});
    spans.clear();
    for (const Reach& r : active) spans.emplace_back(r.x0, r.x1);
    std::sort(spans.begin(), spans.end());
    int covered = 0, end = 0;  // columns counted, and the last one counted
    for (const auto& [x0, x1] : spans) {
      if (x1 <= end) continue;
      covered += x1 - std::max(x0 - 1, end);
      end = x1;
    }
    widest = std::max(widest, covered);
    if (widest > enough) break;
  }
  return widest;
}

// Ends the sweep of the products however the fits end.
class Sweep {
 public:
  Sweep(dia::ProductSet& products, int band_rows, std::vector<dia::SweepBox> plan) : products_(products) {
    products_.beginSweep(band_rows, std::move(plan));
  }
  ~Sweep() { products_.endSweep(); }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

 private:
  dia::ProductSet& products_;
};

}  // namespace

std::vector<StarKernelFit> fit_star_boxes(const Image& I, const Image& eI,
                                          const std::vector<util::Region>& boxes, double scale,
                                          const Pliste& P, const std::shared_ptr<dia::ProductSet>& products,
                                          int band_rows, int strip_columns) {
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
  // Strip after strip, each down the image: a fit reads no row before its box's first, so the
  // rows before it are done. A table whose boxes cover no more columns in any row than a strip
  // holds is swept in one: strips would read the rows they share once per strip for nothing.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return boxes[a].getStart(2) < boxes[b].getStart(2); });
  const int box_columns = 101;
  if (strip_columns > 0 &&
      widest_row(boxes, order, strip_columns + box_columns) <= strip_columns + box_columns)
    strip_columns = 0;
  const auto strip = [&](std::size_t k) {
    return strip_columns > 0 ? (boxes[k].getStart(1) - 1) / strip_columns : 0;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (strip(a) != strip(b)) return strip(a) < strip(b);
    return boxes[a].getStart(2) < boxes[b].getStart(2);
  });
  for (auto first = order.begin(); first != order.end();) {
    const auto last =
        std::find_if(first, order.end(), [&](std::size_t k) { return strip(k) != strip(*first); });
    std::vector<dia::SweepBox> plan;
    for (auto k = first; k != last; ++k)
      plan.push_back(
          {boxes[*k].getStart(1), boxes[*k].getEnd(1), boxes[*k].getStart(2), boxes[*k].getEnd(2)});
    const Sweep sweep(*products, band_rows, std::move(plan));
    for (auto k = first; k != last; ++k) {
      products->sweepPast(boxes[*k].getStart(2));
      fits[*k] = fit_box(*engine, I, eI, boxes[*k]);
    }
    first = last;
  }
  return fits;
}
