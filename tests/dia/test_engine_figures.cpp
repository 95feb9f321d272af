// Tests dia::engineFigures: the half sizes and parameter counts it gives without an engine are
// those of an engine built with the same settings, and those counted by hand, on a table of
// kernels; the settings the constructor refuses (where it ends the process) it refuses by an
// exception, as it does counts no int holds.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dia/engine_figures.h"
#include "tests/dia/dia_fixtures.h"

namespace dia_engine_figures_test {

TEST(DiaEngineFigures, FiguresAreThoseOfABuiltEngine) {
  struct Case {
    dia_test::Model model;
    dia::EngineFigures byHand;
  };
  const std::vector<double> four{1.0, 3.0, 9.0, 0.1};
  const Case cases[] = {
      // The sky program's kernel: 28 + 15 + 6 + 1 basis functions, with and without background.
      {dia_test::model({6, 4, 2, 0}, four, 17, 17, 0, -1, 1), {17, 17, 0, 50}},
      {dia_test::model({6, 4, 2, 0}, four, 17, 17, 0, 0, 1), {17, 17, 1, 51}},
      {dia_test::model({6, 4, 2, 0}, four, 17, 17, 0, 2, 1), {17, 17, 6, 56}},
      // A spatial order: every function but the flux basis carries 3 terms.
      {dia_test::model({1, 0}, {1.5, 3.0}, 3, 2, 1, 1, 1), {3, 2, 3, 3 + 1 + 3 * 3}},
      // No function carries the flux, so the first one has its spatial terms too.
      {dia_test::model({1, 0}, {1.5, 3.0}, 3, 2, 1, -1, 0), {3, 2, 0, 4 * 3}},
      // The flux on the last function, the second Gaussian's constant, at parameter 3 · 6 + 1.
      {dia_test::model({1, 0}, {1.5, 3.0}, 4, 1, 2, -5, 19), {4, 1, 0, 3 * 6 + 1}},
  };
  for (const Case& c : cases) {
    const dia_test::Model& m = c.model;
    SCOPED_TRACE("half " + std::to_string(m.half[0]) + ", " + std::to_string(m.half[1]) + " kern_order " +
                 std::to_string(m.kern_order) + " bg_order " + std::to_string(m.bg_order) + " flux_basis " +
                 std::to_string(m.flux_basis));
    const dia::EngineFigures figures =
        dia::engineFigures(dia_test::intArray(m.d), m.half, m.kern_order, m.bg_order, m.flux_basis);
    EXPECT_EQ(figures, c.byHand);
    std::unique_ptr<diffima> e(dia_test::makeEngine(m, ""));
    EXPECT_EQ(figures, (dia::EngineFigures{e->hx, e->hy, e->nbg, e->mat}));
  }
}

TEST(DiaEngineFigures, SettingsNoEngineTakesAreRefused) {
  struct Case {
    std::vector<int> d;
    int base;  // the index of the first degree
    int hx, hy, kernOrder, bgOrder, fluxBasis;
    const char* why;
  };
  const Case cases[] = {
      {{}, 1, 3, 3, 0, 0, 1, "indexed from 1, at least one"},
      {{2, 0}, 0, 3, 3, 0, 0, 1, "indexed from 1, at least one"},
      {{2, -1}, 1, 3, 3, 0, 0, 1, "degree -1 of Gaussian 2 is negative"},
      {{2}, 1, -1, 3, 0, 0, 1, "half sizes -1, 3"},
      {{2}, 1, 3, INT_MIN, 0, 0, 1, "must not be negative"},
      {{2}, 1, 3, 3, -1, 0, 1, "kern_order -1"},
      {{2}, 1, 3, 3, 0, 0, 7, "flux_basis 7 names no basis function"},
      {{2}, 1, 3, 3, 0, 0, INT_MAX, "names no basis function"},
      {{INT_MAX}, 1, 3, 3, 0, 0, 1, "more parameters than an int counts"},
      {{0}, 1, 3, 3, 0, INT_MAX, 1, "more parameters than an int counts"},
      {{2}, 1, 3, 3, INT_MAX, 0, 1, "more parameters than an int counts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    orv::MArray<int, 1> d;
    if (!c.d.empty()) {
      d.makeReference(orv::MArray<int, 1>(orv::Range(c.base, c.base + static_cast<int>(c.d.size()) - 1)));
      for (std::size_t k = 0; k < c.d.size(); ++k) d(c.base + static_cast<int>(k)) = c.d[k];
    }
    const int half[2] = {c.hx, c.hy};
    try {
      dia::engineFigures(d, half, c.kernOrder, c.bgOrder, c.fluxBasis);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

}  // namespace dia_engine_figures_test
