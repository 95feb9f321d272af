// Difference imaging in the field over every background order it admits, on noisy fields: each
// admitted order gives the absorption of an independent least-squares solve of the same products
// (numpy, unit-scaled columns, no normal equations) to 0.2 %, and the first order above them is
// refused before anything is written, with the message that names the highest that holds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/python_reference.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/tarvole/tarvole_fixtures.h"

namespace {

using test_support::ScratchDir;

const std::string reference_script = ORV_SOURCE_DIR "/reference/field_orders_reference.py";

struct FieldCase {
  const char* what;
  int side;
  int seed;
  const char* region;
  int highest;          // the highest order admitted
  const char* refusal;  // the message of the order above it
};

// Fit pixels 287:478,297:478 on the 512 x 512 field with the default region, 35:478 in both axes
// with the whole frame, 287:990,297:990 on the 1024 x 1024 field.
const FieldCase field_cases[] = {
    {"512 x 512, default region", 512, 1, "270:1870,280:1880", 6,
     "ordsky must be at most 6, not 7: the background terms x^i*y^j of order 7 are too alike over the pixels "
     "287:478,297:478 of the fit area 270:495,280:495 of ref.fits, the kernel's half size inside its edges: "
     "their condition, each term scaled to unit size, is 1.17622e+09, above the 1e+09"},
    {"512 x 512, whole frame", 512, 1, "1:512,1:512", 11,
     "ordsky must be at most 11, not 12: the background terms x^i*y^j of order 12 are too alike over the "
     "pixels 35:478,35:478 of the fit area 18:495,18:495 of ref.fits"},
    {"1024 x 1024, default region", 1024, 2, "270:1870,280:1880", 9,
     "ordsky must be at most 9, not 10: the background terms x^i*y^j of order 10 are too alike over the "
     "pixels 287:990,297:990 of the fit area 270:1007,280:1007 of ref.fits"},
};

class FieldOrders : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldOrders, AdmittedOrdersAgreeWithAnIndependentSolve) {
  const FieldCase& c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(test_support::runCommand(
                test_support::pythonCommand(reference_script + " make " + std::to_string(c.side) + " " +
                                            std::to_string(c.seed) + " '" + dir.path + "'")),
            0);
  const std::string run_options = "--ref --fielddiffima -e -r " + std::string(c.region) + " ";

  // The first refused order: nothing written, the message names the highest order that holds.
  const auto refused = tarvole_test::run_tarvole(
      dir.path, run_options + "--ordsky " + std::to_string(c.highest + 1) + " ref.fits img.fits");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
  // An order whose terms also pass single precision names the same highest order, which the loop
  // below runs.
  const auto far = tarvole_test::run_tarvole(dir.path, run_options + "--ordsky 30 ref.fits img.fits");
  EXPECT_EQ(far.status, 1);
  EXPECT_NE(far.err.find("ordsky must be at most " + std::to_string(c.highest) +
                         ", not 30: the background terms x^i*y^j of order " + std::to_string(c.highest + 1) +
                         " are too alike"),
            std::string::npos)
      << far.err;
  EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));
  EXPECT_FALSE(tarvole_test::exists(dir / "cc0001.fits"));

  // Every admitted order, from the highest down: the products of the highest hold every lower
  // order's background terms, and the basis images are the same for all.
  std::vector<double> absorption(c.highest + 2, 0.0);
  for (int order = c.highest; order >= -1; --order) {
    const auto run = tarvole_test::run_tarvole(
        dir.path, run_options + "--ordsky " + std::to_string(order) + " ref.fits img.fits");
    ASSERT_EQ(run.status, 0) << "order " << order << ": " << run.err;
    absorption[order + 1] = tarvole_test::card_value(dir / "bimg.fits", "ABSORP");
    if (order == c.highest) {
      // Keep the products of the highest order for the independent solve.
      ASSERT_EQ(test_support::runCommand("mkdir '" + dir / "highest" + "' && cp '" + dir.path + "'/*.fits '" +
                                         dir / "highest" + "'"),
                0);
    }
  }
  // Every negative order is -1: a run with -5 reads the products of the step with -1 (the last
  // run above) and gives its absorption.
  const auto negative = tarvole_test::run_tarvole(
      dir.path, "--fielddiffima -e -r " + std::string(c.region) + " --ordsky -5 ref.fits img.fits");
  ASSERT_EQ(negative.status, 0) << negative.err;
  EXPECT_EQ(tarvole_test::card_value(dir / "bimg.fits", "ABSORP"), absorption[0]);

  // A region whose fit pixels the kernel's parameters outnumber is refused with the default order.
  std::filesystem::remove(dir / "bimg.fits");
  const auto small =
      tarvole_test::run_tarvole(dir.path, "--ref --fielddiffima -e -r 100:140,100:140 ref.fits img.fits");
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(
      small.err.find("ordsky -1 cannot be fitted, nor any other: the 50 kernel parameters alone outnumber "
                     "the 49 pixels 117:123,117:123 of the fit area 100:140,100:140 of ref.fits"),
      std::string::npos)
      << small.err;
  EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));

  std::string orders;
  for (int order = -1; order <= c.highest; ++order) orders += " " + std::to_string(order);
  std::string printed;
  ASSERT_EQ(test_support::runCommand(test_support::pythonCommand(reference_script + " solve '" +
                                                                 dir / "highest" + "' " + c.region + orders),
                                     &printed),
            0);
  std::istringstream lines(printed);
  int order = 0;
  double expected = 0.0;
  int compared = 0;
  while (lines >> order >> expected) {
    const double got = absorption[order + 1];
    EXPECT_LE(std::fabs(got - expected), 2e-3 * std::fabs(expected))
        << c.what << ", order " << order << ": " << got << " against " << expected;
    ++compared;
  }
  EXPECT_EQ(compared, c.highest + 2) << printed;
}

// An image of sky and noise alone holds no flux factor: the kernel fit's error is not below it, and
// the image ends with status 1 and no output instead of an absorption.
TEST(FieldFit, FluxFactorNotToldFromZeroEndsTheImage) {
  ScratchDir dir;
  ASSERT_EQ(test_support::runCommand(
                test_support::pythonCommand(reference_script + " make 512 3 '" + dir.path + "' blank")),
            0);
  const auto run =
      tarvole_test::run_tarvole(dir.path, "--ref --fielddiffima -e --ordsky 0 ref.fits img.fits");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("img.fits: the kernel fit does not tell the flux factor "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(" from 0: its error is "), std::string::npos) << run.err;
  EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldOrders, testing::ValuesIn(field_cases),
                         [](const testing::TestParamInfo<FieldCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

}  // namespace
