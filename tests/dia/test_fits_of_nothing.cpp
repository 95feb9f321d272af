// Fits that fit nothing (issue 86, case 6), each as a client met it: an image of no data, an error
// image of zeros, a reference of no data, cells too small to hold the fit, kernel and background
// orders the pixels cannot hold, a cell edge of INT_MAX and a mask file that does not exist. Each
// answers -1 after a message, before the work where the arguments alone say so; a fit of several
// cells of which some could not be fitted marks those in its per-cell arrays and table.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/dia/dia_fixtures.h"

namespace dia_fits_of_nothing {

// One Gaussian of degree 1 in a kernel of 7 x 7 pixels, a constant background: 4 parameters, so a
// cell needs more than 40 usable pixels.
dia_test::Model smallModel(int kernOrder = 0, int bgOrder = 0) {
  return dia_test::model({1}, {1.0}, 3, 3, kernOrder, bgOrder, 1);
}

// The products of a 96 x 96 star field under the model, once per test.
struct Products {
  dia_test::StarField field{96, 96, 5, 30};
  std::string dir = test_support::programScratchDir("dia_fits_of_nothing") + "/";
  Products() {
    std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel(), dir));
    util::Region whole = dia_test::region(0, 0, 0, 0);
    testing::internal::CaptureStdout();
    const int made = e->calc_reference(field.image, field.error, whole, 0, "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(made, 0);
  }
};

// A fit of img and eimg with the engine's results set to marks first; returns its answer and what
// it said on standard error.
struct Fit {
  int status;
  std::string said;
};

Fit fit(diffima& e, const orv::MArray<float, 2>& img, const orv::MArray<float, 2>& eimg, int lef, bool circ,
        int nx, int ny) {
  e.factor = 123.0, e.factor_err = 456.0, e.constant = 789.0, e.constant_err = 321.0;
  util::Region whole = dia_test::region(0, 0, 0, 0);
  e.mx0 = e.mx1 = e.my0 = e.my1 = 0;
  dia_test::setStamp(e, 1, 96, 1, 96);
  testing::internal::CaptureStderr();
  const int status = e.calc_kern(img, eimg, whole, lef, circ, nx, ny);
  return {status, testing::internal::GetCapturedStderr()};
}

void expectNothingMeasured(const diffima& e) {
  EXPECT_EQ(e.factor, 0.0);
  EXPECT_EQ(e.factor_err, -1.0);
  EXPECT_EQ(e.constant, 0.0);
  EXPECT_EQ(e.constant_err, -1.0);
  for (int c = 1; c <= e.cell_factor.length(1); ++c) {
    EXPECT_EQ(e.cell_factor(c), 0.0);
    EXPECT_EQ(e.cell_factor_err(c), -1.0);
    EXPECT_EQ(e.cell_constant_err(c), -1.0);
  }
}

void expectUntouched(const diffima& e) {
  EXPECT_EQ(e.factor, 123.0);
  EXPECT_EQ(e.factor_err, 456.0);
}

