// Profile fits: the model derivatives against finite differences, fmoffat
// against scipy's curve_fit, its status and output rules, and fgauss's centre.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>

#include "numerics/random.h"
#include "psf/korven_lib.h"
#include "tests/psf/psf_fixtures.h"

namespace {

constexpr double kProfileFree = 12345.0;
constexpr double kProfilePi = std::numbers::pi;

// Builds an array indexed from 1: the k-th list element lands at index k, so vec({2, 100}) gives
// a(1) = 2 and a(2) = 100.
orv::MArray<double, 1> vec(std::initializer_list<double> v) {
  orv::MArray<double, 1> a(static_cast<int>(v.size()));
  int i = 1;
  for (double x : v) a(i++) = x;
  return a;
}

// A fitter object only to call funcs.
template <class Model>
struct ModelProbe {
  // The probe only calls funcs, so this single-element array serves as each of the four data
  // arrays the model is built from, and their values never matter.
  orv::MArray<double, 1> one = vec({1.0});
  orv::MArray<double, 1> a;
  orv::MArray<int, 1> ia;
  // Members initialise in declaration order, so model must stay declared after one, a and ia,
  // which its constructor receives.
  Model model;
  // The comma expression sets every entry of ia to 1 before ia is handed to the model; a is
  // already a copy of start at that point.
  explicit ModelProbe(orv::MArray<double, 1> start)
      : a(start), ia(start.length(1)), model(one, one, one, one, a, (ia = 1, ia)) {}
};

// Every derivative of the model at parameters p against a central difference
// with step 1e-5 (relative), 1e-6 relative agreement.
template <class Model>
void checkDerivatives(const std::vector<double>& p) {
  // m is 10 for the Moffat vectors and 7 for the Gauss ones.
  const int m = static_cast<int>(p.size());
  const double points[][2] = {{0.3, -0.2}, {2.0, 1.0}, {-3.0, 2.5}, {1.5, -4.0}};
  orv::MArray<double, 1> a(m);
  for (int l = 1; l <= m; ++l) a(l) = p[l - 1];
  ModelProbe<Model> probe(a);
  for (const auto& pt : points) {
    double y0;
    orv::MArray<double, 1> d(m), scratch(m);
    // funcs returns 0 on success and writes the model value to y0 and the analytic derivatives to
    // d.
    ASSERT_EQ(probe.model.funcs(pt[0], pt[1], a, y0, d), 0);
    for (int l = 1; l <= m; ++l) {
      // The step scales with the parameter, with a floor of 1e-5: a(l) = 500 gives h = 5e-3, while
      // a(l) = 0.3 gives h = 1e-5.
      const double h = 1e-5 * std::max(1.0, std::fabs(a(l)));
      orv::MArray<double, 1> up(m), down(m);
      // Each pair starts from a full copy so that only parameter l differs from a.
      up = a;
      down = a;
      up(l) += h;
      down(l) -= h;
      double yu, yd;
      // The perturbed calls' derivatives go to scratch, leaving d holding those at a.
      probe.model.funcs(pt[0], pt[1], up, yu, scratch);
      probe.model.funcs(pt[0], pt[1], down, yd, scratch);
      const double fd = (yu - yd) / (2 * h);
      // The tolerance is relative to the difference quotient, but never below 1e-6 absolute.
      EXPECT_NEAR(d(l), fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "parameter " << l << " of " << m;
    }
  }
}

TEST(PsfProfileModels, DerivativesMatchCentralDifferences) {
  // Moffat: sky, amplitude, a3, a4, x, y, angle, beta, slopes.
  const std::vector<std::vector<double>> moffat = {
      {10, 500, 0.4, 0.3, 0.2, -0.3, 0.3, 1.5, 0.02, -0.01},
      {0, 80, 0.25, 0.6, -1.1, 0.7, 2.0, 3.0, 0, 0},
      {5, 1e3, 0.9, 0.5, 0.4, 0.1, -0.7, 6.0, 0.1, 0.2},
  };
  for (const auto& p : moffat) checkDerivatives<Class_moffat_fit>(p);
  const std::vector<std::vector<double>> gauss = {{3, 200, 0.3, 0.1, 0.2, -0.3, 0.4},
                                                  {0, 50, 0.05, 0.5, -1.0, 0.5, 1.9}};
  for (const auto& p : gauss) checkDerivatives<Class_gauss_fit>(p);
  // Far out the profile underflows: the plane alone, its derivatives only;
  // a profile that would overflow fails the model.
  orv::MArray<double, 1> a = vec({2, 100, 1e3, 1e3, 0, 0, 0, 50, 0.5, 0.25});
  // With a3 = a4 = 1e3 at (4, 8) the base is about 1 + 1e6·r², and the power -50 underflows to 0.
  ModelProbe<Class_moffat_fit> probe(a);
  orv::MArray<double, 1> d(10);
  double yfit;
  ASSERT_EQ(probe.model.funcs(4, 8, a, yfit, d), 0);
  // The plane alone: 2 + 0.5·4 + 0.25·8 = 6.
  EXPECT_EQ(yfit, 2 + 0.5 * 4 + 0.25 * 8);
  for (int l = 2; l <= 8; ++l) EXPECT_EQ(d(l), 0.0);
  // The slope derivatives are the sample coordinates, 4 and 8.
  EXPECT_EQ(d(9), 4.0);
  EXPECT_EQ(d(10), 8.0);
  // A beta of -50 raises that huge base to +50, which overflows, so funcs answers -1.
  orv::MArray<double, 1> b = vec({2, 100, 1e3, 1e3, 0, 0, 0, -50, 0, 0});
  EXPECT_EQ(probe.model.funcs(4, 8, b, yfit, d), -1);
}

// The fields follow the model's parameter order, a1 to a10, used by the derivative vectors and by
// the script.
struct Truth {
  double sky, amp, a3, a4, xc, yc, angle, beta, sx, sy;
};

// A point-sampled elliptical Moffat on a tilted sky, indices -h..h.
void moffatStamp(const Truth& t, int h, double noise, double errorValue, orv::MArray<double, 2>& img,
                 orv::MArray<double, 2>& err) {
  // makeReference gives the caller's arrays fresh storage indexed -h..h on both axes.
  img.makeReference(orv::MArray<double, 2>(orv::Range(-h, h), orv::Range(-h, h)));
  err.makeReference(orv::MArray<double, 2>(orv::Range(-h, h), orv::Range(-h, h)));
  // A fixed seed makes each stamp's noise the same on every run.
  long seed = -11;
  for (int i = -h; i <= h; ++i) {
    for (int j = -h; j <= h; ++j) {
      // The offsets are rotated by angle into the u and v axes, matching the script's model.
      const double dx = i - t.xc, dy = j - t.yc;
      const double u = dx * std::cos(t.angle) + dy * std::sin(t.angle);
      const double v = dy * std::cos(t.angle) - dx * std::sin(t.angle);
      // a3 and a4 enter only squared, which is why the script takes their absolute values before
      // comparing.
      const double m = t.amp * std::pow(1 + t.a3 * t.a3 * u * u + t.a4 * t.a4 * v * v, -t.beta);
      img(i, j) = t.sky + t.sx * i + t.sy * j + m + noise * rangau(seed);
      err(i, j) = errorValue;
    }
  }
}

// fmoffat against curve_fit of an independent coding of the model, same
// sample pixels, same start values, all ten parameters free.
TEST(PsfFmoffat, AgreesWithScipyCurveFit) {
  const std::string dir = test_support::programScratchDir("psf_fmoffat");
  struct Case {
    Truth truth;
    double noise;
  };
  const Case cases[] = {{{20, 800, 0.45, 0.3, 0.3, -0.2, 0.4, 2.5, 0.3, -0.2}, 0.0},
                        {{20, 800, 0.45, 0.3, 0.3, -0.2, 0.4, 2.5, 0.3, -0.2}, 2.0},
                        {{5, 300, 0.3, 0.5, -0.6, 0.4, -0.5, 4.0, 0, 0.1}, 1.0}};
  const psf p;
  for (const Case& c : cases) {
    orv::MArray<double, 2> img, err;
    // The error equals the noise sigma. A noise-free stamp uses 1 instead, because the script
    // drops pixels whose error is not above 0.
    moffatStamp(c.truth, 8, c.noise, c.noise > 0 ? c.noise : 1.0, img, err);
    // The start position is a whole pixel, so its offset from the nearest pixel is 0, as x0 = y0 =
    // 0 in the script.
    double sky = kProfileFree, sx = kProfileFree, sy = kProfileFree, x = 100.0, y = 50.0;
    double amp, a3, a4, angle, beta, chi;
    const int status =
        p.fmoffat(img, err, sky, sx, sy, 1.0, 8.0, 0.5, 20.0, x, y, amp, a3, a4, angle, beta, chi, 0);
    ASSERT_EQ(status, 0);
    {
      // Each line holds i, j, value and error to 17 digits, so the script reads the same doubles
      // fmoffat saw.
      std::ofstream out(dir + "/stamp.txt");
      out << std::setprecision(17);
      for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) out << i << " " << j << " " << img(i, j) << " " << err(i, j) << "\n";
    }
    // The script repeats fmoffat's sample (nonzero, error above 0, inside r(r + 1) = 72) and its
    // start values. It then folds the angle into [0, π) and into about ±π/4, exchanging a3 and a4
    // when it subtracts π/2. For example, 100° becomes 10° with the axes exchanged, and 150°
    // becomes -30°.
    const std::string script = R"(
import numpy as np
from scipy.optimize import curve_fit
i, j, z, e = np.loadtxt('stamp.txt', unpack=True)
x0, y0 = 0.0, 0.0   # the centre offsets of a start at (100, 50)
r = 8.0
use = (z != 0) & (e > 0) & ((i - x0)**2 + (j - y0)**2 <= r * (r + 1))
xs, ys, zs, es = i[use], j[use], z[use], e[use]
k = np.argmax(z)   # first maximum in scan order (i outer, j inner)
fmin, fmax = 0.5, 20.0
a3 = 1.1305 / ((fmin + fmax) / 2)
p0 = [z.min(), z.max() - z.min(), a3, a3 + 0.1, i[k], j[k], 10.0, 3.0, 0.01, 0.01]
def model(X, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10):
    x, y = X
    dx, dy = x - a5, y - a6
    u = dx * np.cos(a7) + dy * np.sin(a7)
    v = dy * np.cos(a7) - dx * np.sin(a7)
    return a1 + a9 * x + a10 * y + a2 * (1 + (a3 * u)**2 + (a4 * v)**2) ** (-a8)
p, cov = curve_fit(model, (xs, ys), zs, p0=p0, sigma=es, absolute_sigma=True, maxfev=100000,
                   xtol=1e-14, ftol=1e-14)
perr = np.sqrt(np.diag(cov))
chi = np.sqrt(np.sum(((model((xs, ys), *p) - zs) / es)**2) / (len(zs) - 10))
p[2], p[3] = abs(p[2]), abs(p[3])
p[6] = np.fmod(p[6], np.pi); p[6] = np.fmod(p[6] + np.pi, np.pi)
if np.pi / 4 < p[6] < 3 * np.pi / 4:
    p[2], p[3] = p[3], p[2]; perr[2], perr[3] = perr[3], perr[2]; p[6] -= np.pi / 2
if p[6] >= 3 * np.pi / 4: p[6] -= np.pi
print(' '.join(repr(float(v)) for v in p), ' '.join(repr(float(v)) for v in perr), repr(float(chi)))
)";
    // Twenty-one numbers: the ten parameters, their ten standard errors, then the reduced chi.
    const std::vector<double> ref = test_support::numbersIn(test_support::pythonOutputIn(dir, script));
    ASSERT_EQ(ref.size(), 21u);
    const double ours[10] = {sky, amp, a3, a4, x, y, angle, beta, sx, sy};
    const double truth[10] = {c.truth.sky, c.truth.amp,   c.truth.a3,   c.truth.a4, c.truth.xc,
                              c.truth.yc,  c.truth.angle, c.truth.beta, c.truth.sx, c.truth.sy};
    for (int l = 0; l < 10; ++l) {
      // Take the larger of 1e-4 relative and 2 % of scipy's standard error. For example, a
      // reference 800 with error 5 allows max(0.08, 0.1) = 0.1.
      const double tolerance = std::max(1e-4 * std::fabs(ref[l]), 0.02 * ref[10 + l]);
      EXPECT_NEAR(ours[l], ref[l], tolerance + 1e-9) << "parameter " << l + 1 << " noise " << c.noise;
      if (c.noise == 0) {
        // Without noise both fits must also land on the drawn truth.
        EXPECT_NEAR(ours[l], truth[l], 1e-4 * std::max(1.0, std::fabs(truth[l])));
      }
    }
    if (c.noise > 0) {
      // Chi is compared only with noise, since a noise-free chi is near 0 and a relative tolerance
      // on it would be empty.
      EXPECT_NEAR(chi, ref[20], 1e-3 * ref[20]);
    }
  }
}

