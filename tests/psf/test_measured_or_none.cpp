// The cases of issue 86, each as a client met it: a PSF read into an object of other sizes, the
// free marker taken for a sky, a pixel that cannot be used at a star's centre, an aperture at the
// lower edge, and sizes and values that no profile has. Each now answers with a measurement or
// with the one answer of its call that no measurement can take (korven_lib.h). Beside them, the
// calls of the saved fuzz input tests/fuzz/crashes/fuzz_call_sequences/read-psf-then-create-psf
// with every range they read checked against the grid: the replay's memory layout under g++ does
// not show the read outside the grid that libFuzzer's did.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>

#include "psf/korven_lib.h"
#include "tests/psf/psf_fixtures.h"

namespace psf_measured_or_none {

namespace fs = std::filesystem;

// Standard output captured while it lives.
class Captured {
 public:
  Captured() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~Captured() { std::cout.rdbuf(old_); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

// A field of Gaussian stars of FWHM 3 px on a sky of 0, errors 1 + the square root of the value.
struct Field {
  orv::MArray<float, 2> image{96, 96}, error{96, 96};
  orv::MArray<double, 1> x{4}, y{4};
  Field() {
    const double places[4][3] = {{24.3, 25.7, 5e4}, {70.2, 23.4, 4e4}, {26.6, 71.1, 6e4}, {69.8, 70.5, 3e4}};
    const double s = 3.0 / 2.3548200450309493;
    for (int j = 1; j <= 96; ++j)
      for (int i = 1; i <= 96; ++i) {
        double v = 0;
        for (const auto& p : places)
          v += p[2] * std::exp(-((i - p[0]) * (i - p[0]) + (j - p[1]) * (j - p[1])) / (2 * s * s)) /
               (2 * M_PI * s * s);
        image(i, j) = static_cast<float>(v);
        error(i, j) = static_cast<float>(1.0 + std::sqrt(v));
      }
    for (int k = 1; k <= 4; ++k) x(k) = places[k - 1][0], y(k) = places[k - 1][1];
  }
};

// Makes the PSF of p from the field's stars with the sky planes fixed at 0.
void createFrom(psf& p, const Field& f) {
  p.create_psf(f.image, f.error, f.x, f.y, 0.0, 0.0, 0.0, 1.0, 8.0, 1.0, 10.0, false, 0);
}

class PsfMeasuredOrNoneFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::programScratchDir("psf_measured_or_none");
    previous = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override { fs::current_path(previous); }
  std::string dir;
  fs::path previous;
};

// Case 1: a PSF written by a (6, 6, 7, 2) object and read by a (6, 10, 9, 2) one is refused (its
// 91 cells are no fine grid of S = 9); read by a (6, 10, 7, 2) object it takes R = 6 and measures
// what the writer measures, bit for bit.
TEST_F(PsfMeasuredOrNoneFiles, APsfReadIntoOtherSizesMeasuresAsItsWriterOrIsRefused) {
  const Field f;
  psf writer(6, 6, 7, 2);
  {
    const Captured quiet;
    createFrom(writer, f);
    writer.normalize_psf();
  }
  writer.write_psf("m.fits");
  writer.calc_base(5, 0);
  double flux, eflux, nchi;
  writer.measure_flux(f.image, f.error, 24.3, 25.7, 5.0, flux, eflux, nchi, 1, 0);

  psf other(6, 10, 9, 2);
  const double* grid = other.get_psf().firstElement();
  {
    const Captured said;
    other.read_psf("m.fits");
    EXPECT_EQ(said.text(), "error: wrong psf-size\na fine grid of 91 x 91 cells is no psf of subgrid 9\n");
  }
  EXPECT_EQ(other.get_psf().firstElement(), grid);
  EXPECT_EQ(other.get_analyt(), 10);
  EXPECT_EQ(other.get_slen(), 94);

  psf wider(6, 10, 7, 2);
  wider.read_psf("m.fits");
  EXPECT_EQ(wider.get_analyt(), 6);
  EXPECT_EQ(wider.get_slen(), 45);
  wider.calc_base(5, 0);
  double f2, e2, n2;
  wider.measure_flux(f.image, f.error, 24.3, 25.7, 5.0, f2, e2, n2, 1, 0);
  psf own(6, 6, 7, 2);
  own.read_psf("m.fits");
  own.calc_base(5, 0);
  double f3, e3, n3;
  own.measure_flux(f.image, f.error, 24.3, 25.7, 5.0, f3, e3, n3, 1, 0);
  EXPECT_EQ(f2, f3);
  EXPECT_EQ(e2, e3);
  EXPECT_EQ(n2, n3);
  EXPECT_NEAR(f2, flux, 1e-4 * flux);  // the file holds the grid in single precision
  EXPECT_NEAR(f2, 5e4, 0.02 * 5e4);
}

// The calls of the saved input read-psf-then-create-psf: psf(0, 2, 6, 1), boxlen 3, analyt 4, a
// surface matrix, the PSF written and read back twice, its norm, an aperture, a shift table
// installed, and create_psf on a 9 x 7 image. The read takes the file's R = 2 for S = 6 (N = 15),
// so that every range the later calls read lies in the grid; create_psf of no star leaves it.
TEST_F(PsfMeasuredOrNoneFiles, TheCallsOfTheSavedFuzzInputReadInsideTheGrid) {
  psf p(0, 2, 6, 1);
  p.set_boxlen(3);
  p.set_analyt(4);
  orv::MArray<double, 2> M;
  EXPECT_EQ(p.erzeuge_M(M, 1), 0);
  for (int pass = 0; pass < 2; ++pass) {
    p.write_psf("p.fits");
    p.read_psf("p.fits");
    // The grid, the object's N and its sizes agree: R·S + S/2 = N, the grid -N..N.
    const int N = p.get_slen(), R = p.get_analyt(), S = p.get_subgrid();
    EXPECT_EQ(N, 15);
    EXPECT_EQ(R * S + S / 2, N);
    EXPECT_EQ(p.get_psf().first(1), -N);
    EXPECT_EQ(p.get_psf().last(1), N);
    EXPECT_EQ(p.get_epsf().last(2), N);
  }
  p.print_norm_psf();
  orv::MArray<float, 2> image(9, 7), error(9, 7);
  image = 10.0f;
  error = 3.0f;
  double flux, eflux;
  aperture(image, error, 8.125, 0.0078, flux, eflux, 3.5, 0.0, 1e20, 0);
  EXPECT_EQ(eflux, -1.0);
  orv::MArray<double, 4> t(orv::Range(-1, 1), orv::Range(-1, 1), orv::Range(-1, 1), orv::Range(-1, 1));
  t = 0.0;
  p.write_all_binned_psf(t);
  const double* grid = p.get_psf().firstElement();
  {
    const Captured said;
    p.create_psf(image, error, orv::MArray<double, 1>(0), orv::MArray<double, 1>(0), 0.0, 0.0, 0.0, 1.0, 5.0,
                 1.0, 6.0, false, 0);
    EXPECT_EQ(said.text(), "error: no star of 0 could be used, psf not changed\n");
  }
  EXPECT_EQ(p.get_psf().firstElement(), grid);
  // The Moffat extension of create_psf reads the cells -B·S..B·S of the grid only when B < R: with
  // R = 2 and B = 3 none; an object whose read gives a larger R reads inside its grid, as the
  // next test checks against the writer's own sizes.
  EXPECT_GE(p.get_boxlen(), p.get_analyt());
}

// create_psf after a read that widens R: the Moffat extension's box -B·S..B·S lies inside the
// grid read, and the PSF made is the one an object of the file's own sizes makes, bit for bit.
TEST_F(PsfMeasuredOrNoneFiles, AReadThenCreateEqualsTheFilesOwnSizes) {
  const Field f;
  psf writer(2, 6, 5, 1);
  writer.generate_gauss(3.0, 3.0, 0.0, 0);
  writer.write_psf("w.fits");
  psf reader(2, 3, 5, 1), own(2, 6, 5, 1);
  reader.read_psf("w.fits");
  ASSERT_EQ(reader.get_analyt(), 6);
  const int N = reader.get_slen(), h = reader.get_boxlen() * reader.get_subgrid();
  EXPECT_LE(h, N);
  EXPECT_EQ(reader.get_psf().first(1), -N);
  const Captured quiet;
  createFrom(reader, f);
  createFrom(own, f);
  ASSERT_EQ(reader.get_psf().numElements(), own.get_psf().numElements());
  for (int j = -N; j <= N; ++j)
    for (int i = -N; i <= N; ++i) {
      ASSERT_EQ(reader.get_psf()(i, j), own.get_psf()(i, j)) << i << " " << j;
      ASSERT_EQ(reader.get_epsf()(i, j), own.get_epsf()(i, j)) << i << " " << j;
    }
}

// Case 2: the free marker as a sky with a fit that cannot succeed (beta held below any a Gaussian
// star takes): each star is left out with a message, and with no star left the PSF stays as it
// was, not a sum of stamps less 12345.
TEST(PsfMeasuredOrNone, AFailedFitOfAFreeSkyLeavesTheStarOut) {
  const Field f;
  psf p(8, 8, 5, 2);
  const Captured said;
  p.generate_gauss(3.0, 3.0, 0.0, 0);
  const double before = orv::sum(p.get_psf());
  p.create_psf(f.image, f.error, f.x, f.y, 12345.0, 12345.0, 12345.0, 1.0, 1.0, 1.0, 10.0, true, 0);
  EXPECT_EQ(orv::sum(p.get_psf()), before);
  EXPECT_NE(said.text().find("star 1 at x = 24.3, y = 25.7: no sky, its Moffat fit failed (status -"),
            std::string::npos)
      << said.text();
  EXPECT_NE(said.text().find("error: no star of 4 could be used, psf not changed\n"), std::string::npos);
  // With a fit that can succeed (a Gaussian is a Moffat profile of a large beta) the stars are
  // used, their fitted skies near the true 0.
  psf q(8, 8, 5, 2);
  q.create_psf(f.image, f.error, f.x, f.y, 12345.0, 12345.0, 12345.0, 1.0, 1e4, 1.0, 10.0, true, 0);
  q.normalize_psf();
  q.calc_base(5, 0);
  double flux, eflux, nchi;
  q.measure_flux(f.image, f.error, 70.2, 23.4, 5.0, flux, eflux, nchi, 2, 0);
  EXPECT_NEAR(flux, 4e4, 0.03 * 4e4);
}

// Case 3: a pixel at the star's centre that cannot be used (NaN, error 0, error NaN) is left out of
// measure_flux as the same pixel 4 px away is; measure_pos does not move the star (answer 1).
TEST(PsfMeasuredOrNone, AnUnusablePixelAtTheCentreIsLeftOutOrTheStarNotMoved) {
  const Field f;
  psf p(6, 6, 7, 2);
  {
    const Captured quiet;
    createFrom(p, f);
    p.normalize_psf();
    p.calc_base(5, 0);
  }
  double clean, eclean, nclean;
  p.measure_flux(f.image, f.error, 24.3, 25.7, 5.0, clean, eclean, nclean, 1, 0);
  for (int kind = 0; kind < 3; ++kind)
    for (const int dx : {0, 4}) {
      Field g;
      if (kind == 0) g.image(24 + dx, 26) = NAN;
      if (kind == 1) g.error(24 + dx, 26) = 0.0f;
      if (kind == 2) g.error(24 + dx, 26) = NAN;
      double flux, eflux, nchi;
      p.measure_flux(g.image, g.error, 24.3, 25.7, 5.0, flux, eflux, nchi, 1, 0);
      EXPECT_NEAR(flux, clean, 0.01 * clean) << kind << " " << dx;
      EXPECT_GT(eflux, eclean) << kind << " " << dx;  // one pixel less
      EXPECT_LT(eflux, 1e100);
      double x = 24.5, y = 25.5;
      const int status = p.measure_pos(g.image, g.error, x, y, flux, eflux, 5.0, 10, 1, 0);
      if (dx == 0) {
        EXPECT_EQ(status, 1) << kind;
        EXPECT_EQ(x, 24.5);
        EXPECT_EQ(y, 25.5);
      } else {
        EXPECT_EQ(status, 0) << kind;
        EXPECT_NEAR(x, 24.3, 0.15);
      }
    }
}

// Case 5: sizes and values that no profile has are refused with their messages; the object
// measures nothing (flux 0, eflux and nchi 1e100) rather than NaN or 0 ± 0.
TEST(PsfMeasuredOrNone, SizesAndValuesThatNoProfileHasAreRefused) {
  const Field f;
  for (const auto& [B, R, S] : {std::tuple{6, 6, 0}, std::tuple{-1, 6, 7}, std::tuple{6, -1, 7},
                                std::tuple{6, 6, INT_MAX}, std::tuple{6, 3000, 7}}) {
    Captured said;
    psf p(B, R, S, 2);
    EXPECT_TRUE(p.get_psf().isEmpty());
    p.generate_gauss(3.0, 3.0, 0.0, 0);
    createFrom(p, f);
    p.calc_base(5, 0);
    double flux = 7, eflux = 7, nchi = 7;
    p.measure_flux(f.image, f.error, 24.3, 25.7, 5.0, flux, eflux, nchi, 1, 0);
    EXPECT_EQ(flux, 0.0);
    EXPECT_EQ(eflux, 1e100);
    EXPECT_EQ(nchi, 1e100);
    const std::string sizes = "error: no psf of boxlen " + std::to_string(B) + ", analyt " +
                              std::to_string(R) + ", subgrid " + std::to_string(S) + ", interpolation 2 in ";
    for (const char* call : {"psf\n", "generate_gauss\n", "create_psf\n", "calc_base\n"})
      EXPECT_NE(said.text().find(sizes + call), std::string::npos) << said.text();
  }
  psf p(6, 6, 7, 2);
  const Captured said;
  for (const double width : {0.0, -3.0, double(NAN), double(INFINITY)}) {
    p.generate_gauss(width, 3.0, 0.0, 0);
    p.generate_moffat(3.0, width, 0.0, 3.0, 0);
    EXPECT_EQ(orv::sum(p.get_psf()), 0.0) << width;
  }
  // A width below what the doubles resolve: the Gaussian's cells are no numbers (refused), the
  // Moffat profile is a point (its central cell 1).
  p.generate_gauss(1e-310, 3.0, 0.0, 0);
  EXPECT_EQ(orv::sum(p.get_psf()), 0.0);
  for (const double beta : {0.0, -1.0, double(NAN), 1e-310}) {
    p.generate_moffat(3.0, 3.0, 0.0, beta, 0);
    EXPECT_EQ(orv::sum(p.get_psf()), 0.0) << beta;
  }
  EXPECT_NE(
      said.text().find("error: no profile of fwhm -3 x 3, angle 0 in generate_gauss, psf not changed\n"),
      std::string::npos);
  EXPECT_NE(said.text().find("error: the profile of fwhm 1e-310 x 3 is no finite number in every cell in "
                             "generate_gauss, psf not changed\n"),
            std::string::npos)
      << said.text();
  p.generate_gauss(3.0, 3.0, 0.0, 0);
  p.normalize_psf();
  p.calc_base(5, 0);
  // A negative radius is no radius, as aperture takes it; a NaN flux adds nothing.
  double flux = 7, eflux = 7, nchi = 7;
  p.measure_flux(f.image, f.error, 24.3, 25.7, -1.0, flux, eflux, nchi, 1, 0);
  EXPECT_EQ(eflux, 1e100);
  orv::MArray<float, 2> image(f.image.length(1), f.image.length(2)),
      error(f.image.length(1), f.image.length(2));
  image = f.image;
  error = f.error;
  p.add_psf(image, error, 40.0, 40.0, NAN, 1e20, -1.0, 0);
  p.add_psf(image, error, 40.0, 40.0, 1e300, 1e20, -1.0, 0);
  EXPECT_EQ(orv::sum(image), orv::sum(f.image));
  // An aperture with a sky that is not a number gives no flux, not NaN.
  aperture(f.image, f.error, 24.3, 25.7, flux, eflux, 4.0, NAN, 1e20, 0);
  EXPECT_EQ(flux, 0.0);
  EXPECT_EQ(eflux, -1.0);
  // Star lists of two lengths: 1, nothing measured. A box of INT_MAX cells: 1, no overflow.
  orv::MArray<double, 1> xs(2), ys(1);
  xs = 24.3;
  ys = 25.7;
  EXPECT_EQ(p.measure_pos(f.image, f.error, xs, ys, 5.0, 10, 0), 1);
  double x = 24.5, y = 25.5;
  EXPECT_EQ(p.measure_pos(f.image, f.error, x, y, 5.0, INT_MAX, 1, 0), 1);
  // An error image indexed from 0 is refused as diffima refuses it, not used a pixel aside.
  orv::MArray<float, 2> shifted(f.error.length(1), f.error.length(2));
  shifted = f.error;
  shifted.setBase(0, 0);
  p.measure_flux(f.image, shifted, 24.3, 25.7, 5.0, flux, eflux, nchi, 1, 0);
  EXPECT_EQ(eflux, 1e100);
  EXPECT_NE(said.text().find("error: the error image does not match the image in measure_flux\n"),
            std::string::npos);
}

}  // namespace psf_measured_or_none