TEST(DiaFitsOfNothing, DataWithoutAUsablePixelFitNoCell) {
  const Products p;
  std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel(), p.dir));
  orv::MArray<float, 2> nan(96, 96), zeros(96, 96);
  nan = NAN;
  zeros = 0.0f;
  for (const bool noData : {true, false}) {
    SCOPED_TRACE(noData ? "image of no data" : "error image of zeros");
    const Fit r =
        noData ? fit(*e, nan, p.field.error, 0, false, 0, 0) : fit(*e, p.field.image, zeros, 0, false, 0, 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.said,
              "no cell of the fit area 4:93,4:93 could be fitted in diffima: none holds more than 40 usable "
              "pixels (10 per parameter) with a regular solution\n");
    expectNothingMeasured(*e);
    std::ofstream table(p.dir + "table.txt");
    e->write_table(table, "nothing");
    table.close();
    std::ifstream in(p.dir + "table.txt");
    std::stringstream rows;
    rows << in.rdbuf();
    EXPECT_NE(rows.str().find("       -1.00000        0.00000       -1.00000"), std::string::npos)
        << rows.str();
    // No kernel to convolve with.
    orv::MArray<float, 2> out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(e->convolve_kern(orv::Range(1, 96), orv::Range(1, 96), out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no fitted cell to convolve with in diffima\n");
  }
}

TEST(DiaFitsOfNothing, CellsAndOrdersThePixelsCannotHoldAreRefusedBeforeTheWork) {
  const Products p;
  std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel(), p.dir));
  struct Cells {
    int lef;
    bool circ;
    int nx, ny;
    const char* said;
  };
  const Cells cases[] = {
      {1, false, 0, 0, "the cells of the fit area 4:93,4:93 hold 1 pixels each"},
      {3, true, 0, 0, "the cells of the fit area 4:93,4:93 hold 9 pixels each"},
      {0, false, 80, 80, "the cells of the fit area 4:93,4:93 hold 4 pixels each"},
  };
  for (const Cells& c : cases) {
    SCOPED_TRACE(c.said);
    const Fit r = fit(*e, p.field.image, p.field.error, c.lef, c.circ, c.nx, c.ny);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.said, std::string(c.said) +
                          ", no more than the 40 (10 per parameter) that a fit of 4 parameters "
                          "needs, in diffima\n");
    expectUntouched(*e);
  }
  // Orders the pixels cannot hold: refused by the reference step and by the fit, at once.
  for (const auto& [kernOrder, bgOrder] : {std::pair{50, 0}, std::pair{0, 200}}) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<diffima> big(dia_test::makeEngine(smallModel(kernOrder, bgOrder), p.dir + "big_"));
    util::Region whole = dia_test::region(0, 0, 0, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(big->calc_reference(p.field.image, p.field.error, whole, 0, ""), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        said.find("the reference holds 8100 usable pixels in the fit area 4:93,4:93, no more than the "),
        std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(p.dir + "big_image_r.fits"));
    const Fit r = fit(*big, p.field.image, p.field.error, 0, false, 0, 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.said.find("the fit area 4:93,4:93 holds 8100 pixels, no more than the "), std::string::npos)
        << r.said;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
  }
}

TEST(DiaFitsOfNothing, ACellEdgeOfIntMaxIsOneCell) {
  const Products p;
  std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel(), p.dir));
  const orv::MArray<float, 2>& img = p.field.image;
  const Fit one = fit(*e, img, p.field.error, 0, false, 0, 0);
  ASSERT_EQ(one.status, 0) << one.said;
  const double factor = e->factor, constant = e->constant;
  const Fit widest = fit(*e, img, p.field.error, INT_MAX, false, 0, 0);
  ASSERT_EQ(widest.status, 0) << widest.said;
  EXPECT_EQ(e->factor, factor);
  EXPECT_EQ(e->constant, constant);
  EXPECT_EQ(e->cell_factor.length(1), 1);
  const Fit counted = fit(*e, img, p.field.error, 0, false, INT_MAX, INT_MAX);
  EXPECT_EQ(counted.status, -1);  // cells of one pixel
}

// Four cells of which the two on the left see no data: those two are marked (factor and constant
// 0, errors -1) in the per-cell arrays and the table, and the fit takes the two others.
TEST(DiaFitsOfNothing, CellsThatCouldNotBeFittedAreMarked) {
  const Products p;
  std::unique_ptr<diffima> e(dia_test::makeEngine(smallModel(), p.dir));
  orv::MArray<float, 2> img(96, 96);
  img = p.field.image;
  for (int y = 1; y <= 96; ++y)
    for (int x = 1; x <= 48; ++x) img(x, y) = NAN;
  const Fit r = fit(*e, img, p.field.error, 0, false, 2, 2);
  ASSERT_EQ(r.status, 0) << r.said;
  ASSERT_EQ(e->cell_factor.length(1), 4);
  for (int c = 1; c <= 2; ++c) {
    EXPECT_EQ(e->cell_factor(c), 0.0) << c;
    EXPECT_EQ(e->cell_factor_err(c), -1.0) << c;
    EXPECT_EQ(e->cell_constant(c), 0.0) << c;
    EXPECT_EQ(e->cell_constant_err(c), -1.0) << c;
  }
  for (int c = 3; c <= 4; ++c) {
    EXPECT_NEAR(e->cell_factor(c), 1.0, 0.1) << c;  // the reference itself: a kernel the basis holds roughly
    EXPECT_GE(e->cell_factor_err(c), 0.0) << c;
  }
  EXPECT_GE(e->factor_err, 0.0);
  EXPECT_NEAR(e->factor, 1.0, 0.1);
}

}  // namespace dia_fits_of_nothing
