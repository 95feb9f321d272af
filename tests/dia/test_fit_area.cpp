// Tests the fit-area rule of dia/fit_area.h against areas written out by hand and against the areas
// an engine places when it runs: its reference step (calc_reference) and its kernel fit
// (calc_kern, which keeps the bounds an area leaves at 0 from its last call), on a table of
// image sizes, half sizes and regions with their edges; and, as a property over every int, that
// the answer is the documented refusal, an empty area, or an area inside the image with the
// margins of the rule, equal to the engine's wherever an engine can be built for it.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dia/fit_area.h"
#include "tests/dia/dia_fixtures.h"

namespace dia_fit_area_test {

using dia_test::region;

// A model of one Gaussian of degree 0 (one kernel parameter), cheap to build at any half size.
dia_test::Model onePixelModel(int hx, int hy) { return dia_test::model({0}, {1.5}, hx, hy, 0, -1, 1); }

dia::FitArea engineAreas(const diffima& e) {
  return {e.mx0, e.mx1, e.my0, e.my1, e.bx0, e.bx1, e.by0, e.by1};
}

std::string describe(const dia::FitArea& a) {
  std::ostringstream s;
  s << "fit " << a.mx0 << ":" << a.mx1 << "," << a.my0 << ":" << a.my1 << " basis " << a.bx0 << ":" << a.bx1
    << "," << a.by0 << ":" << a.by1;
  return s.str();
}

// The reference step of a new engine over region on a star field nx × ny: the areas it placed,
// and whether it refused the area as empty.
struct StepAreas {
  dia::FitArea areas;
  bool wrongArea;
};
StepAreas referenceStepAreas(int nx, int ny, int hx, int hy, const util::Region& area) {
  const std::string dir = test_support::programScratchDir("fit_area");
  dia_test::StarField field(nx, ny, 5, 3);
  std::unique_ptr<diffima> e(dia_test::makeEngine(onePixelModel(hx, hy), dir));
  util::Region r(area);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  e->calc_reference(field.image, field.error, r, 0, "");
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // An empty area is refused by this line alone; an area smaller than the footprint by a longer one.
  return {engineAreas(*e), err.find("wrong area in diffima\n") != std::string::npos};
}

TEST(DiaFitArea, AreasAreTheEnginesOnATableOfSizesAndRegions) {
  struct Case {
    int nx, ny, hx, hy;
    util::Region region;
    dia::FitArea expected;  // written out by hand from the rule
  };
  const Case cases[] = {
      // The whole image: the fit area keeps the half sizes inside it, the basis area is the image.
      {200, 200, 17, 17, region(0, 0, 0, 0), {18, 183, 18, 183, 1, 200, 1, 200}},
      // A star's box near the left edge: its start moves in, the rest is kept with margins.
      {200, 200, 17, 17, region(8, 108, 50, 150), {18, 108, 50, 150, 1, 125, 33, 167}},
      // Bounds beyond the image on every side are held to the margins.
      {60, 50, 5, 4, region(-7, 900, INT_MIN, INT_MAX), {6, 55, 5, 46, 1, 60, 1, 50}},
      // A start of 0 is the image's edge, an end of 0 too, each bound on its own.
      {60, 50, 5, 4, region(30, 0, 0, 20), {30, 55, 5, 20, 25, 60, 1, 24}},
      // A bound exactly at the margin stays, one inside it moves.
      {60, 50, 5, 4, region(6, 55, 4, 47), {6, 55, 5, 46, 1, 60, 1, 50}},
      // Half sizes of 0: the fit area is the region, the basis area too.
      {40, 30, 0, 0, region(0, 0, 3, 9), {1, 40, 3, 9, 1, 40, 3, 9}},
      // An image one pixel wider than the footprint is the smallest with a fit area.
      {12, 10, 5, 4, region(0, 0, 0, 0), {6, 7, 5, 6, 1, 12, 1, 10}},
      // Empty areas, with the bounds the rule forms: no wider than the footprint, beyond the
      // image, backwards.
      {11, 40, 5, 4, region(0, 0, 0, 0), {6, 6, 5, 36, 1, 11, 1, 40}},
      {60, 50, 5, 4, region(100, 120, 0, 0), {100, 55, 5, 46, 95, 60, 1, 50}},
      {60, 50, 5, 4, region(40, 20, 10, 30), {40, 20, 10, 30, 35, 25, 6, 34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + ", half " + std::to_string(c.hx) +
                 ", " + std::to_string(c.hy) + ", " + describe(c.expected));
    const dia::FitArea a = dia::fitArea(c.region, c.hx, c.hy, 1, c.nx, 1, c.ny);
    EXPECT_EQ(a, c.expected) << describe(a);
    const StepAreas step = referenceStepAreas(c.nx, c.ny, c.hx, c.hy, c.region);
    EXPECT_EQ(step.areas, a) << describe(step.areas);
    EXPECT_EQ(step.wrongArea, a.isEmpty());
  }
}

// The kernel fit keeps, for every bound an area leaves at 0, the bound of the engine's last call:
// a second fit over a region of some zeros is placed by them where the first one was.
TEST(DiaFitArea, TheKernelFitKeepsTheBoundsOfItsLastCall) {
  const std::string dir = test_support::programScratchDir("fit_area_kept");
  dia_test::StarField field(60, 50, 5, 3);
  std::unique_ptr<diffima> step(dia_test::makeEngine(onePixelModel(3, 2), dir));
  util::Region whole = region(0, 0, 0, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(step->calc_reference(field.image, field.error, whole, 0, ""), 0);
  std::unique_ptr<diffima> fit(dia_test::makeEngine(onePixelModel(3, 2), dir));
  dia_test::setStamp(*fit, 1, 60, 1, 50);
  util::Region first = region(10, 40, 0, 30), second = region(0, 30, 0, 0);
  const dia::FitArea placedFirst = dia::fitArea(first, 3, 2, 1, 60, 1, 50);
  fit->calc_kern(field.image, field.error, first, 0, false, 0, 0);
  EXPECT_EQ(engineAreas(*fit), placedFirst);
  const dia::FitArea placedSecond = dia::fitArea(second, 3, 2, 1, 60, 1, 50, engineAreas(*fit));
  fit->calc_kern(field.image, field.error, second, 0, false, 0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(engineAreas(*fit), placedSecond);
  EXPECT_EQ(placedSecond, (dia::FitArea{10, 30, 3, 30, 7, 33, 1, 32}));
}

TEST(DiaFitArea, NegativeHalfSizesAreRefused) {
  const util::Region whole = region(0, 0, 0, 0);
  EXPECT_THROW(dia::fitArea(whole, -1, 0, 1, 10, 1, 10), std::invalid_argument);
  EXPECT_THROW(dia::fitArea(whole, 0, INT_MIN, 1, 10, 1, 10), std::invalid_argument);
  EXPECT_ANY_THROW(dia::fitArea(util::Region(1), 1, 1, 1, 10, 1, 10));
}

// One drawn call: an image anywhere in int (index bases 1, 0, −2, 5 and the ends of int), half
// sizes with their edges, region bounds and kept bounds of every kind.
struct Draw {
  int X0, X1, Y0, Y1, hx, hy;
  int bounds[4];  // region x start, x end, y start, y end
  dia::FitArea kept;
};

rc::Gen<int> edgeOr(std::vector<int> edges, int lo, int hi) {
  return rc::gen::weightedOneOf<int>({{1, rc::gen::elementOf(edges)}, {3, rc::gen::inRange(lo, hi + 1)}});
}

int endOf(int first, int length) {
  return static_cast<int>(
      std::clamp<long long>(static_cast<long long>(first) + length - 1, INT_MIN, INT_MAX));
}

Draw drawCall() {
  Draw d{};
  d.X0 = *edgeOr({1, 0, -2, 5, INT_MIN, INT_MAX - 3, INT_MAX}, -100, 100);
  d.Y0 = *edgeOr({1, 0, -2, 5, INT_MIN, INT_MAX}, -100, 100);
  d.X1 = endOf(d.X0, *edgeOr({0, 1, 2, INT_MAX}, 1, 300));
  d.Y1 = endOf(d.Y0, *edgeOr({0, 1, 2, INT_MAX}, 1, 300));
  d.hx = *edgeOr({0, 1, 17, INT_MAX, -1, INT_MIN}, 0, 40);
  d.hy = *edgeOr({0, 1, 17, INT_MAX, -1, INT_MIN}, 0, 40);
  for (int& b : d.bounds) b = *edgeOr({0, 1, -1, INT_MAX, INT_MIN}, -50, 350);
  if (*rc::gen::inRange(0, 4) == 0) {
    const int k = *edgeOr({0, INT_MAX, INT_MIN}, -50, 350);
    d.kept = dia::FitArea{k, k, k, k, 0, 0, 0, 0};
  }
  return d;
}

// The bound of one end of an axis as the rule states it, in 64 bits: the region's (or the kept
// one for 0) kept `h` inside [first, last], the image's edge where neither gives one.
long long expectedStart(int start, int kept, long long h, long long first) {
  const int s = start != 0 ? start : kept;
  return s == 0 ? first + h : std::max<long long>(s, first + h);
}
long long expectedEnd(int end, int kept, long long h, long long last) {
  const int e = end != 0 ? end : kept;
  return e == 0 ? last - h : std::min<long long>(e, last - h);
}

// Every answer: a refusal for a negative half size; else the fit area's bounds are those of the rule
// (held to int where they would leave it, which only an empty area has) and a fit area that is not
// empty lies with its basis area inside the image, the basis area the fit area widened by the half
// sizes.
RC_GTEST_PROP(DiaFitAreaProperties, AnAreaInsideTheImageOrEmptyOrRefused, ()) {
  const Draw d = drawCall();
  const util::Region r = region(d.bounds[0], d.bounds[1], d.bounds[2], d.bounds[3]);
  if (d.hx < 0 || d.hy < 0) {
    RC_ASSERT_THROWS_AS(dia::fitArea(r, d.hx, d.hy, d.X0, d.X1, d.Y0, d.Y1, d.kept), std::invalid_argument);
    return;
  }
  const dia::FitArea a = dia::fitArea(r, d.hx, d.hy, d.X0, d.X1, d.Y0, d.Y1, d.kept);
  const auto held = [](long long v) { return std::clamp<long long>(v, INT_MIN, INT_MAX); };
  RC_ASSERT(a.mx0 == held(expectedStart(d.bounds[0], d.kept.mx0, d.hx, d.X0)));
  RC_ASSERT(a.mx1 == held(expectedEnd(d.bounds[1], d.kept.mx1, d.hx, d.X1)));
  RC_ASSERT(a.my0 == held(expectedStart(d.bounds[2], d.kept.my0, d.hy, d.Y0)));
  RC_ASSERT(a.my1 == held(expectedEnd(d.bounds[3], d.kept.my1, d.hy, d.Y1)));
  if (a.isEmpty()) return;
  RC_ASSERT(d.X0 <= a.bx0 && a.bx1 <= d.X1 && d.Y0 <= a.by0 && a.by1 <= d.Y1);
  RC_ASSERT(static_cast<long long>(a.bx0) + d.hx == a.mx0 && static_cast<long long>(a.mx1) + d.hx == a.bx1);
  RC_ASSERT(static_cast<long long>(a.by0) + d.hy == a.my0 && static_cast<long long>(a.my1) + d.hy == a.by1);
}

// On images an engine can be built for (indexed from 1, small half sizes), the answer is the area
// the engine's reference step places, and the engine refuses exactly the empty ones.
RC_GTEST_PROP(DiaFitAreaProperties, TheAreaIsTheEnginesOwn, ()) {
  const int nx = *rc::gen::inRange(1, 41), ny = *rc::gen::inRange(1, 41);
  const int hx = *rc::gen::inRange(0, 4), hy = *rc::gen::inRange(0, 4);
  int b[4];
  for (int& v : b) v = *edgeOr({0, 1, -1, INT_MAX, INT_MIN}, -5, 45);
  const util::Region r = region(b[0], b[1], b[2], b[3]);
  const dia::FitArea a = dia::fitArea(r, hx, hy, 1, nx, 1, ny);
  const StepAreas step = referenceStepAreas(nx, ny, hx, hy, r);
  RC_ASSERT(step.areas == a);
  RC_ASSERT(step.wrongArea == a.isEmpty());
}

}  // namespace dia_fit_area_test
