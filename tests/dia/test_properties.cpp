// Properties of diffima's calls over their domains and edges (dia.h, "The contract of the public
// calls"): kernel and background orders the pixels cannot hold, cell edges and counts of 0, 1, 3,
// 80 and INT_MAX, images and error images of no data, of zeros and of index bases 0, -2 and 5,
// mask files that cannot be read, and random valid scenes: an image that is the reference
// convolved with the flux basis, times a drawn factor, on a drawn background. A property per call
// family: calc_reference answers 0 with its products or -1 after a message; calc_kern answers -1
// (its results as they were, or factor and constant 0 with errors -1 for a fit that fitted no
// cell) or 0 with the drawn factor and background within a stated tolerance, every cell fitted
// or marked as not fitted.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dia/dia_fixtures.h"

namespace dia_properties {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Standard output and error of the calls go nowhere while a property runs; the messages are
// checked by the tests of each refusal.
class Quiet {
 public:
  Quiet() : out_(std::cout.rdbuf(sink_.rdbuf())), err_(std::cerr.rdbuf(sink_.rdbuf())) {}
  ~Quiet() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
  std::string said() const { return sink_.str(); }

 private:
  std::ostringstream sink_;
  std::streambuf* out_;
  std::streambuf* err_;
};

rc::Gen<double> uniform(double lo, double hi) {
  return rc::gen::map(rc::gen::inRange(0, 1000001), [lo, hi](int k) { return lo + (hi - lo) * (k / 1e6); });
}

// An edge (one draw in five) or a random valid value.
rc::Gen<int> edgeOrInt(std::vector<int> edges, int lo, int hi) {
  return rc::gen::weightedOneOf<int>({{1, rc::gen::elementOf(edges)}, {4, rc::gen::inRange(lo, hi + 1)}});
}

// The image a·(R ⋆ F) + c where the flux basis F (the normalised Gaussian of the engine's first
// kernel parameter) fits inside the image, a·R + c elsewhere, in double: the kernel the fit must
// find, the flux basis times a.
orv::MArray<float, 2> convolvedImage(const diffima& e, const orv::MArray<float, 2>& R, double a, double c) {
  const int nx = R.length(1), ny = R.length(2), p = e.nbg + e.flux_basis;
  orv::MArray<float, 2> I(nx, ny);
  for (int y = 1; y <= ny; ++y)
    for (int x = 1; x <= nx; ++x) {
      double v = R(x, y);
      if (x > e.hx && x <= nx - e.hx && y > e.hy && y <= ny - e.hy) {
        v = 0;
        for (int j = -e.hy; j <= e.hy; ++j)
          for (int i = -e.hx; i <= e.hx; ++i) v += e.basis(i, j, p) * R(x + i, y + j);
      }
      I(x, y) = static_cast<float>(a * v + c);
    }
  return I;
}

// The reference step and the kernel fit over a drawn model, reference, image and cells: the
// reference step makes its products exactly when the fit area holds more usable pixels than 10 per
// parameter, and says why it refuses (a mask file it cannot read with the reader's reason); a fit
// of one cell over an image of usable pixels finds the drawn factor within 1e-3 of it and the
// background within 0.05 + 1e-3 of it, and so does every fit that answers 0; a fit that answers -1
// leaves its results as they were or gives factor and constant 0 with errors -1.
RC_GTEST_PROP(DiaProperties, FitsAreTheDrawnFactorOrNone, ()) {
  static const std::string dir = test_support::programScratchDir("dia_properties");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const Quiet quiet;

  // The model: one Gaussian of degree 1 (three basis functions), background and kernel orders
  // from their edges; orders the pixels cannot hold make more parameters than a fit area holds
  // pixels.
  dia_test::Model m = dia_test::model({1}, {1.0}, 3, 3, 0, 0, 1);
  m.kern_order = *edgeOrInt({50}, 0, 1);
  m.bg_order = *edgeOrInt({200, INT_MIN}, -1, 1);
  if (m.bg_order == INT_MIN) m.bg_order = -1000000;
  std::unique_ptr<diffima> e(dia_test::makeEngine(m, dir + "/"));
  const long long needed = 10LL * e->mat;

  // The reference: a star field, or one of no data; its error image, or one of another base.
  const int nx = *rc::gen::inRange(24, 49), ny = *rc::gen::inRange(24, 49);
  dia_test::StarField field(nx, ny, *rc::gen::inRange(1, 1000), 12, 100.0);
  const int refKind = *rc::gen::weightedOneOf<int>({{8, rc::gen::just(0)}, {1, rc::gen::inRange(1, 4)}});
  if (refKind == 1) field.image = static_cast<float>(kNaN);  // no data
  orv::MArray<float, 2> eref(nx, ny);
  eref = field.error;
  if (refKind == 2) eref.setBase(0, 1);
  const std::string varmask = refKind == 3 ? dir + "/no_such_mask.fits" : "";
  util::Region whole = dia_test::region(0, 0, 0, 0);
  const int made = e->calc_reference(field.image, eref, whole, 0, varmask);
  const long long fitPixels = static_cast<long long>(nx - 2 * e->hx) * (ny - 2 * e->hy);
  RC_ASSERT(made == 0 || made == -1);
  RC_ASSERT((made == 0) == (refKind == 0 && fitPixels > needed));
  if (refKind == 3)
    RC_ASSERT(quiet.said().find("cannot read varmask " + varmask + " in diffima: ") != std::string::npos);
  RC_ASSERT(std::filesystem::exists(dir + "/cc0001.fits") == (made == 0));
  // Without products only a fit refused before the work may be asked for (a fit reads them).
  if (made != 0 && fitPixels > needed) return;

  // The image: the reference convolved with the flux basis times a, on a background c.
  const double a = *uniform(0.5, 2.0), c = m.bg_order >= 0 ? *uniform(0.0, 50.0) : 0.0;
  orv::MArray<float, 2> img = convolvedImage(*e, field.image, a, c), eimg(nx, ny);
  for (int y = 1; y <= ny; ++y)
    for (int x = 1; x <= nx; ++x) eimg(x, y) = static_cast<float>(std::sqrt(std::fabs(img(x, y)) + 1.0));
  // An image of no data, an error image of zeros or of another base, an image of another base.
  const int imgKind = *rc::gen::weightedOneOf<int>({{8, rc::gen::just(0)}, {1, rc::gen::inRange(1, 5)}});
  if (imgKind == 1) img = static_cast<float>(kNaN);
  if (imgKind == 2) eimg = 0.0f;
  if (imgKind == 3) eimg.setBase(*rc::gen::element(0, -2, 5), 1);
  if (imgKind == 4) img.setBase(0, 0), eimg.setBase(0, 0);

  // Cells: one (lef 0 or INT_MAX, or nx = ny = 1), or edges and counts from their edges.
  const int lef = *rc::gen::weightedOneOf<int>(
      {{3, rc::gen::just(0)}, {1, rc::gen::element(1, 3, INT_MAX, -1)}, {1, rc::gen::inRange(8, 40)}});
  const bool circ = *rc::gen::arbitrary<bool>();
  const int cellsX =
      *rc::gen::weightedOneOf<int>({{4, rc::gen::just(0)}, {1, rc::gen::element(1, 2, 80, INT_MAX, -1)}});
  const int cellsY = cellsX == 0 ? 0 : *rc::gen::element(cellsX, 1, 2);
  dia_test::setStamp(*e, e->mx0, e->mx1, e->my0, e->my1);
  e->factor = 123.0, e->factor_err = 456.0, e->constant = 789.0, e->constant_err = 321.0;
  const int status = e->calc_kern(img, eimg, whole, lef, circ, cellsX, cellsY);
  RC_ASSERT(status == 0 || status == -1);

  // One cell of the whole fit area, every pixel usable: the fit must be made, and find a and c.
  const bool oneEdge = lef == 0 || lef == INT_MAX || lef >= 44;  // no fit area is 44 pixels wide
  const bool oneCell = cellsX == 0 || cellsY == 0 ? oneEdge : lef >= 0 && cellsX == 1 && cellsY == 1;
  const bool fits = made == 0 && imgKind == 0 && oneCell && !circ && m.kern_order <= 1;
  if (status == -1) {
    RC_ASSERT(!fits);
    const bool untouched =
        e->factor == 123.0 && e->factor_err == 456.0 && e->constant == 789.0 && e->constant_err == 321.0;
    const bool nothing =
        e->factor == 0.0 && e->factor_err == -1.0 && e->constant == 0.0 && e->constant_err == -1.0;
    RC_ASSERT(untouched || nothing);
    // Data that hold no usable pixel are fitted and fit nothing (no refusal of the arguments).
    if (made == 0 && (imgKind == 1 || imgKind == 2) && oneCell && lef >= 0) RC_ASSERT(nothing);
    return;
  }
  RC_ASSERT(made == 0 && imgKind <= 2);
  RC_ASSERT(std::isfinite(e->factor) && std::isfinite(e->constant));
  RC_ASSERT(std::isfinite(e->factor_err) && e->factor_err >= 0);
  RC_ASSERT(std::isfinite(e->constant_err) && e->constant_err >= 0);
  bool anyFitted = false;
  for (int k = 1; k <= e->cell_factor.length(1); ++k) {
    const bool marked = e->cell_factor_err(k) == -1.0;
    RC_ASSERT(!marked ||
              (e->cell_factor(k) == 0.0 && e->cell_constant(k) == 0.0 && e->cell_constant_err(k) == -1.0));
    if (!marked) {
      RC_ASSERT(std::isfinite(e->cell_factor(k)) && e->cell_factor_err(k) >= 0);
      RC_ASSERT(std::isfinite(e->cell_constant(k)) && e->cell_constant_err(k) >= 0);
    }
    anyFitted = anyFitted || !marked;
  }
  RC_ASSERT(anyFitted);
  if (imgKind == 0) {
    RC_ASSERT(std::fabs(e->factor - a) <= 1e-3 * a);
    if (m.bg_order >= 0) RC_ASSERT(std::fabs(e->constant - c) <= 0.05 + 1e-3 * c);
    if (m.bg_order < 0) RC_ASSERT(e->constant == 0.0 && e->constant_err >= 1.0e10);  // no background term
  }
}

}  // namespace dia_properties