TEST(PsfFmoffat, StatusTableAndOutputs) {
  const psf p;
  struct Case {
    const char* what;
    Truth truth;
    double errorValue, betaMin, betaMax, fwhmMin, fwhmMax;
    int usable;  // pixels kept nearest the centre, 0 = all
    int expected;
  };
  const Truth star{10, 500, 0.45, 0.3, 0.2, -0.1, 0.3, 2.5, 0, 0};
  // With beta 2.5 the FWHM along a4 is 2√(2^0.4 − 1)/0.3 ≈ 1.1305/0.3 ≈ 3.77, which exceeds 2 and
  // gives -3. A beta of 2.5 above 2 gives -4. Amplitude 2 against errors of 1e3 gives -6. A centre
  // at 9.5 on a -6..6 stamp gives -5, with the FWHM bound widened to 40.
  const Case cases[] = {
      {"good", star, 1.0, 1.0, 8.0, 0.5, 20.0, 0, 0},
      {"FWHM above the bound", star, 1.0, 1.0, 8.0, 0.5, 2.0, 0, -3},
      {"beta above the bound", star, 1.0, 1.0, 2.0, 0.5, 20.0, 0, -4},
      {"amplitude not significant",
       {10, 2, 0.45, 0.3, 0.2, -0.1, 0.3, 2.5, 0, 0},
       1e3,
       1.0,
       8.0,
       0.5,
       20.0,
       0,
       -6},
      {"centre outside", {10, 500, 0.45, 0.3, 9.5, 0.0, 0.3, 2.5, 0, 0}, 1.0, 1.0, 8.0, 0.5, 40.0, 0, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orv::MArray<double, 2> img, err;
    moffatStamp(c.truth, 6, 0.0, c.errorValue, img, err);
    double sky = kProfileFree, sx = kProfileFree, sy = kProfileFree, x = 20.0, y = 30.0;
    // The -7 sentinels show which outputs fmoffat wrote.
    double amp = -7, a3 = -7, a4 = -7, angle = -7, beta = -7, chi = -7;
    const int status = p.fmoffat(img, err, sky, sx, sy, c.betaMin, c.betaMax, c.fwhmMin, c.fwhmMax, x, y, amp,
                                 a3, a4, angle, beta, chi, 0);
    EXPECT_EQ(status, c.expected);
    EXPECT_NE(chi, -7);
    if (status == 0) {
      EXPECT_NEAR(x, c.truth.xc, 1e-6);
      EXPECT_NEAR(beta, c.truth.beta, 1e-6);
      EXPECT_NEAR(sky, c.truth.sky, 1e-6);
    } else {
      // Only chi is written; x and y are the offsets from the nearest pixel.
      EXPECT_EQ(amp, -7);
      EXPECT_EQ(beta, -7);
      EXPECT_EQ(sky, kProfileFree);
      // The starts 20 and 30 are whole pixels, so the offsets written on failure are 0.
      EXPECT_EQ(x, 0.0);
      EXPECT_EQ(y, 0.0);
    }
  }
}

TEST(PsfFmoffat, SampleSizeAngleAndVerboseRow) {
  const psf p;
  // 9 usable pixels give -2 (or a check's status), 10 give 0 (plane and beta held).
  for (int kept : {9, 10}) {
    orv::MArray<double, 2> img, err;
    moffatStamp({0, 500, 0.6, 0.5, 0.1, 0.05, 0.2, 2.5, 0, 0}, 4, 0.0, 1.0, img, err);
    // The kept set is the centre, its four neighbours, the four diagonals, then (2, 0), so 9 and
    // 10 differ by a single pixel.
    const int order[][2] = {{0, 0}, {1, 0},   {-1, 0}, {0, 1},  {0, -1},
                            {1, 1}, {-1, -1}, {1, -1}, {-1, 1}, {2, 0}};
    orv::MArray<double, 2> kept_img(orv::Range(-4, 4), orv::Range(-4, 4));
    // Zero pixels are not used, so only the kept entries form the sample.
    kept_img = 0.0;
    for (int k = 0; k < kept; ++k) kept_img(order[k][0], order[k][1]) = img(order[k][0], order[k][1]);
    double sky = 0, sx = 0, sy = 0, x = 0, y = 0, amp, a3, a4, angle, beta, chi;
    // Equal beta bounds of 2.5 hold beta, and a zero sky and slopes hold the plane, as the comment
    // above states.
    const int status =
        p.fmoffat(kept_img, err, sky, sx, sy, 2.5, 2.5, 0.5, 20.0, x, y, amp, a3, a4, angle, beta, chi, 0);
    if (kept == 9)
      EXPECT_NE(status, 0);
    else
      EXPECT_EQ(status, 0);
  }
  // Fitted angles of 100 and 150 degrees come back as 10 (axes exchanged) and -30.
  struct AngleCase {
    double degrees, expected;
    bool exchanged;
  };
  for (const AngleCase& c : {AngleCase{100, 10, true}, AngleCase{150, -30, false}}) {
    orv::MArray<double, 2> img, err;
    const Truth t{5, 400, 0.5, 0.3, 0.1, 0.1, c.degrees * kProfilePi / 180, 3.0, 0, 0};
    moffatStamp(t, 7, 0.0, 1.0, img, err);
    double sky = kProfileFree, sx = kProfileFree, sy = kProfileFree, x = 0, y = 0, amp, a3, a4, angle, beta,
           chi;
    ASSERT_EQ(p.fmoffat(img, err, sky, sx, sy, 1.0, 8.0, 0.5, 20.0, x, y, amp, a3, a4, angle, beta, chi, 0),
              0);
    // The angle comes back folded as in the script: 100° → 10° and 150° → -30°.
    EXPECT_NEAR(angle * 180 / kProfilePi, c.expected, 1e-6);
    EXPECT_NEAR(a3, c.exchanged ? t.a4 : t.a3, 1e-7);
    EXPECT_NEAR(a4, c.exchanged ? t.a3 : t.a4, 1e-7);
  }
  // Both slopes 0: the sky starts at the sky argument (here the free marker)
  // and is fitted (the verbose rows show the start); verbose 3 prints one row
  // of 13 fields of width 12.
  orv::MArray<double, 2> img, err;
  moffatStamp({7, 300, 0.5, 0.4, 0, 0, 0.1, 3.0, 0, 0}, 6, 0.0, 1.0, img, err);
  double sky = kProfileFree, sx = 0, sy = 0, x = 3.0, y = -2.0, amp, a3, a4, angle, beta, chi;
  testing::internal::CaptureStdout();
  p.fmoffat(img, err, sky, sx, sy, 1.0, 8.0, 0.5, 20.0, x, y, amp, a3, a4, angle, beta, chi, 4);
  std::string out = testing::internal::GetCapturedStdout();
  std::istringstream lines(out);
  std::string title, start, last;
  std::getline(lines, title);
  std::getline(lines, start);
  // The second line of verbose 4 output is the start row; its first number is the starting sky.
  EXPECT_NEAR(test_support::numbersIn(start).at(0), kProfileFree, 1e-6) << start;

  // The previous call overwrote these, so the free markers and start position are set again.
  sky = kProfileFree, sx = kProfileFree, sy = kProfileFree, x = 3.0, y = -2.0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.fmoffat(img, err, sky, sx, sy, 1.0, 8.0, 0.5, 20.0, x, y, amp, a3, a4, angle, beta, chi, 3), 0);
  out = testing::internal::GetCapturedStdout();
  std::cout << std::defaultfloat << std::setprecision(6);
  // Thirteen fields of width 12 plus the newline: 157 characters.
  ASSERT_EQ(out.size(), 13u * 12 + 1) << out;
  const std::vector<double> row = test_support::numbersIn(out);
  ASSERT_EQ(row.size(), 13u);
  int inCircle = 0;
  // 42 = r(r + 1) with r = 6, the sample circle; every pixel here is nonzero because the sky is 7.
  for (int i = -6; i <= 6; ++i)
    for (int j = -6; j <= 6; ++j) inCircle += i * i + j * j <= 42;
  EXPECT_EQ(row[2], inCircle);
  // The star sits at offset 0, so row 7 should give back the start x of 3.0 and row 8 the start y
  // of -2.0.
  EXPECT_NEAR(row[3], 7.0, 0.006);    // sky at the centre
  EXPECT_NEAR(row[6], 300.0, 0.006);  // amplitude
  EXPECT_NEAR(row[7], 3.0, 0.006);    // x in the image
  EXPECT_NEAR(row[8], -2.0, 0.006);
  EXPECT_NEAR(row[12], 3.0, 0.006);  // beta
}

