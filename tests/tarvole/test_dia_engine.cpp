// Tests the names of the reference products that the difference-imaging methods write and read:
// the field's background terms follow --ordsky, the stars' one constant term does not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tarvole/dia_engine.h"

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
    EXPECT_EQ(dia_reference_products(2, P), expected("dir/", ordsky, true));
    EXPECT_EQ(dia_fit_products(2, P), expected("dir/", ordsky, false));
    EXPECT_EQ(dia_reference_products(1, P), expected("dir/", 0, true));
    EXPECT_EQ(dia_fit_products(1, P), expected("dir/", 0, false));
    for (const int other : {3, 7}) {
      EXPECT_TRUE(dia_reference_products(other, P).empty());
      EXPECT_TRUE(dia_fit_products(other, P).empty());
    }
  }
}

}  // namespace
