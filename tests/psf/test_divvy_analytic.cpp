// Analytic PSFs against numpy, the local-surface matrices against numpy's
// inverse, and the sub-pixel redistribution of star stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "psf/divvy_stages.h"
#include "psf/korven_lib.h"
#include "tests/psf/psf_fixtures.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Each case generates an analytic PSF and checks every cell against a numpy script that evaluates
// the same profile on the -N..N grid. The Gaussian's width is FWHM·S/2.3548 in fine cells. The
// Moffat's constant c = 2·sqrt(2^(1/β) − 1) puts its half maximum at u = F·S/2. Both are divided
// by their sum over the central cells.
TEST(PsfAnalytic, EveryCellEqualsNumpy) {
  const std::string dir = test_support::programScratchDir("psf_analytic");
  struct Case {
    bool moffat;
    int subgrid;
    double fx, fy, angle, beta;
  };
  const Case cases[] = {{false, 1, 2.0, 3.0, 0.3, 0},  {false, 4, 1.5, 2.5, -0.7, 0},
                        {false, 5, 3.0, 2.0, 1.2, 0},  {true, 1, 2.0, 2.5, 0.2, 2.5},
                        {true, 4, 1.8, 3.0, 0.9, 3.5}, {true, 5, 2.5, 1.5, -0.4, 4.0}};
  for (const Case& c : cases) {
    psf p(2, 2, c.subgrid, 0);
    testing::internal::CaptureStdout();
    if (c.moffat)
      p.generate_moffat(c.fx, c.fy, c.angle, c.beta, 0);
    else
      p.generate_gauss(c.fx, c.fy, c.angle, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The reference holds one norm followed by (2N+1)² cells, so its size depends on the N that
    // the PSF reports for itself.
    const int N = p.get_slen();
    std::ostringstream script;
    script << std::setprecision(17) << "import numpy as np\nS, N, fx, fy, phi, beta = " << c.subgrid << ", "
           << N << ", " << c.fx << ", " << c.fy << ", " << c.angle << ", " << c.beta << "\n"
           << "moffat = " << (c.moffat ? "True" : "False") << R"(
i, j = np.meshgrid(np.arange(-N, N + 1), np.arange(-N, N + 1), indexing='ij')
u = np.cos(phi) * i + np.sin(phi) * j
v = np.cos(phi) * j - np.sin(phi) * i
if moffat:
    c = 2 * np.sqrt(2.0 ** (1 / beta) - 1)
    g = (1 + (c * u / (fx * S))**2 + (c * v / (fy * S))**2) ** (-beta)
else:
    sx, sy = fx * S / 2.3548200450309493, fy * S / 2.3548200450309493
    g = np.exp(-(u**2 / (2 * sx**2) + v**2 / (2 * sy**2)))
h = S // 2
norm = g[N - h:N + h + 1, N - h:N + h + 1].sum()
print(repr(norm))
for a in range(2 * N + 1):
    print(' '.join(repr(float(x)) for x in g[a] / norm))
)";
    const std::vector<double> ref = test_support::numbersIn(test_support::pythonOutputIn(dir, script.str()));
    ASSERT_EQ(ref.size(), 1u + (2 * N + 1) * (2 * N + 1));
    // The rfind(prefix, 0) == 0 idiom tests for a prefix. The Gaussian's output must start with
    // "norm=", while the empty prefix for the Moffat always matches, and then the first number
    // printed anywhere is taken as its norm.
    EXPECT_EQ(printed.rfind(c.moffat ? "" : "norm=", 0), 0u);
    EXPECT_NEAR(test_support::numbersIn(c.moffat ? printed : printed.substr(5)).at(0), ref[0], 1e-5 * ref[0]);
    std::size_t k = 1;
    double centralSum = 0;
    for (int i = -N; i <= N; ++i) {
      // With i outer and j inner, k walks the reference in the same order as numpy's rows g[a],
      // because meshgrid uses indexing='ij' and the first index is i.
      for (int j = -N; j <= N; ++j, ++k) {
        EXPECT_NEAR(p.get_psf()(i, j), ref[k], 1e-12 * ref[k]) << i << "," << j;
        EXPECT_EQ(p.get_epsf()(i, j), 1.0);
        // The central cells satisfy |i|, |j| <= S/2, which is the numpy slice N−h..N+h. For S = 4
        // or 5 that is -2..2, 25 cells. For S = 1 it is the single centre cell, so those cells
        // must sum to 1.
        if (std::abs(i) <= c.subgrid / 2 && std::abs(j) <= c.subgrid / 2) centralSum += p.get_psf()(i, j);
      }
    }
    EXPECT_NEAR(centralSum, 1.0, 1e-14);
  }
  // Half maximum of the Moffat at F1/2; an angle of pi/2 exchanges the axes.
  psf m(2, 2, 5, 0);
  testing::internal::CaptureStdout();
  m.generate_moffat(2, 2, 0, 3, 0);
  psf a(2, 2, 5, 0), b(2, 2, 5, 0);
  a.generate_gauss(1.5, 3.0, 0, 0);
  b.generate_gauss(3.0, 1.5, kPi / 2, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(m.get_psf()(5, 0), 0.5 * m.get_psf()(0, 0), 1e-15);
  EXPECT_NEAR(a.get_psf()(7, 2), b.get_psf()(7, 2), 1e-15);
}

TEST(PsfAnalytic, VerboseWritesAndFitsThePixelGrid) {
  const std::string dir = test_support::programScratchDir("psf_analytic_verbose");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  psf p(3, 3, 5, 0);
  testing::internal::CaptureStdout();
  p.generate_gauss(2.0, 2.0, 0.0, 3);
  const std::string gaussOut = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  p.generate_moffat(2.0, 2.5, 0.2, 3.0, 3);
  const std::string moffatOut = testing::internal::GetCapturedStdout();
  // Puts cout back to the default float format and a precision of 6 after the captured calls.
  std::cout << std::defaultfloat << std::setprecision(6);
  EXPECT_NE(gaussOut.find("amplitude="), std::string::npos) << gaussOut;
  // The centred Gaussian is found at the centre; the Moffat row has 13 fields.
  const std::vector<double> fit = test_support::numbersIn(gaussOut.substr(gaussOut.find("x=") + 2));
  EXPECT_NEAR(fit.at(0), 0.0, 1e-9) << gaussOut;
  const std::string row = moffatOut.substr(moffatOut.find('\n') + 1);
  // The line after the first one must be exactly 13 fields of 12 characters each, so its newline
  // sits at offset 156.
  EXPECT_EQ(row.find('\n'), 13u * 12) << moffatOut;
  for (const char* f : {"psftest00.fits", "e.psftest00.fits"}) psf_test::expectFitsverifyClean(f);
  std::filesystem::current_path(previous);
}

// numpy builds M for orders k = 0..2 as a (2k+1)² square matrix. Row 0 holds 1/(p·q), the integral
// of y^(p−1)·x^(q−1) over a unit pixel. Each remaining row is one neighbour (dx, dy), skipping the
// centre, in dy-major order, with the monomials evaluated at (dy + 0.5, dx + 0.5). The printed
// values are numpy's inverse, flattened row by row, for all three orders in turn.
TEST(PsfDivvy, InverseMatricesEqualNumpy) {
  const std::string dir = test_support::programScratchDir("psf_erzeuge");
  const std::vector<double> ref = test_support::numbersIn(test_support::pythonOutputIn(dir, R"(
import numpy as np
for k in range(3):
    m = 2 * k + 1
    M = np.zeros((m * m, m * m))
    for p in range(1, m + 1):
        for q in range(1, m + 1):
            M[0, (p - 1) * m + q - 1] = 1.0 / (p * q)
    r = 0
    for dy in range(-k, k + 1):
        for dx in range(-k, k + 1):
            if dx == 0 and dy == 0: continue
            r += 1
            for p in range(1, m + 1):
                for q in range(1, m + 1):
                    M[r, (p - 1) * m + q - 1] = (dy + 0.5) ** (p - 1) * (dx + 0.5) ** (q - 1)
    print(' '.join(repr(float(x)) for x in np.linalg.inv(M).ravel()))
)"));
  psf p(2, 2, 5, 2);
  std::size_t at = 0;
  for (int k = 0; k <= 2; ++k) {
    const int n = (2 * k + 1) * (2 * k + 1);
    orv::MArray<double, 2> M(n, n);
    // erzeuge_M returns 0 and fills M. Its values are compared with numpy's inverse, using a
    // relative tolerance with a floor of 1 for entries near zero.
    EXPECT_EQ(p.erzeuge_M(M, k), 0);
    // Guards the running offset, because the three inverses (1, 81 and 625 values) are read from
    // one flat list.
    ASSERT_GE(ref.size(), at + n * n);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c, ++at)
        EXPECT_NEAR(M(r, c), ref[at], 1e-10 * std::max(1.0, std::fabs(ref[at])));
  }
}

// A stamp indexed -R..R and its error.
struct Stamp {
  orv::MArray<float, 2> img, err;
  explicit Stamp(int R)
      : img(orv::Range(-R, R), orv::Range(-R, R)), err(orv::Range(-R, R), orv::Range(-R, R)) {
    err = 1.0f;
  }
};

// This mapping scales by 5 along each axis, with no shift and no cross terms; a[2] and a[3] are
// the cross terms and a[5] and a[6] are the shifts.
const double kUnshifted[7] = {0, 5, 0, 0, 5, 0, 0};

// The literal sum of the surface over the basis columns for every sub-cell:
// the division must agree with it to 1e-12 of the stamp's peak.
TEST(PsfDivvy, FactorisedIntegrationEqualsTheLiteralSum) {
  // Each pixel is cut into Q × Q = 25 × 25 sub-cells, so at scale 5 every fine cell wholly inside
  // one pixel receives 5 × 5 = 25 of them. The output grid is N = 3·5 + 2 = 17.
  const int R = 3, S = 5, K = 2, Q = 5 * S, N = R * S + S / 2;
  Stamp st(R);
  double peak = 0;
  for (int j = -R; j <= R; ++j)
    for (int i = -R; i <= R; ++i) {
      st.img(i, j) =
          static_cast<float>(100 * std::exp(-0.3 * (i - 0.2) * (i - 0.2) - 0.5 * j * j) + 2 + 0.1 * i);
      peak = std::max<double>(peak, st.img(i, j));
    }
  psf p(R, R, S, K);
  orv::MArray<double, 2> out(orv::Range(-N, N), orv::Range(-N, N)),
      eout(orv::Range(-N, N), orv::Range(-N, N));
  // The shifts of −1.3 and 0.7 fine cells make sub-cells straddle fine-cell borders.
  const double a[7] = {0, 5, 0, 0, 5, -1.3, 0.7};
  p.divvy(st.img, st.err, out, eout, a, 0);

  std::vector<orv::MArray<double, 2>> Minv;
  for (int k = 0; k <= K; ++k) {
    const int n = (2 * k + 1) * (2 * k + 1);
    Minv.emplace_back(n, n);
    p.erzeuge_M(Minv.back(), k);
  }
  orv::MArray<double, 2> sum(orv::Range(-N, N), orv::Range(-N, N)),
      count(orv::Range(-N, N), orv::Range(-N, N));
  sum = 0.0;
  count = 0.0;
  // Pixels beyond ±R read as 0, which stands for the zero frame that limits the surface order near
  // the stamp's edge.
  auto pixel = [&](int i, int j) {
    return (std::abs(i) > R || std::abs(j) > R) ? 0.0 : double(st.img(i, j));
  };
  for (int iy = -R; iy <= R; ++iy) {
    for (int ix = -R; ix <= R; ++ix) {
      // The order is cut at the first ring d that contains a zero, to d − 1, and the loop stops
      // there. For example, ix = 3 sees pixel 4 on ring 1 and gets order 0, while ix = 2 is clear
      // on ring 1, meets 4 on ring 2 and gets order 1.
      int k = K;
      for (int d = 1; d <= K && k == K; ++d)
        for (int c = -d; c <= d; ++c)
          if (pixel(ix + c, iy - d) == 0 || pixel(ix + c, iy + d) == 0 || pixel(ix - d, iy + c) == 0 ||
              pixel(ix + d, iy + c) == 0)
            k = std::min(k, d - 1);
      const int m = 2 * k + 1;
      // The centre comes first, then the neighbours in dy-major order, matching M's rows. Minv·b
      // then gives the coefficients in (p, q) order, with p the power of y and q the power of x.
      std::vector<double> b{pixel(ix, iy)};
      for (int dy = -k; dy <= k; ++dy)
        for (int dx = -k; dx <= k; ++dx)
          if (dx || dy) b.push_back(pixel(ix + dx, iy + dy));
      std::vector<double> coef(m * m, 0.0);
      for (int r = 0; r < m * m; ++r)
        for (int c = 0; c < m * m; ++c) coef[r] += Minv[k](r + 1, c + 1) * b[c];
      for (int t = 1; t <= Q; ++t) {
        for (int s = 1; s <= Q; ++s) {
          // f is the surface integrated exactly over sub-cell (s, t) of the unit pixel, since ∫
          // x^(q−1) over [a, b] is (b^q − a^q)/q.
          double f = 0;
          for (int pp = 1; pp <= m; ++pp)
            for (int q = 1; q <= m; ++q)
              f += coef[(pp - 1) * m + q - 1] *
                   (std::pow(s / double(Q), q) - std::pow((s - 1) / double(Q), q)) *
                   (std::pow(t / double(Q), pp) - std::pow((t - 1) / double(Q), pp)) / (pp * q);
          // X and Y are the sub-cell's centre relative to the pixel centre, in the range
          // −0.48..0.48. The landing cell is the one below u. For ix = 0 and s = 1, u = 5·(−0.48)
          // − 1.3 + 0.5 = −3.2, which lands in cell −4.
          const double X = (s - 1) * (1.0 / Q) - 0.5 + 0.5 * (1.0 / Q),
                       Y = (t - 1) * (1.0 / Q) - 0.5 + 0.5 * (1.0 / Q);
          const double u = a[1] * (ix + X) + a[5] + 0.5, v = a[4] * (iy + Y) + a[6] + 0.5;
          const int fx = static_cast<int>(u < 0 ? u - 1 : u), fy = static_cast<int>(v < 0 ? v - 1 : v);
          if (std::abs(fx) > N || std::abs(fy) > N) continue;
          sum(fx, fy) += f;
          count(fx, fy) += 1;
        }
      }
    }
  }
  int compared = 0;
  for (int j = -N; j <= N; ++j)
    for (int i = -N; i <= N; ++i) {
      if (count(i, j) == 0) continue;
      // The landing of a sub-cell on a cell border may differ in the last bit of
      // its coordinate; compare cells whose counts agree with a whole pixel.
      if (count(i, j) != 25) continue;
      ++compared;
      // For a full count of 25, count/Q² = 1/25, so the expected value reduces to the literal sum
      // itself.
      EXPECT_NEAR(out(i, j), sum(i, j) / (count(i, j) / (Q * Q)) / (S * S), 1e-12 * peak) << i << "," << j;
    }
  // At least 500 of the 35 × 35 cells must have received whole-pixel counts.
  EXPECT_GT(compared, 500);
}

TEST(PsfDivvy, FluxSymmetryOrdersAndMasks) {
  const int R = 3, S = 5, N = R * S + S / 2;
  orv::MArray<double, 2> out(orv::Range(-N, N), orv::Range(-N, N)),
      eout(orv::Range(-N, N), orv::Range(-N, N));
  // K = 0 on a uniform stamp: every covered cell 1/25, also when shifted.
  // The last mapping has cross terms (a slight rotation): the general landing path.
  for (double shift : {0.0, -0.5, 1.7, 0.25}) {
    psf p(R, R, S, 0);
    Stamp st(R);
    st.img = 1.0f;
    const double cross = shift == 0.25 ? 0.3 : 0.0;
    // With cross = 0.3, a[2] and a[3] are non-zero with opposite signs, which forces the general
    // landing path.
    const double a[7] = {0, 5, cross, -cross, 5, shift, 0};
    p.divvy(st.img, st.err, out, eout, a, 0);
    int covered = 0;
    for (int j = -N; j <= N; ++j)
      for (int i = -N; i <= N; ++i)
        if (out(i, j) != 0) {
          ++covered;
          EXPECT_NEAR(out(i, j), 1.0 / 25, 1e-15) << shift << " " << i << "," << j;
        }
    // For N = 17 that is 1024 cells; shifts may leave only the outermost frame empty.
    EXPECT_GE(covered, (2 * N - 2) * (2 * N - 2));
  }
  // K = 2, unshifted: fine cells sum to the stamp sum; a symmetric stamp gives a symmetric grid.
  psf p(R, R, S, 2);
  Stamp st(R);
  double total = 0;
  for (int j = -R; j <= R; ++j)
    for (int i = -R; i <= R; ++i)
      total += st.img(i, j) = static_cast<float>(50 * std::exp(-0.4 * (i * i + j * j)) + 1);
  p.divvy(st.img, st.err, out, eout, kUnshifted, 0);
  // Redistribution keeps the flux, so the fine cells sum to the stamp's sum.
  EXPECT_NEAR(orv::sum(out), total, 1e-10 * total);
  for (int j = -N; j <= N; ++j)
    for (int i = -N; i <= N; ++i) {
      EXPECT_NEAR(out(i, j), out(-i, -j), 1e-12 * 50);
      EXPECT_NEAR(out(i, j), out(j, i), 1e-12 * 50);
    }
  // A ramp along x: order-0 pixels (outermost, or with a zero neighbour) are
  // flat across their five cells, higher orders rise with the ramp.
  for (int j = -R; j <= R; ++j)
    for (int i = -R; i <= R; ++i) st.img(i, j) = static_cast<float>(10 + i);
  // Each pixel's five sub-columns span fine cells 5i−2..5i+2, and the two ends are compared. The
  // ramp rises by 1 per pixel, so any surface of order 1 or higher differs by well over 0.01
  // across a pixel.
  st.img(0, 3) = 0.0f;  // pixel (0, 2) has a zero direct neighbour
  p.divvy(st.img, st.err, out, eout, kUnshifted, 0);
  struct Pixel {
    int i, j;
    bool flat;
  };
  for (const Pixel& px : {Pixel{-3, 0, true}, Pixel{3, -1, true}, Pixel{0, 2, true}, Pixel{-2, 0, false},
                          Pixel{1, 1, false}, Pixel{0, 0, false}}) {
    const double left = out(5 * px.i - 2, 5 * px.j), right = out(5 * px.i + 2, 5 * px.j);
    if (px.flat)
      EXPECT_NEAR(left, right, 1e-12) << px.i << "," << px.j;
    else
      EXPECT_GT(right - left, 0.01) << px.i << "," << px.j;
  }
  // A masked pixel (value 0, error -1) leaves its cells at 0 with error -1.
  st.img = 3.0f;
  st.img(1, -1) = 0.0f;
  st.err(1, -1) = -1.0f;
  // Pixel (1, −1) covers fine cells i = 3..7 and j = −7..−3, which must all stay at 0 with error
  // −1. The unmasked centre still gets flux.
  p.divvy(st.img, st.err, out, eout, kUnshifted, 0);
  for (int j = -7; j <= -3; ++j)
    for (int i = 3; i <= 7; ++i) {
      EXPECT_EQ(out(i, j), 0.0);
      EXPECT_EQ(eout(i, j), -1.0);
    }
  EXPECT_GT(out(0, 0), 0.0);
}

// The order of a pixel's surface on a 7 x 7 stamp indexed -3..3 (K = 2): the zero frame makes
// the outermost ring order 0 and the next ring order 1; a zero in the stamp limits its
// neighbours alike, a zero at distance 1 giving order 0 and one at distance 2 order 1.
TEST(PsfDivvy, SurfaceOrderFollowsTheNearestRingWithAZero) {
  struct Zero {
    int i, j;
  };
  struct Case {
    const char* what;
    int K;
    std::vector<Zero> zeros;
    int ix, iy, order;
  };
  const Case cases[] = {
      {"centre, no zero", 2, {}, 0, 0, 2},
      {"one ring in", 2, {}, 2, -1, 1},
      {"corner one ring in", 2, {}, -2, -2, 1},
      {"outermost column", 2, {}, 3, 0, 0},
      {"outermost corner", 2, {}, -3, 3, 0},
      {"zero beside", 2, {{1, 0}}, 0, 0, 0},
      {"zero diagonal", 2, {{-1, 1}}, 0, 0, 0},
      {"zero two away", 2, {{0, -2}}, 0, 0, 1},
      {"zero on the second ring's corner", 2, {{2, 2}}, 0, 0, 1},
      {"zero three away", 2, {{3, 0}}, 0, 0, 2},
      {"K = 1, centre", 1, {}, 0, 0, 1},
      {"K = 1, zero two away", 1, {{2, 0}}, 0, 0, 1},
      {"K = 0", 0, {{1, 0}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Stamp st(3);
    st.img = 5.0f;
    for (const Zero& z : c.zeros) st.img(z.i, z.j) = 0.0f;
    // The order is read from the padded image, so the ±3 stamp edge acts as zeros. A zero outside
    // the first K rings, as in "zero three away", leaves the full order K.
    const psf_divvy::PaddedStamp padded = psf_divvy::padded_stamp(st.img, st.err, c.K);
    EXPECT_EQ(psf_divvy::surface_order(padded.image, c.ix, c.iy, c.K), c.order) << c.what;
  }
}

TEST(PsfDivvy, VerboseLinesAndCountFile) {
  const std::string dir = test_support::programScratchDir("psf_divvy_verbose");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const int R = 2, S = 3, N = R * S + S / 2;
  psf p(R, R, S, 1);
  Stamp st(R);
  st.img = 2.0f;
  orv::MArray<double, 2> out(orv::Range(-N, N), orv::Range(-N, N)),
      eout(orv::Range(-N, N), orv::Range(-N, N));
  testing::internal::CaptureStdout();
  p.divvy(st.img, st.err, out, eout, kUnshifted, 3);
  // Verbose level 3 prints nothing here and writes no count file; level 4 does both.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::exists("count.fits"));
  testing::internal::CaptureStdout();
  p.divvy(st.img, st.err, out, eout, kUnshifted, 4);
  const std::string text = testing::internal::GetCapturedStdout();
  std::cout << std::setprecision(6);
  // The expected text lists the stamp ranges −2..2 and grid ranges −7..7, since N = 2·3 + 1 = 7.
  // The basis size is 15 · 15 · 9 · 2 = 4050, with 15 = 2N + 1 and 9 = (2K + 1)² for K = 1.
  EXPECT_EQ(text.rfind("-2...2\n-2...2\n-7...7\n-7...7\nGroesse integ_basis: " +
                           std::to_string(15 * 15 * 9 * 2) + "\n\n    ended after ",
                       0),
            0u)
      << text;
  // Twenty-five pixels of 2 give a sum of 50, which the division keeps up to rounding.
  EXPECT_NE(text.find(" sec\nsum :      49.99999999999"), std::string::npos) << text;
  psf_test::expectFitsverifyClean("count.fits");
  std::filesystem::current_path(previous);
}

}  // namespace
