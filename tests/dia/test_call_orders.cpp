// Every public operation of the difference-imaging engine called as a new client might call it:
// the fit and the convolutions before the reference step or the fit that prepare them, twice,
// after a refused call, and with empty areas. Each case runs in a child process, so that a crash
// or a sanitizer report shows as the child's end; each states what the call gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "dia/dia.h"
#include "tests/dia/dia_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

// A small kernel model: half size 5, two Gaussians.
dia_test::Model smallModel() {
  dia_test::Model m;
  m.d = {2, 0};
  m.sig = {1.0, 3.0};
  m.half[0] = m.half[1] = 5;
  return m;
}

// An engine whose products go to a directory of its own, and a field of 60 x 60 pixels.
struct Engine {
  std::string dir;
  std::unique_ptr<diffima> engine;
  dia_test::StarField field{60, 60, 11, 8};
  util::Region area = dia_test::region(1, 60, 1, 60);
  explicit Engine(const std::string& where) : dir(where) {
    engine.reset(dia_test::makeEngine(smallModel(), dir));
    engine->set_mx_bx(1, 60, 1, 60);
  }
  int reference() { return engine->calc_reference(field.image, field.error, area, 0, ""); }
  int fit() { return engine->calc_kern(field.image, field.error, area, 0, false, 1, 1); }
};

struct OrderCase {
  const char* what;
  std::function<std::string(Engine&)> call;
  std::string gives;  // the call's result, " | " and what it printed (line ends as "/")
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class DiffimaCallOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DiffimaCallOrders, EndsWithItsAnswer) {
  const OrderCase& c = GetParam();
  const std::string outcome = test_support::outcomeInChild([&] {
    test_support::ScratchDir dir("dia_call_orders");
    dia_test::InDirectory here(dir.path);
    Engine s(dir.path);
    return c.call(s);
  });
  EXPECT_EQ(outcome, c.gives);
}

const OrderCase orderCases[] = {
    {"fit before the reference step", [](Engine& s) { return std::to_string(s.fit()); }, "-1 | "},
    {"convolution before a fit",
     [](Engine& s) {
       orv::MArray<float, 2> rk, dif;
       return std::to_string(s.engine->convolve(s.field.image, rk, dif, 1));
     },
     "-1 | "},
    {"kernel correlation before a fit",
     [](Engine& s) {
       orv::MArray<float, 2> out;
       return std::to_string(s.engine->convolve_kern(orv::Range(10, 20), orv::Range(10, 20), out)) + " " +
              std::to_string(s.engine->convolve_kern_e(orv::Range(10, 20), orv::Range(10, 20), out));
     },
     "-1 -1 | "},
    {"table before a fit",
     [](Engine& s) {
       std::ofstream table("table.txt");
       s.engine->write_table(table, "none");
       return std::string("written");
     },
     "written | "},
    {"reference step over an empty area",
     [](Engine& s) {
       util::Region none = dia_test::region(10, 9, 1, 60);
       return std::to_string(s.engine->calc_reference(s.field.image, s.field.error, none, 0, ""));
     },
     "-1 | "},
    {"reference step twice, then a fit twice",
     [](Engine& s) {
       const int first = s.reference(), second = s.reference();
       const int fit1 = s.fit();
       const double factor = s.engine->factor;
       const int fit2 = s.fit();
       return std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(fit1) + " " +
              std::to_string(fit2) + " " + std::to_string(s.engine->factor == factor);
     },
     "0 0 0 0 1 | "},
    {"fit refused, then the convolution",
     [](Engine& s) {
       s.reference();
       util::Region none = dia_test::region(30, 29, 1, 60);
       const int refused = s.engine->calc_kern(s.field.image, s.field.error, none, 0, false, 1, 1);
       orv::MArray<float, 2> rk, dif;
       return std::to_string(refused) + " " + std::to_string(s.engine->convolve(s.field.image, rk, dif, 1));
     },
     "-1 -1 | "},
    {"kernel correlation outside the image",
     [](Engine& s) {
       s.reference();
       s.fit();
       orv::MArray<float, 2> out;
       return std::to_string(s.engine->convolve_kern(orv::Range(-5, 70), orv::Range(1, 10), out));
     },
     "-1 | "},
    // Arguments that do not fit one another: cells that do not tile, an error image of another
    // shape, an image that is not the reference's field or index base.
    {"fit with cells that do not tile",
     [](Engine& s) {
       s.reference();
       std::string out;
       for (const auto& [lef, nx, ny] : {std::tuple{-5, 0, 0}, std::tuple{0, 0, -1}, std::tuple{0, -2, 3}})
         out +=
             std::to_string(s.engine->calc_kern(s.field.image, s.field.error, s.area, lef, false, nx, ny)) +
             " ";
       return out + std::to_string(s.engine->factor);
     },
     "-1 -1 -1 0.000000 | "},
    {"fit with an error image of another shape",
     [](Engine& s) {
       s.reference();
       const orv::MArray<float, 2> small(3, 3);
       return std::to_string(s.engine->calc_kern(s.field.image, small, s.area, 0, false, 1, 1)) + " " +
              std::to_string(s.engine->factor);
     },
     "-1 0.000000 | "},
    {"fit of an image that is not the reference's",
     [](Engine& s) {
       s.reference();
       std::string out;
       dia_test::StarField smaller{40, 40, 11, 8};
       util::Region whole = dia_test::region(0, 0, 0, 0);
       out += std::to_string(s.engine->calc_kern(smaller.image, smaller.error, whole, 0, false, 1, 1)) + " ";
       orv::MArray<float, 2> shifted(orv::Range(0, 59), orv::Range(0, 59)),
           eshifted(orv::Range(0, 59), orv::Range(0, 59));
       shifted = 1.0f;
       eshifted = 1.0f;
       out += std::to_string(s.engine->calc_kern(shifted, eshifted, whole, 0, false, 1, 1)) + " ";
       out += std::to_string(s.engine->factor) + " ";
       return out + std::to_string(s.fit());
     },
     "-1 -1 0.000000 0 | "},
};

INSTANTIATE_TEST_SUITE_P(Cases, DiffimaCallOrders, ::testing::ValuesIn(orderCases),
                         test_support::caseName<OrderCase>);

}  // namespace
