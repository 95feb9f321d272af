// Tests the weighted product sums of basis values streamed in blocks against a plain loop: row
// and pixel counts off the vector blocks, objects made one after another of falling and rising
// sizes (their storage is reused), and two objects alive at once; and, bit for bit on every
// processor path this machine runs and for blocks of any size, against the plain loop in the
// order the sums keep on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dia/normal_matrix.h"
#include "orv/lanes.h"

namespace {

// Basis values and weights of the given shape drawn from the seed, and their sums by a plain
// loop in double.
struct Filled {
  int rows;
  std::size_t pixels;
  std::vector<std::vector<float>> values;
  std::vector<double> weights, expected;
  Filled(int rows_, std::size_t pixels_, unsigned seed)
      : rows(rows_),
        pixels(pixels_),
        values(rows_, std::vector<float>(pixels_)),
        weights(pixels_),
        expected(static_cast<std::size_t>(rows_) * rows_, 0.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    for (std::size_t k = 0; k < pixels; ++k) weights[k] = weight(rng);
    for (int i = 0; i < rows; ++i)
      for (std::size_t k = 0; k < pixels; ++k) values[i][k] = value(rng);
    for (int i = 0; i < rows; ++i)
      for (int j = i; j < rows; ++j)
        for (std::size_t k = 0; k < pixels; ++k)
          expected[static_cast<std::size_t>(i) * rows + j] +=
              weights[k] * static_cast<double>(values[i][k]) * static_cast<double>(values[j][k]);
  }
  // Fills sums through `into`, a block at a time: blocks of `block` pixels, the last one shorter
  // (0: all in one block).
  void stream(dia_detail::StreamedSums& into, std::size_t block) const {
    if (block == 0) block = std::max<std::size_t>(pixels, 1);
    for (std::size_t k0 = 0; k0 < pixels; k0 += block) {
      const std::size_t n = std::min(block, pixels - k0);
      into.reserve(n);
      for (int i = 0; i < rows; ++i) std::copy_n(values[i].begin() + k0, n, into.row(i));
      std::copy_n(weights.begin() + k0, n, into.weights());
      into.add(n);
    }
  }
  std::vector<double> sums(std::size_t block = 0) const {
    dia_detail::StreamedSums streamed(rows);
    stream(streamed, block);
    EXPECT_EQ(streamed.pixels(), pixels);
    std::vector<double> out(expected.size(), 0.0);
    streamed.finish(out);
    EXPECT_EQ(streamed.pixels(), 0u);
    return out;
  }
  void check(const std::vector<double>& sums) const {
    for (int i = 0; i < rows; ++i)
      for (int j = i; j < rows; ++j) {
        const std::size_t at = static_cast<std::size_t>(i) * rows + j;
        EXPECT_NEAR(sums[at], expected[at], 1e-11 * (1.0 + std::fabs(expected[at])))
            << rows << " rows, " << pixels << " pixels, (" << i << ", " << j << ")";
      }
  }
};

TEST(DiaNormalMatrix, SumsEqualPlainLoop) {
  struct Shape {
    int rows;
    std::size_t pixels;
  };
  // Falling then rising sizes: a smaller object takes over the larger one's storage, whose
  // values beyond its own pixels must not count; more than one chunk of pixels.
  for (const Shape& s :
       {Shape{52, 8013}, Shape{5, 13}, Shape{1, 1}, Shape{52, 1500}, Shape{7, 9}, Shape{9, 2049}}) {
    const Filled filled(s.rows, s.pixels, static_cast<unsigned>(s.rows * 7919 + s.pixels));
    filled.check(filled.sums());
  }
  // Two objects alive at once keep apart, and one object sums anew after finish.
  const Filled a(12, 700, 1), b(12, 700, 2);
  dia_detail::StreamedSums first(12), second(12);
  a.stream(first, 300);
  b.stream(second, 0);
  std::vector<double> sumsA(a.expected.size(), 0.0), sumsB(b.expected.size(), 0.0), again(sumsA);
  second.finish(sumsB);
  first.finish(sumsA);
  b.check(sumsB);
  a.check(sumsA);
  a.stream(second, 0);
  second.finish(again);
  EXPECT_EQ(again, sumsA);
}

// The sums in their documented order: chunks of kSumChunk pixels, kSumLanes lane sums per
// chunk, each from 0 in pixel order, added up in lane order from 0.
std::vector<double> sumsInLaneOrder(const Filled& f) {
  const int rows = f.rows;
  std::vector<double> sums(static_cast<std::size_t>(rows) * rows, 0.0);
  for (int i = 0; i < rows; ++i)
    for (int j = i; j < rows; ++j)
      for (std::size_t k0 = 0; k0 < f.pixels; k0 += dia_detail::kSumChunk) {
        double lane[dia_detail::kSumLanes] = {};
        for (std::size_t k = k0; k < std::min(f.pixels, k0 + dia_detail::kSumChunk); ++k)
          lane[k % dia_detail::kSumLanes] +=
              static_cast<double>(f.values[i][k]) * f.weights[k] * static_cast<double>(f.values[j][k]);
        double chunk = 0.0;
        for (double l : lane) chunk += l;
        sums[static_cast<std::size_t>(i) * rows + j] += chunk;
      }
  return sums;
}

// Every path gives the bits of the plain loop in lane order, whatever the vector width of the
// path and however the pixels come in blocks (chunks that straddle blocks among them): a kernel
// fit depends neither on the processor it runs on nor on the blocks it reads.
TEST(DiaNormalMatrix, EveryPathAndBlockSizeGivesTheBitsOfTheLaneOrder) {
  struct Shape {
    int rows;
    std::size_t pixels;
  };
  for (const Shape& s : {Shape{36, 3001}, Shape{8, 8}, Shape{5, 13}, Shape{52, 1025}, Shape{1, 1}}) {
    const Filled filled(s.rows, s.pixels, static_cast<unsigned>(s.rows * 31 + s.pixels));
    const std::vector<double> expected = sumsInLaneOrder(filled);
    for (const orv::lanes::Path path : orv::lanes::runnable()) {
      orv::lanes::PathOverride only(path);
      for (const std::size_t block :
           {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(100), std::size_t(511),
            std::size_t(512), std::size_t(513), std::size_t(1500)}) {
        const std::vector<double> sums = filled.sums(block);
        for (int i = 0; i < s.rows; ++i)
          for (int j = i; j < s.rows; ++j) {
            const std::size_t at = static_cast<std::size_t>(i) * s.rows + j;
            ASSERT_EQ(std::memcmp(&sums[at], &expected[at], sizeof(double)), 0)
                << "path " << orv::lanes::pathName(path) << ", " << s.rows << " rows, " << s.pixels
                << " pixels in blocks of " << block << ", (" << i << ", " << j << "): " << sums[at]
                << " against " << expected[at];
          }
      }
    }
  }
}

}  // namespace

