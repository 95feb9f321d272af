// Tests the reference steps of the difference-imaging methods: what each is given and says, and
// the names of the products they write and read: the field's background terms follow --ordsky,
// the stars' one constant term does not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tarvole/dia_engine.h"
#include "tarvole/dia_reference_step.h"
#include "tarvole/method_choice.h"

namespace {

// The names, counted by plain loops: the background terms x^i·y^j with i + j <= order (i outer),
// then the 28 + 15 + 6 + 1 = 50 kernel parameters of degrees 6, 4, 2 and 0 at spatial order 0.
std::vector<std::string> expected(const std::string& dir, int order, bool reference) {
  std::vector<std::string> names;
  if (reference)
    for (const char* name :
         {"image_r.fits", "e2.image_r.fits", "rmask_calc.fits", "rmask_conv.fits", "e.rmask_conv.fits"})
      names.push_back(dir + name);
  else
    names = {dir + "rmask_calc.fits", dir + "e2.image_r.fits"};
  char name[32];
  for (int i = 0; i <= order; ++i)
    for (int j = 0; i + j <= order; ++j) {
      std::snprintf(name, sizeof name, "bb%02d%02d.fits", i, j);
      names.push_back(dir + name);
    }
  for (int q = 1; q <= 50; ++q) {
    std::snprintf(name, sizeof name, "cc%04d.fits", q);
    names.push_back(dir + name);
    if (reference) names.push_back(dir + "e2." + name);
  }
  return names;
}

TEST(DiaProducts, BackgroundTermsFollowTheOrderOfTheStep) {
  for (const int ordsky : {-1, 0, 1, 3}) {
    SCOPED_TRACE("--ordsky " + std::to_string(ordsky));
    Pliste P;
    P.refdir = "dir/";
    P.ordsky = ordsky;
    EXPECT_EQ(field_background_order(P), ordsky);
    const std::vector<MethodRow>& rows = method_table();
    EXPECT_EQ(dia_reference_products(*reference_step(rows[1], P), P), expected("dir/", ordsky, true));
    EXPECT_EQ(dia_fit_products(*reference_step(rows[1], P), P), expected("dir/", ordsky, false));
    EXPECT_EQ(dia_reference_products(*reference_step(rows[0], P), P), expected("dir/", 0, true));
    EXPECT_EQ(dia_fit_products(*reference_step(rows[0], P), P), expected("dir/", 0, false));
    // --ref runs the field's step for the row-wise sky too, whose fits read no products; the other
    // methods have no reference step.
    EXPECT_EQ(dia_reference_products(*reference_step(rows[2], P), P), expected("dir/", ordsky, true));
    EXPECT_FALSE(products_read(rows[2], P));
    for (std::size_t other = 3; other < rows.size(); ++other) EXPECT_FALSE(reference_step(rows[other], P));
  }
}

// The stars' step takes the whole reference, no cut and no mask file; the field's step the region
// of -r, a cut of one pixel and --varmask. Each is announced as the method it serves.
TEST(DiaProducts, ReferenceStepsTakeTheirInputs) {
  struct Case {
    int row;
    bool fielddiffima;
    const char* name;
    const char* method;
    int bg_order;
    int x1, x2, y1, y2, cut;
    const char* varmask;
    const char* area_text;
    const char* announcement;
    bool reads_star_table;
  };
  const util::Region whole(2);
  const Case cases[] = {
      {1, false, "stars", "difference imaging of stars", 0, whole.getStart(1), whole.getEnd(1),
       whole.getStart(2), whole.getEnd(2), 0, "", "whole reference", "", true},
      {1, true, "stars", "difference imaging of stars", 0, whole.getStart(1), whole.getEnd(1),
       whole.getStart(2), whole.getEnd(2), 0, "", "whole reference",
       " note: the field reference step is left out, the stars' step runs", true},
      {2, true, "field", "difference imaging in the field", 2, 101, 900, 111, 950, 1, "mask.fits",
       "-r 101:900,111:950", " tarvole with difference imaging in field", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + (c.fielddiffima ? " with --fielddiffima" : ""));
    Pliste P;
    P.ordsky = 2;
    P.fielddiffima = c.fielddiffima;
    P.varmask = "mask.fits";
    P.region.setRange(1, 101, 900);
    P.region.setRange(2, 111, 950);
    const auto step = reference_step(method_table()[c.row - 1], P);
    ASSERT_TRUE(step);
    EXPECT_STREQ(step->name, c.name);
    EXPECT_STREQ(step->method, c.method);
    EXPECT_EQ(std::string(step->purpose).rfind(std::string(c.method) + " (", 0), 0u);
    EXPECT_EQ(step->bg_order, c.bg_order);
    EXPECT_EQ(step->area.getStart(1), c.x1);
    EXPECT_EQ(step->area.getEnd(1), c.x2);
    EXPECT_EQ(step->area.getStart(2), c.y1);
    EXPECT_EQ(step->area.getEnd(2), c.y2);
    EXPECT_EQ(step->cut_radius, c.cut);
    EXPECT_EQ(step->varmask, c.varmask);
    EXPECT_EQ(step->area_text, c.area_text);
    EXPECT_EQ(step->announcement, c.announcement);
    EXPECT_EQ(step->reads_star_table, c.reads_star_table);
  }
}

}  // namespace

namespace {

// The engines' figures without an engine are those of the engines make_dia_engine builds, and the
// field's fit area is placed on the region of -r clipped to the image, each bound on its own (one
// below the image is its first index, one beyond it its last), by the engine's rule: the kernel's
// half size inside the image.
TEST(DiaEngineSetUp, FiguresAndTheFieldsFitAreaWithoutAnEngine) {
  Pliste P;
  for (const int order : {-1, 0, 2}) {
    const auto engine = make_dia_engine(order, 0.0, P);
    EXPECT_EQ(dia_engine_figures(order),
              (dia::EngineFigures{engine->hx, engine->hy, engine->nbg, engine->mat}))
        << order;
  }
  struct Case {
    int x1, x2, y1, y2;      // -r
    int fx1, fx2, fy1, fy2;  // the region fitted on a 300 x 200 image
    dia::FitArea fit;        // its fit area with the half size 17
  };
  const Case cases[] = {
      {270, 1870, 280, 1880, 270, 300, 200, 200, {270, 283, 200, 183, 253, 300, 183, 200}},
      {1, 300, 1, 200, 1, 300, 1, 200, {18, 283, 18, 183, 1, 300, 1, 200}},
      {0, 0, -40, 50, 1, 1, 1, 50, {18, 1, 18, 50, 1, 18, 1, 67}},
      {20, 120, 30, 150, 20, 120, 30, 150, {20, 120, 30, 150, 3, 137, 13, 167}},
  };
  for (const Case& c : cases) {
    P.region.setRange(1, c.x1, c.x2);
    P.region.setRange(2, c.y1, c.y2);
    const util::Region region = field_dia_region(P, 1, 300, 1, 200);
    EXPECT_EQ(region.getStart(1), c.fx1);
    EXPECT_EQ(region.getEnd(1), c.fx2);
    EXPECT_EQ(region.getStart(2), c.fy1);
    EXPECT_EQ(region.getEnd(2), c.fy2);
    EXPECT_EQ(dia_engine_fit_area(region, 1, 300, 1, 200), c.fit) << c.x1 << ":" << c.x2;
  }
}

}  // namespace