// fgauss on sky-free Gaussian stamps: the centre to 1e-3 pixel of the truth
// and of photutils' centroid_2dg; the sample circle is strict.
TEST(PsfFgauss, CentreAndStrictCircle) {
  const std::string dir = test_support::programScratchDir("psf_fgauss");
  const psf p;
  // Sub-pixel centres on both axes, including a negative x and a zero x.
  const double centres[][2] = {{0.3, -0.2}, {-0.45, 0.1}, {0.0, 0.4}};
  double fitted[3][2];
  for (int k = 0; k < 3; ++k) {
    const auto& c = centres[k];
    orv::MArray<double, 2> img(orv::Range(-6, 6), orv::Range(-6, 6)),
        err(orv::Range(-6, 6), orv::Range(-6, 6));
    std::ofstream out(dir + "/g" + std::to_string(k) + ".txt");
    out << std::setprecision(17);
    // The j loop is outer, so each text row is one j and each column one i; centroid_2dg's first
    // value is therefore along i.
    for (int j = -6; j <= 6; ++j) {
      for (int i = -6; i <= 6; ++i) {
        const double dx = i - c[0], dy = j - c[1];
        const double u = dx * std::cos(0.3) + dy * std::sin(0.3), v = dy * std::cos(0.3) - dx * std::sin(0.3);
        img(i, j) = 1000 * std::exp(-(0.35 * u * u + 0.2 * v * v));
        err(i, j) = 1.0;
        out << img(i, j) << (i == 6 ? "\n" : " ");
      }
    }
    out.close();
    // Whole-pixel starts, far from the stamp's own indices.
    double x = 40.0, y = 60.0, amp;
    EXPECT_EQ(p.fgauss(img, err, x, y, amp, 0.0, 0), 0);
    EXPECT_NEAR(x, c[0], 1e-3);
    EXPECT_NEAR(y, c[1], 1e-3);
    fitted[k][0] = x;
    fitted[k][1] = y;
  }
  const std::vector<double> ref = test_support::numbersIn(test_support::pythonOutputIn(dir, R"(
import numpy as np
from photutils.centroids import centroid_2dg
for k in range(3):
    print(*centroid_2dg(np.loadtxt('g%d.txt' % k)))
)"));
  ASSERT_EQ(ref.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    // Column 0 of the text is i = -6, so subtracting 6 puts photutils' centre in stamp indices.
    EXPECT_NEAR(fitted[k][0], ref[2 * k] - 6, 1e-3);
    EXPECT_NEAR(fitted[k][1], ref[2 * k + 1] - 6, 1e-3);
  }
  // r = 4: r(r + 1) = 20. Ten usable pixels, one of them at distance² 20:
  // the Gaussian fit has only nine; at distance² 17 it has ten.
  for (int far : {2, 1}) {
    orv::MArray<double, 2> img(orv::Range(-4, 4), orv::Range(-4, 4)),
        err(orv::Range(-4, 4), orv::Range(-4, 4));
    img = 0.0;
    err = 1.0;
    const int pixels[][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (const auto& px : pixels) img(px[0], px[1]) = 100 * std::exp(-0.5 * (px[0] * px[0] + px[1] * px[1]));
    // 0.01 is nonzero, so the pixel counts whenever it lies inside the circle.
    img(4, far) = 0.01;
    double x = 0, y = 0, amp;
    EXPECT_EQ(p.fgauss(img, err, x, y, amp, 0.0, 0), far == 2 ? -1 : 0);
  }
  // An empty sample runs no fit.
  orv::MArray<double, 2> zero(orv::Range(-3, 3), orv::Range(-3, 3));
  zero = 0.0;
  double x = 5.2, y = 1.0, amp = 3;
  EXPECT_EQ(p.fgauss(zero, zero, x, y, amp, 0.0, 0), -1);
  double sky = kProfileFree, sx = kProfileFree, sy = kProfileFree, a3, a4, angle, beta, chi = -1;
  EXPECT_EQ(p.fmoffat(zero, zero, sky, sx, sy, 1.0, 5.0, 0.5, 9.0, x, y, amp, a3, a4, angle, beta, chi, 0),
            -2);
  // Even with no sample fmoffat writes chi, here as 0.
  EXPECT_EQ(chi, 0.0);
}

}  // namespace