namespace {

// The Hilbert matrix of order n (condition about 1e13 at n = 10), its inverse by exact integer
// formula, and b = a·x for x all ones.
struct Hilbert {
  orv::MArray<double, 2> a, inverse;
  orv::MArray<double, 1> b;
  explicit Hilbert(int n) : a(n, n), inverse(n, n), b(n) {
    const auto binomial = [](int m, int k) {
      double c = 1.0;
      for (int i = 1; i <= k; ++i) c = c * (m - k + i) / i;
      return c;
    };
    for (int i = 1; i <= n; ++i) {
      b(i) = 0.0;
      for (int j = 1; j <= n; ++j) {
        a(i, j) = 1.0 / (i + j - 1);
        b(i) += a(i, j);
        inverse(i, j) = ((i + j) % 2 == 0 ? 1.0 : -1.0) * (i + j - 1) * binomial(n + i - 1, n - j) *
                        binomial(n + j - 1, n - i) * binomial(i + j - 2, i - 1) * binomial(i + j - 2, i - 1);
      }
    }
  }
};

}  // namespace

// One more improvement step moves an exact solution by nothing, and a solution off by a known
// relative amount in one unknown by that amount; a well-conditioned system solved in double
// moves by about its rounding.
TEST(DiaNormalMatrix, ImprovementChangeMeasuresTheSolveError) {
  const Hilbert h(6);
  orv::MArray<double, 1> x(6);
  x = 1.0;
  EXPECT_LT(dia_detail::improvementChange(h.a, h.b, x, h.inverse, 3), 1e-9);
  struct Case {
    int unknown;
    double off;
  };
  for (const Case c : {Case{1, 1e-3}, Case{3, 0.5}, Case{6, 1e-6}}) {
    orv::MArray<double, 1> y(6);
    y = 1.0;
    y(c.unknown) = 1.0 + c.off;
    const double change = dia_detail::improvementChange(h.a, h.b, y, h.inverse, c.unknown);
    EXPECT_NEAR(change, c.off / (1.0 + c.off), 1e-6 * c.off + 1e-9) << c.unknown;
  }
  orv::MArray<double, 1> zero(6);
  zero = 0.0;
  EXPECT_TRUE(std::isinf(dia_detail::improvementChange(h.a, h.b, zero, h.inverse, 2)));
}
