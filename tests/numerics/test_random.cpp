// Random numbers: the generators against a golden table, seeding, restarts and independent streams.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/random.h"

namespace {

// The golden table made by data/rand_golden.py: kind -> seed -> values k = 1..20.
using Table = std::map<std::string, std::map<long, std::vector<double>>>;

const Table& golden() {
  static const Table table = [] {
    Table t;
    std::ifstream in(ORV_SOURCE_DIR "/tests/numerics/data/rand_golden.txt");
    std::string kind;
    long seed = 0;
    int k = 0;
    std::string value;
    while (in >> kind >> seed >> k >> value) t[kind][seed].push_back(std::strtod(value.c_str(), nullptr));
    return t;
  }();
  return table;
}

// A negative seed that restarts a free-function stream with the same table as
// `seed` (s and -s seed alike).
long restartSeed(long seed) { return seed < 0 ? seed : -seed; }

TEST(Random, GoldenTableIsComplete) {
  for (const char* kind : {"int", "ran3", "cls", "gau", "sin", "exp", "cgau"}) {
    ASSERT_TRUE(golden().count(kind)) << kind;
    for (const auto& [seed, values] : golden().at(kind)) EXPECT_EQ(values.size(), 20u) << kind << " " << seed;
  }
}

// The class generator: its table entries and its deviates (entry / 1e9).
TEST(Random, ClassGeneratorMatchesGoldenTable) {
  for (const auto& [seed, ints] : golden().at("int")) {
    C_ran3 gen(seed);
    const std::vector<double>& deviates = golden().at("cls").at(seed);
    for (size_t k = 0; k < ints.size(); ++k) {
      const double u = gen.eval();
      EXPECT_EQ(gen.ma[gen.inext], static_cast<long>(ints[k])) << "seed " << seed << " draw " << k + 1;
      EXPECT_EQ(u, deviates[k]) << "seed " << seed << " draw " << k + 1;
    }
  }
}

// Both free streams give the same numbers (entry * 1e-9) after a restart,
// which differ from the class's in the last bit for some entries.
TEST(Random, FreeFunctionsMatchGoldenTable) {
  for (const auto& [seed, deviates] : golden().at("ran3")) {
    if (seed == 0) continue;  // 0 cannot restart a stream that is already running
    for (auto draw : {&ran3, &ran5}) {
      long idum = restartSeed(seed);
      for (size_t k = 0; k < deviates.size(); ++k) {
        EXPECT_EQ(draw(idum), deviates[k]) << "seed " << seed << " draw " << k + 1;
        EXPECT_EQ(idum, 1);
      }
    }
  }
  int differing = 0;
  for (const auto& [seed, deviates] : golden().at("ran3"))
    for (size_t k = 0; k < deviates.size(); ++k) differing += deviates[k] != golden().at("cls").at(seed)[k];
  EXPECT_GT(differing, 0);
}

TEST(Random, DerivedDeviatesMatchGoldenTable) {
  struct Case {
    const char* kind;
    double (*draw)(long&);
  };
  for (const Case& c : {Case{"gau", &rangau}, Case{"sin", &ransin}, Case{"exp", &ranexp}}) {
    for (const auto& [seed, values] : golden().at(c.kind)) {
      long idum = seed;
      for (size_t k = 0; k < values.size(); ++k)
        EXPECT_DOUBLE_EQ(c.draw(idum), values[k]) << c.kind << " seed " << seed << " draw " << k + 1;
    }
  }
  for (const auto& [seed, values] : golden().at("cgau")) {
    C_rangau gen(seed);
    for (size_t k = 0; k < values.size(); ++k)
      EXPECT_DOUBLE_EQ(gen.eval(), values[k]) << "C_rangau seed " << seed << " draw " << k + 1;
  }
}

// The first call of a process seeds from whatever idum holds; later
// non-negative values only continue the stream. Runs in a fresh process so
// that no earlier call has initialised the hidden state.
TEST(RandomDeathTest, FirstCallSeedsWithAnyValue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        C_ran3 reference(5);
        auto nextEntry = [&reference] {
          reference.eval();
          return static_cast<double>(reference.ma[reference.inext]);
        };
        long idum = 5;
        bool ok = ran3(idum) == nextEntry() * 1e-9 && idum == 1;
        long five = 5;
        ok = ok && ran3(five) == nextEntry() * 1e-9 && five == 5;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Random, RestartAndContinue) {
  long idum = -1;
  std::vector<double> first;
  for (int k = 0; k < 10; ++k) first.push_back(ran3(idum));
  ASSERT_EQ(idum, 1);
  const double eleventh = ran3(idum);
  idum = -1;
  for (int k = 0; k < 10; ++k) EXPECT_EQ(ran3(idum), first[k]);
  long five = 5;  // a non-negative value continues the stream
  EXPECT_EQ(ran3(five), eleventh);
  EXPECT_EQ(five, 5);
}

// Streams that must not disturb each other: ran3 against ran5 (and ranexp,
// which draws from ran5), class generators against the free functions and
// against each other; a copied generator goes on with the same sequence.
TEST(Random, StreamsAreIndependent) {
  long idum = -7;
  const double a = ran3(idum);
  const double b = ran3(idum);
  idum = -7;
  EXPECT_EQ(ran3(idum), a);
  long other = -99;
  ranexp(other);
  ran5(other);
  C_ran3 classGen(7);
  classGen.eval();
  EXPECT_EQ(ran3(idum), b);

  C_ran3 g1(3);
  C_ran3 g2(3);
  const double first = g1.eval();
  C_ran3 copy = g1;
  C_ran3 unrelated(4);
  unrelated.eval();
  EXPECT_EQ(g2.eval(), first);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(copy.eval(), g1.eval());
}

TEST(Random, SignOfRanpm) {
  long idum = -3;
  std::vector<double> draws;
  for (int k = 0; k < 40; ++k) draws.push_back(ran3(idum));
  idum = -3;
  int negated = 0;
  for (int k = 0; k < 40; k += 2) {
    const double v = ranpm(idum);
    const bool flip = draws[k + 1] >= 0.5;
    EXPECT_EQ(v, flip ? -draws[k] : draws[k]) << "pair " << k / 2;
    negated += flip;
  }
  EXPECT_GT(negated, 0);
  EXPECT_LT(negated, 20);
}

TEST(Random, GaussianClassSeedsItsSecondGeneratorThreeLower) {
  C_rangau gen(17);
  C_ran3 g17(17);
  C_ran3 g14(14);
  EXPECT_EQ(gen.gen1.eval(), g17.eval());
  EXPECT_EQ(gen.gen2.eval(), g14.eval());
}

TEST(Random, IntervalGenerator) {
  C_ranivl gen(2.0, 5.0, 11);
  C_ran3 reference(11);
  EXPECT_EQ(gen.width, 3.0);
  for (int k = 0; k < 1000; ++k) {
    const double v = gen.eval();
    EXPECT_EQ(v, 2.0 + 3.0 * reference.eval());
    EXPECT_GE(v, 2.0);
    EXPECT_LT(v, 5.0);
  }
}

}  // namespace
