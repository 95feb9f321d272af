// Tests the engine's construction: parameter numbering, footprint, basis images against an
// independent numpy evaluation, the zero-sum rule and the fatal argument checks.
#include <gtest/gtest.h>

#include <memory>

#include "tests/dia/dia_fixtures.h"

namespace {

using dia_test::Model;
using dia_test::model;

// numpy evaluation of every basis image of a model, printed parameter by parameter (y outer,
// x inner), after the normalisation and the zero-sum rule.
std::vector<double> numpyBasis(const Model& m) {
  // The lists are written with trailing commas, which Python accepts.
  std::ostringstream s;
  s << "d=[";
  for (int v : m.d) s << v << ",";
  s << "]\nsig=[";
  for (double v : m.sig) s << v << ",";
  s << "]\n"
    << dia_test::pythonBasis() << "nbg=0 if " << m.bg_order << "<0 else (" << m.bg_order << "+1)*("
    << m.bg_order << "+2)//2\n"
    << "for b in basis(d,sig," << m.half[0] << "," << m.half[1] << "," << m.kern_order << "," << m.flux_basis
    << ",nbg): print(' '.join(repr(v) for v in b.ravel()))\n";
  return test_support::numbersIn(test_support::runPython(s.str()).out);
}

// mat is the last parameter index: nbg plus the number of basis functions. For example, degree 2
// gives (2+1)(2+2)/2 = 6 functions, plus 1 background term, so mat is 7. footprint is the sum of
// quad over the (2hx+1)×(2hy+1) box; half 2 gives 21 of the box's 25 pixels. positive counts
// parameters with the background ones first.
struct DiffimaCase {
  const char* name;
  Model model;
  int nbg, mat, footprint;
  std::vector<int> positive;  // parameters whose basis function is positiv
};

const DiffimaCase diffimaCases[] = {
    {"sky model", Model{}, 1, 51, 973, {2,  4,  6,  8,  15, 17, 19, 24, 26, 29,
                                        30, 32, 34, 39, 41, 44, 45, 47, 50, 51}},
    {"one gaussian, 21 pixels", model({0}, {2.0}, 2, 2, 0, -1, 1), 0, 1, 21, {1}},
    {"full 3x3 box", model({0}, {2.0}, 1, 1, 0, -1, 1), 0, 1, 9, {1}},
    {"background order 2", model({0}, {2.0}, 2, 2, 0, 2, 1), 6, 7, 21, {7}},
    {"degree 1", model({1}, {1.5}, 3, 3, 0, 0, 1), 1, 4, 37, {2}},
    {"degree 2", model({2}, {1.5}, 3, 3, 0, 0, 1), 1, 7, 37, {2, 4, 7}},
    {"kern_order 1", model({2}, {1.5}, 3, 3, 1, 0, 1), 1, 17, 37, {2, 6, 7, 8, 15, 16, 17}},
    {"flux_basis 0", model({2}, {1.5}, 3, 3, 0, 0, 0), 1, 7, 37, {2, 4, 7}},
    {"half 5 x 3", model({2, 0}, {1.5, 3.0}, 5, 3, 0, -1, 1), 0, 7, 61, {1, 3, 6, 7}},
};

TEST(DiaEngine, BasisNumberingFootprintAndNumpyValues) {
  for (const DiffimaCase& c : diffimaCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<diffima> e(dia_test::makeEngine(c.model, ""));
    EXPECT_EQ(e->nbg, c.nbg);
    EXPECT_EQ(e->mat, c.mat);
    int footprint = 0;
    // Summing quad over the whole box gives the footprint count.
    for (int y = -e->hy; y <= e->hy; ++y)
      for (int x = -e->hx; x <= e->hx; ++x) footprint += e->quad(x, y);
    EXPECT_EQ(footprint, c.footprint);
    std::vector<int> positive;
    for (int p = e->nbg + 1; p <= e->mat; ++p)
      if (e->positiv(p)) positive.push_back(p);
    EXPECT_EQ(positive, c.positive);
    // Parameters start right after the background ones, and the spatial axes start at −hx and −hy.
    EXPECT_EQ(e->basis.first(3), e->nbg + 1);
    EXPECT_EQ(e->basis.last(3), e->mat);
    EXPECT_EQ(e->basis.first(1), -e->hx);
    EXPECT_EQ(e->basis.first(2), -e->hy);

    const std::vector<double> expected = numpyBasis(c.model);
    const int nx = 2 * e->hx + 1, ny = 2 * e->hy + 1;
    // The size check comes before indexing expected, so a wrong parameter count fails here rather
    // than reading past the end.
    ASSERT_EQ(expected.size(), static_cast<size_t>((e->mat - e->nbg) * nx * ny));
    size_t k = 0;
    for (int p = e->nbg + 1; p <= e->mat; ++p) {
      double largest = 0, worst = 0, sum = 0;
      for (int y = -e->hy; y <= e->hy; ++y)
        for (int x = -e->hx; x <= e->hx; ++x, ++k) {
          largest = std::max(largest, std::fabs(expected[k]));
          worst = std::max(worst, std::fabs(e->basis(x, y, p) - expected[k]));
          sum += e->basis(x, y, p);
          // quad_basis must be exactly the square of basis, with no tolerance.
          EXPECT_EQ(e->quad_basis(x, y, p), e->basis(x, y, p) * e->basis(x, y, p));
        }
      // The tolerance is relative to the largest numpy value of this parameter.
      EXPECT_LE(worst, 1e-12 * largest) << "parameter " << p;
      EXPECT_GT(e->NB(p), 0.0);
      // The flux basis sums to 1. The other functions sum to 0 when a flux basis is set
      // (flux_basis ≥ 1) or when they are not positive; with flux_basis 0, positive functions keep
      // a sum of 1.
      const bool isFlux = p == e->nbg + e->flux_basis;
      if (isFlux)
        EXPECT_NEAR(sum, 1.0, 1e-12);
      else if (e->flux_basis >= 1 || !e->positiv(p))
        EXPECT_LT(std::fabs(sum), 1e-12) << "parameter " << p;
      else
        EXPECT_NEAR(sum, 1.0, 1e-12) << "parameter " << p;
    }
  }
}

// Engines of equal settings share the work of forming the basis: an engine made right after one of
// the same settings gets the same values, bit for bit, in storage of its own; an engine made after
// one that differs in a single setting gets its own basis (against numpy).
TEST(DiaEngine, BasisOfEqualSettingsFormedOnce) {
  // Each model differs from the one before it in exactly one setting, in this order: sigma, hx,
  // hy, kern_order, bg_order, flux_basis, then d; the list ends with the default model.
  const Model sequence[] = {
      model({2}, {1.5}, 3, 3, 0, 0, 1), model({2}, {1.6}, 3, 3, 0, 0, 1), model({2}, {1.6}, 4, 3, 0, 0, 1),
      model({2}, {1.6}, 4, 4, 0, 0, 1), model({2}, {1.6}, 4, 4, 1, 0, 1), model({2}, {1.6}, 4, 4, 1, 1, 1),
      model({2}, {1.6}, 4, 4, 1, 1, 0), model({1}, {1.6}, 4, 4, 1, 1, 0), Model{},
  };
  for (const Model& m : sequence) {
    std::unique_ptr<diffima> formed(dia_test::makeEngine(m, ""));
    std::unique_ptr<diffima> copied(dia_test::makeEngine(m, ""));
    const std::vector<double> expected = numpyBasis(m);
    std::size_t k = 0;
    double worst = 0, largest = 0;
    for (int p = formed->nbg + 1; p <= formed->mat; ++p)
      for (int y = -formed->hy; y <= formed->hy; ++y)
        for (int x = -formed->hx; x <= formed->hx; ++x, ++k) {
          ASSERT_LT(k, expected.size());
          largest = std::max(largest, std::fabs(expected[k]));
          worst = std::max(worst, std::fabs(formed->basis(x, y, p) - expected[k]));
        }
    EXPECT_EQ(k, expected.size());
    EXPECT_LE(worst, 1e-12 * largest);
    for (int dim = 1; dim <= 3; ++dim) {
      EXPECT_EQ(copied->basis.first(dim), formed->basis.first(dim));
      EXPECT_EQ(copied->basis.last(dim), formed->basis.last(dim));
      EXPECT_EQ(copied->quad_basis.first(dim), formed->quad_basis.first(dim));
      EXPECT_EQ(copied->quad_basis.last(dim), formed->quad_basis.last(dim));
    }
    // Different first-element addresses show that the copied engine has storage of its own.
    EXPECT_NE(copied->basis.firstElement(), formed->basis.firstElement());
    for (int p = formed->nbg + 1; p <= formed->mat; ++p) {
      EXPECT_EQ(copied->NB(p), formed->NB(p));
      EXPECT_EQ(copied->positiv(p), formed->positiv(p));
      for (int y = -formed->hy; y <= formed->hy; ++y)
        for (int x = -formed->hx; x <= formed->hx; ++x) {
          EXPECT_EQ(copied->basis(x, y, p), formed->basis(x, y, p));
          EXPECT_EQ(copied->quad_basis(x, y, p), formed->quad_basis(x, y, p));
        }
    }
    // What one engine does to its basis stays its own.
    copied->basis = 7.0;
    copied->NB = 7.0;
    std::unique_ptr<diffima> third(dia_test::makeEngine(m, ""));
    EXPECT_EQ(third->basis(0, 0, third->mat), formed->basis(0, 0, formed->mat));
    EXPECT_EQ(third->NB(third->mat), formed->NB(formed->mat));
  }
}

TEST(DiaEngine, ConstructionState) {
  std::unique_ptr<diffima> e(dia_test::makeEngine(Model{}, "/some/path/"));
  EXPECT_FALSE(e->conv_flag);
  EXPECT_TRUE(e->norm_kern);
  EXPECT_EQ(e->verbose, 0);
  EXPECT_EQ(e->lef, 0);
  EXPECT_EQ(e->lefx, 0);
  EXPECT_EQ(e->lefy, 0);
  EXPECT_EQ(e->numberofstamps, 1);
  EXPECT_EQ(e->stampxy.numElements(), 1);
  EXPECT_EQ(e->cc.numElements(), 1);
  EXPECT_TRUE(e->kern.isEmpty());
  EXPECT_EQ(e->refpath, "/some/path/");
  // The sum shows that all four values were stored; my0 must stay 0.
  e->set_mx_bx(5, 6, 7, 8);
  EXPECT_EQ(e->mx0 + e->mx1 + e->bx0 + e->bx1, 26);
  EXPECT_EQ(e->my0, 0);
}

TEST(DiaEngine, KernOrderOneRepeatsImages) {
  // With bg_order 0, parameter 1 is the background, so the triples start at 3 and end at 15..17
  // (mat 17).
  std::unique_ptr<diffima> e(dia_test::makeEngine(model({2}, {1.5}, 3, 3, 1, 0, 1), ""));
  // Parameter 2 is the flux basis alone; then each basis function has three identical images.
  for (int first = 3; first <= e->mat; first += 3)
    for (int y = -3; y <= 3; ++y)
      for (int x = -3; x <= 3; ++x) {
        EXPECT_EQ(e->basis(x, y, first), e->basis(x, y, first + 1));
        EXPECT_EQ(e->basis(x, y, first), e->basis(x, y, first + 2));
      }
}

struct FatalCase {
  const char* name;
  Model model;
  const char* message;
};

TEST(DiaEngineDeathTest, BadArgumentsEndTheProcess) {
  // The threadsafe style runs each death statement in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "flux basis beyond mat": one degree-0 function leaves only function 1. "flux basis not
  // positive": degree 1 has only its first function positive. "flux basis inside a triple":
  // flux_basis 3 falls inside a triple when kern_order is 1.
  const FatalCase fatal[] = {
      {"sig longer than d", model({6, 4, 2}, {1, 3, 9, 0.1}, 17, 17, 0, 0, 1),
       "wrong d() or sig() in diffima"},
      {"negative degree", model({-1}, {1}, 3, 3, 0, 0, 1), "wrong d() or sig() in diffima"},
      {"zero sigma", model({0}, {0.0}, 3, 3, 0, 0, 1), "wrong d() or sig() in diffima"},
      {"nan sigma", model({0}, {NAN}, 3, 3, 0, 0, 1), "wrong d() or sig() in diffima"},
      {"monomial zero on footprint", model({0, 1}, {1, 1}, 0, 2, 0, 0, 1), "wrong d() or sig() in diffima"},
      {"negative half", model({0}, {1}, -1, 3, 0, 0, 1), "wrong half in diffima"},
      {"negative kern_order", model({0}, {1}, 3, 3, -1, 0, 1), "wrong kern_order in diffima"},
      {"flux basis beyond mat", model({0}, {1}, 3, 3, 0, 0, 2), "wrong flux_basis in diffima"},
      {"flux basis not positive", model({1}, {1}, 3, 3, 0, 0, 2), "wrong flux_basis in diffima"},
      {"flux basis inside a triple", model({2}, {1}, 3, 3, 1, 0, 3), "wrong flux_basis in diffima"},
  };
  for (const FatalCase& c : fatal) {
    SCOPED_TRACE(c.name);
    // The delete runs only if construction returns; each case expects the process to exit with
    // status 255 before that.
    EXPECT_EXIT(delete dia_test::makeEngine(c.model, ""), testing::ExitedWithCode(255),
                dia_test::wholeMessage(c.message));
  }
}

TEST(DiaEngineDeathTest, IndexBaseOtherThanOne) {
  // A d indexed from 0 is refused even though its values are valid.
  orv::MArray<int, 1> d(orv::Range(0, 0));
  d = 0;
  const int half[2] = {2, 2};
  EXPECT_EXIT(diffima(d, dia_test::doubleArray({1.0}), half, 0, 0, 1, 0.0, "", false),
              testing::ExitedWithCode(255), dia_test::wholeMessage("wrong d() or sig() in diffima"));
}

}  // namespace
