// Every public operation of the PSF library called as a new client might call it: on a
// default-constructed object, on one whose fine grid or tables were never made, twice, after a
// refused call, on images without pixels or of one pixel and with empty or unequal star lists.
// Each case runs in a child process, so that a crash or a sanitizer report shows as the child's
// end; each states what the call gives and prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "numerics/random.h"
#include "psf/korven_lib.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

// Objects a case starts from.
enum class Start {
  fresh,  // psf(): every size 0, no arrays
  sized,  // psf(3, 3, 5, 2): a fine grid of zeros, no tables
  ready,  // a Gaussian fine grid, normalised, tabulated for P = 3
};

// Builds the object a case starts from. The sized object is returned before any table is made, so
// its fine grid is still all zeros. While the ready object is built, std::cout is pointed at a
// local stream, so the setup calls print nothing to standard output.
psf object(Start start) {
  if (start == Start::fresh) return psf();
  psf p(3, 3, 5, 2);
  if (start == Start::sized) return p;
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  p.generate_gauss(2.5, 2.5, 0.0, 0);
  p.normalize_psf();
  // Tabulates the normalised Gaussian for P = 3. Every Start::ready case measures with these
  // tables.
  p.calc_base(3, 0);
  std::cout.rdbuf(old);
  return p;
}

// A 21 x 21 image of one star at (11, 11) on a sky of 0 with error 1, or an image of the given
// size holding 1 everywhere.
struct Image {
  // Image and error have the same shape in every Image built here, so a mismatch only comes from
  // pairing fields of two different Images.
  orv::MArray<float, 2> image, error;
};

// The peak is 1000 / 7.07 ≈ 141.4 at (11, 11). Pixel (12, 11) has r2 = 1, so it holds 141.4 ·
// exp(-0.444) ≈ 90.7. The sum of exp(-r2 / 2.25) over the grid is close to π · 2.25 ≈ 7.07, so the
// pixels add up to about 1000.
Image starImage() {
  Image f{orv::MArray<float, 2>(21, 21), orv::MArray<float, 2>(21, 21)};
  // The arrays are indexed from 1, so (11, 11) is the centre of 21 x 21.
  for (int j = 1; j <= 21; ++j)
    for (int i = 1; i <= 21; ++i) {
      const double r2 = (i - 11.0) * (i - 11.0) + (j - 11.0) * (j - 11.0);
      f.image(i, j) = static_cast<float>(1000.0 * std::exp(-r2 / 2.25) / 7.07);
      f.error(i, j) = 1.0f;
    }
  return f;
}

// An image of size 0 is left without pixels; only images with pixels are filled with 1.
Image flatImage(int nx, int ny) {
  Image f{orv::MArray<float, 2>(nx, ny), orv::MArray<float, 2>(nx, ny)};
  if (nx > 0 && ny > 0) {
    f.image = 1.0f;
    f.error = 1.0f;
  }
  return f;
}

// Fills from index 1, the base the library's star lists use. An empty initializer gives an array
// of length 0, as the empty-list cases need.
orv::MArray<double, 1> list(std::initializer_list<double> v) {
  orv::MArray<double, 1> a(static_cast<int>(v.size()));
  int k = 1;
  for (const double x : v) a(k++) = x;
  return a;
}

orv::MArray<int, 1> pixels(std::initializer_list<int> v) {
  orv::MArray<int, 1> a(static_cast<int>(v.size()));
  int k = 1;
  for (const int x : v) a(k++) = x;
  return a;
}

// Results are compared as these short texts, such as 1e+100 and 997.173 in the expected strings.
std::string number(double v) { return test_support::shortNumber(v); }

// The sum of an image's pixels: what an added star changed.
std::string pixelSum(const orv::MArray<float, 2>& a) {
  double total = 0;
  for (int j = a.first(2); j <= a.last(2); ++j)
    for (int i = a.first(1); i <= a.last(1); ++i) total += a(i, j);
  return number(total);
}

// The star image with pixel (i, j) spoiled: its value or its error set to v.
Image spoiled(int i, int j, bool value, float v) {
  Image f = starImage();
  (value ? f.image : f.error)(i, j) = v;
  return f;
}

// What every measurement of the star at (11.2, 10.9) gives: measure_flux, nchi_calc, the
// whole-image map's cell there, aperture and aperture_sky.
std::string measures(const psf& p, const Image& f) {
  // measure_flux is called on a copy q, because p is const here. Whatever the call changes in q
  // never reaches the caller's object.
  psf q = p;
  double flux, eflux, nchi;
  q.measure_flux(f.image, f.error, 11.2, 10.9, 3.0, flux, eflux, nchi, 1, 0);
  std::string out = number(flux) + " " + number(eflux) + " " + number(nchi);
  double cf, ce;
  const double chi = p.nchi_calc(f.image, f.error, 11.2, 10.9, cf, ce, 3.0, 0);
  out += " " + number(chi) + " " + number(cf);
  orv::MArray<double, 2> mn, mf, me;
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  // mapping_full prints a message, so its output is silenced; the outcome then holds only the
  // numbers returned.
  p.mapping_full(f.image, f.error, mn, mf, me, 3.0, 0);
  std::cout.rdbuf(old);
  out += " " + number(mn(31, 30)) + " " + number(mf(31, 30));
  double af, ae;
  // This is an aperture of radius 3 about the star. The aperture_sky call below uses radius 2 and
  // a sky annulus from 5 to 8.
  aperture(f.image, f.error, 11.2, 10.9, af, ae, 3.0, 0.0, 1e20, 0);
  out += " " + number(af) + " " + number(ae);
  aperture_sky(f.image, f.error, 11.2, 10.9, af, ae, 2.0, 5.0, 8.0, 1e20, 0);
  return out + " " + number(af) + " " + number(ae);
}

// An empty array sums to "0" without its bounds being read.
std::string sum(const orv::MArray<double, 2>& a) {
  double s = 0;
  if (!a.isEmpty())
    for (int j = a.first(2); j <= a.last(2); ++j)
      for (int i = a.first(1); i <= a.last(1); ++i) s += a(i, j);
  return number(s);
}

// Gives "empty" or the lengths as "NxM", so a refused call that leaves its output untouched shows
// as "empty".
std::string shape(const orv::MArray<double, 2>& a) {
  return a.isEmpty() ? "empty" : number(a.length(1)) + "x" + number(a.length(2));
}

// Describes one call order: the name shown by gtest, the starting object, the calls to make, and
// the expected outcome text.
struct Case {
  const char* what;
  Start start;
  std::function<std::string(psf&)> call;
  std::string gives;  // the call's result, " | ", and what it printed (line ends as "/")
};

// gtest prints a parameter with this function, so a failure names the case instead of dumping the
// std::function.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class PsfCallOrders : public ::testing::TestWithParam<Case> {};

// Each case runs in a child process, and the test compares the outcome text the child reports. A
// crash in the library therefore fails only this case.
TEST_P(PsfCallOrders, EndsWithItsAnswer) {
  const Case& c = GetParam();
  // Being static, the scratch directory is made once for all the cases. The chdir below makes
  // files written by a call, such as fresh.fits, land there.
  static const std::string dir = test_support::programScratchDir("psf_call_orders");
  const std::string outcome = test_support::outcomeInChild([&] {
    if (chdir(dir.c_str()) != 0) return std::string("no scratch directory");
    std::ostringstream errors;
    // Text written to std::cerr goes into errors, which is never read, so none of it reaches the
    // outcome. The messages in gives therefore come through other streams.
    std::streambuf* old = std::cerr.rdbuf(errors.rdbuf());
    psf p = object(c.start);
    const std::string result = c.call(p);
    // Restored before errors is destroyed, so std::cerr never holds a buffer that no longer
    // exists.
    std::cerr.rdbuf(old);
    return result;
  });
  // A case whose printed text holds addresses states only its result ("| *").
  if (c.gives.size() > 2 && c.gives.substr(c.gives.size() - 2) == " *")
    EXPECT_EQ(outcome.substr(0, c.gives.size() - 1), c.gives.substr(0, c.gives.size() - 1));
  else
    EXPECT_EQ(outcome, c.gives);
}

// Each expected text is the result, " | ", and then the printed text with each line end written as
// "/".
const Case cases[] = {
    // Measurements before the tables exist.
    {"chi before the tables", Start::sized,
     [](psf& p) {
       const Image f = starImage();
       double flux = 7, eflux = 7;
       // flux and eflux start at 7, so the output shows that the call overwrites them with the
       // sentinels 0 and 1e100 before any table exists.
       const double nchi = p.nchi_calc(f.image, f.error, 11, 11, flux, eflux, 3.0, 0);
       return number(nchi) + " " + number(flux) + " " + number(eflux);
     },
     "1e+100 0 1e+100 | "},
    {"fast chi on a default object", Start::fresh,
     [](psf& p) {
       const Image f = starImage();
       double flux = 7;
       // With no tables, nchi_calc_fast returns 0 and leaves flux at its 7; it does not write the
       // sentinels.
       return number(p.nchi_calc_fast(f.image, f.error, 11, 11, flux, 3.0)) + " " + number(flux);
     },
     "0 7 | "},
    {"flux on a default object", Start::fresh,
     [](psf& p) {
       const Image f = starImage();
       double flux = 7, eflux = 7, nchi = 7;
       p.measure_flux(f.image, f.error, 11, 11, 3.0, flux, eflux, nchi, 1, 0);
       return number(flux) + " " + number(eflux) + " " + number(nchi);
     },
     "0 1e+100 1e+100 | "},
    {"position before the tables", Start::sized,
     [](psf& p) {
       const Image f = starImage();
       double x = 11.2, y = 10.9;
       // measure_pos returns status 1 and leaves x and y as they were given.
       return number(p.measure_pos(f.image, f.error, x, y, 3.0, 6, 1, 0)) + " " + number(x) + " " + number(y);
     },
     "1 11.2 10.9 | "},
    {"stars found by a default object", Start::fresh,
     [](psf& p) {
       const Image f = starImage();
       orv::MArray<double, 1> x, y, flux;
       // find prints its refusal and hands back lists of length 0.
       p.find(f.image, f.error, x, y, flux, 5.0, 10.0, 3.0, "none", 0);
       return number(x.length(1));
     },
     "0 | error: no psf tables, call calc_base first!/"},
    {"stars added before the tables", Start::sized,
     [](psf& p) {
       Image f = flatImage(9, 9);
       // After add_psf and subtract_psf before any table, pixel (5, 5) and its error are both
       // still 1.
       p.add_psf(f.image, f.error, 5, 5, 100.0, 1e20, -1.0, 0);
       p.subtract_psf(f.image, f.error, 5, 5, 100.0, 1e20, -1.0, 0);
       return number(f.image(5, 5)) + " " + number(f.error(5, 5));
     },
     "1 1 | "},
    {"exact star added by a default object", Start::fresh,
     [](psf& p) {
       Image f = flatImage(9, 9);
       p.add_psf_exact(f.image, 5, 5, 100.0, 0);
       return number(f.image(5, 5));
     },
     "1 | "},
    {"tables of another shape installed", Start::ready,
     [](psf& p) {
       // A 3 x 3 x 3 x 3 table of ones, indexed from -1 to 1. Once it is installed, nchi_calc
       // answers with the 1e100 sentinel.
       orv::MArray<double, 4> other(orv::Range(-1, 1), orv::Range(-1, 1), orv::Range(-1, 1),
                                    orv::Range(-1, 1));
       other = 1.0;
       p.write_all_binned_psf(other);
       const Image f = starImage();
       double flux = 7, eflux = 7;
       return number(p.nchi_calc(f.image, f.error, 11, 11, flux, eflux, 3.0, 0));
     },
     "1e+100 | "},
    // Images without pixels, of one pixel, and error images of another shape.
    {"maps of an image without pixels", Start::ready,
     [](psf& p) {
       const Image f = flatImage(0, 0);
       orv::MArray<double, 2> nchi, flux, eflux;
       // For a 0 x 0 image the maps come back 0 x 0 and find returns no stars. The printed text
       // holds the mapping message pair twice.
       p.mapping_full(f.image, f.error, nchi, flux, eflux, 3.0, 0);
       orv::MArray<double, 1> x, y, fl;
       p.find(f.image, f.error, x, y, fl, 5.0, 10.0, 3.0, "none", 0);
       return shape(nchi) + " " + number(x.length(1));
     },
     "0x0 0 |  wenn hier abbricht sind Bilder zu gross fuer Speicher .../ alles ok!/ wenn hier abbricht sind "
     "Bilder "
     "zu gross fuer Speicher .../ alles ok!/"},
    {"maps of an image of one pixel", Start::ready,
     [](psf& p) {
       const Image f = flatImage(1, 1);
       orv::MArray<double, 2> nchi, flux, eflux, source;
       // The table goes to std::cout and its printed text holds addresses, so the expected text
       // ends in "| *" and only the result is compared.
       p.mapping_full_best_source(f.image, f.error, nchi, flux, eflux, source, 3.0, 10.0, 3.0, 1.0, std::cout,
                                  1);
       return shape(nchi) + " " + sum(source);
     },
     "1x1 0 | *"},
    {"chi of an image without pixels", Start::ready,
     [](psf& p) {
       const Image f = flatImage(0, 0);
       double flux = 7, eflux = 7;
       return number(p.nchi_calc(f.image, f.error, 1, 1, flux, eflux, 3.0, 0));
     },
     "1e+100 | "},
    {"error image of another shape", Start::ready,
     [](psf& p) {
       const Image f = starImage();
       const Image small = flatImage(5, 5);
       double flux = 7, eflux = 7;
       // A 5 x 5 error image paired with the 21 x 21 image. nchi_calc returns 1e100. mapping
       // prints its refusal, but its maps still come back sized 2·2 + 1 = 5 per axis.
       const double nchi = p.nchi_calc(f.image, small.error, 11, 11, flux, eflux, 3.0, 0);
       orv::MArray<double, 2> a, b, c;
       p.mapping(f.image, small.error, 11, 11, a, b, c, 2, 2, 3.0, 0);
       return number(nchi) + " " + shape(a);
     },
     "1e+100 5x5 | error: the error image does not match the image in mapping/"},
    {"apertures in an image without pixels", Start::fresh,
     [](psf&) {
       const Image f = flatImage(0, 0);
       double flux = 7, eflux = 7, skyFlux = 7, skyEflux = 7;
       // These are free functions, so the fresh object goes unused. With no pixels both apertures
       // give flux 0 and error -1.
       aperture(f.image, f.error, 1, 1, flux, eflux, 2.0, 0.0, 1e20, 0);
       aperture_sky(f.image, f.error, 1, 1, skyFlux, skyEflux, 2.0, 3.0, 5.0, 1e20, 0);
       return number(flux) + " " + number(eflux) + " " + number(skyFlux) + " " + number(skyEflux);
     },
     "0 -1 0 -1 | "},
    {"profile fits to a stamp without pixels", Start::fresh,
     [](psf& p) {
       const orv::MArray<double, 2> none;
       double sky = 12345.0, sx = 0, sy = 0, x = 0, y = 0, amplitude = 7, a3, a4, angle, beta, chi = 7;
       // With empty stamps, fmoffat returns -2 and fgauss returns -1.
       const int moffat = p.fmoffat(none, none, sky, sx, sy, 1.0, 5.0, 0.5, 8.0, x, y, amplitude, a3, a4,
                                    angle, beta, chi, 0);
       const int gauss = p.fgauss(none, none, x, y, amplitude, 0.0, 0);
       return number(moffat) + " " + number(gauss);
     },
     "-2 -1 | "},
    // Star lists: empty, and of different lengths.
    {"PSF from no stars", Start::sized,
     [](psf& p) {
       const Image f = starImage();
       // No star can be used, so the grid keeps its zeros and sums to 0.
       p.create_psf(f.image, f.error, list({}), list({}), 0.0, 0.0, 0.0, 1.0, 5.0, 1.0, 6.0, false, 0);
       return sum(p.get_psf());
     },
     "0 | error: no star of 0 could be used, psf not changed/"},
    {"PSF from lists of different lengths", Start::ready,
     [](psf& p) {
       const Image f = starImage();
       p.create_psf(f.image, f.error, list({11.0, 11.0}), list({11.0}), 0.0, 0.0, 0.0, 1.0, 5.0, 1.0, 6.0,
                    false, 0);
       // The ready grid is not all zeros, so a refusal that leaves the grid alone prints "grid
       // kept".
       return sum(p.get_psf()) == "0" ? std::string("grid cleared") : std::string("grid kept");
     },
     "grid kept | error: star lists have different lengths!/"},
    {"positions of lists of different lengths", Start::ready,
     [](psf& p) {
       const Image f = starImage();
       orv::MArray<double, 1> x = list({11.0, 11.0}), y = list({11.0});
       // With lists of unequal length, measure_pos returns 1 and x(1) keeps its 11.
       return number(p.measure_pos(f.image, f.error, x, y, 3.0, 6, 0)) + " " + number(x(1));
     },
     "1 11 | error: star lists have different lengths!/"},
    {"maps about lists of different lengths", Start::ready,
     [](psf& p) {
       const Image f = starImage();
       orv::MArray<double, 2> nchi, flux, eflux, source;
       // Even while reporting unequal lists, mapping_some sizes its map to 63 x 63, all zeros.
       // mapping_some_best_source then refuses the lists {11} and {}, and its source map sums to
       // 0.
       p.mapping_some(f.image, f.error, nchi, flux, eflux, pixels({11, 11}), pixels({11}), 3.0, 0);
       const std::string some = shape(nchi) + " " + sum(nchi);
       std::ostringstream table;
       p.mapping_some_best_source(f.image, f.error, nchi, flux, eflux, source, pixels({11}), pixels({}), 3.0,
                                  10.0, 3.0, 1.0, table, 1);
       return some + " " + sum(source);
     },
     "63x63 0 0 |  wenn hier abbricht sind Bilder zu gross fuer Speicher .../ alles ok!/error: star lists "
     "have "
     "different lengths!/error: star lists have different lengths!/"},
    // The fine grid and the tables: before they are made, twice, and after a refused call.
    {"tables of a default object", Start::fresh,
     [](psf& p) {
       // Without a fine grid, calc_base refuses. Both the binned PSF and the 4-D table stay empty.
       p.calc_base(3, 0);
       return shape(p.get_binned_psf()) + " " + number(p.get_all_binned_psf().isEmpty());
     },
     "empty 1 | error: no psf of boxlen 0, analyt 0, subgrid 0, interpolation 0 in calc_base/"},
    {"tables refused, then used", Start::ready,
     [](psf& p) {
       // The refused subpixel 0 leaves the subpixel at 3, and the earlier tables still measure the
       // star: the flux rounds to 1034.
       p.calc_base(0, 0);
       const Image f = starImage();
       double flux = 0, eflux = 0;
       p.nchi_calc(f.image, f.error, 11, 11, flux, eflux, 3.0, 0);
       return number(p.get_subpixel()) + " " + number(std::lrint(flux));
     },
     "3 1034 | error: please use a positive subpixel value!/"},
    {"tables twice", Start::ready,
     [](psf& p) {
       // A second calc_base with the same subpixel rebuilds tables whose sum matches the first bit
       // for bit.
       const double first = orv::sum(p.get_all_binned_psf());
       p.calc_base(3, 0);
       return number(first == orv::sum(p.get_all_binned_psf()));
     },
     "1 | "},
    {"normalising a grid of zeros", Start::sized,
     [](psf& p) {
       // A grid that sums to 0 is not divided. print_norm_psf then reports a norm of 0.
       p.normalize_psf();
       p.print_norm_psf();
       return sum(p.get_psf());
     },
     "0 | error: psf sum is 0, psf not normalized/ psf-norm = 0/"},
    {"normalising a default object twice", Start::fresh,
     [](psf& p) {
       // A default object has no grid. Normalising it twice and scaling it print nothing, and the
       // grid stays empty.
       p.normalize_psf();
       p.normalize_psf();
       p.factor(2.0);
       return shape(p.get_psf());
     },
     "empty | "},
    {"binning a default object", Start::fresh,
     [](psf& p) {
       p.binning(0.2, -0.2);
       return shape(p.get_binned_psf()) + " " + sum(p.get_binned_psf());
     },
     "empty 0 | "},
    {"surface matrix into an empty array", Start::fresh,
     [](psf& p) {
       orv::MArray<double, 2> M;
       // Into an empty M, argument 1 gives a 9 x 9 matrix. With -1 the array stays empty.
       p.erzeuge_M(M, 1);
       orv::MArray<double, 2> none;
       p.erzeuge_M(none, -1);
       return shape(M) + " " + shape(none);
     },
     "9x9 empty | "},
    {"stamp spread by a default object", Start::fresh,
     [](psf& p) {
       const Image f = flatImage(5, 5);
       orv::MArray<double, 2> out(orv::Range(-2, 2), orv::Range(-2, 2)),
           eout(orv::Range(-2, 2), orv::Range(-2, 2));
       // out and eout are preset to 7, so the sums of 0 show that divvy cleared them.
       out = 7.0;
       eout = 7.0;
       const double a[7] = {0, 1, 0, 0, 1, 0, 0};
       p.divvy(f.image, f.error, out, eout, a, 0);
       return sum(out) + " " + sum(eout);
     },
     "0 0 | "},
    {"analytic PSF of width 0", Start::sized,
     [](psf& p) {
       // The refused width-0 profile leaves the grid of zeros, which is finite.
       p.generate_gauss(0.0, 0.0, 0.0, 0);
       return number(std::isfinite(orv::sum(p.get_psf())));
     },
     "1 | error: no profile of fwhm 0 x 0, angle 0 in generate_gauss, psf not changed/"},
    {"PSF files of a default object", Start::fresh,
     [](psf& p) {
       // Reading back the file written from an object without a grid throws. The outcome then
       // carries the exception's message in place of a result.
       p.write_psf("fresh.fits");
       psf q(3, 3, 5, 2);
       q.read_psf("fresh.fits");
       return shape(q.get_psf());
     },
     "throws FitsException: invalid or insane NAXIS setting (NAXIS negative or 0) | "},
    // Arguments that do not fit one another: error images of other shapes, other index bases,
    // values and positions that are not numbers, sizes the operation cannot use.
    {"profile fits with an error image of another shape", Start::fresh,
     [](psf& p) {
       const Image f = starImage(), small = flatImage(3, 3);
       double sky = 12345.0, sx = 0, sy = 0, x = 11.3, y = 10.8, amplitude = 7, a3, a4, angle, beta, chi = 7;
       // The refused fits still write some outputs. The member fmoffat returns -2 and leaves x at
       // 0.3 and chi at 0. The float fmoffat also returns -2. fgauss returns -1 and sets the
       // amplitude and x to 0.
       const int moffat = p.fmoffat(f.image, small.error, sky, sx, sy, 1.0, 5.0, 0.5, 8.0, x, y, amplitude,
                                    a3, a4, angle, beta, chi, 0);
       const std::string moffatGives = number(moffat) + " " + number(x) + " " + number(chi);
       float fs = 12345.0f, fsx = 0, fsy = 0, fx = 11.3f, fy = 10.8f, fa = 7, f3, f4, fang, fb, fchi = 7;
       const int single = fmoffat(f.image, small.error, fs, fsx, fsy, 1.0f, 5.0f, 0.5f, 8.0, fx, fy, fa, f3,
                                  f4, fang, fb, fchi, 0);
       double gx = 11.3, gy = 10.8, ga = 7;
       const int gauss = p.fgauss(f.image, small.error, gx, gy, ga, 0.0, 0);
       return moffatGives + " " + number(single) + " " + number(gauss) + " " + number(ga) + " " + number(gx);
     },
     "-2 0.3 0 -2 -1 0 0 | "},
    {"Moffat fit with bounds that are not numbers", Start::fresh,
     [](psf& p) {
       const Image f = starImage();
       double sky = 0, sx = 0, sy = 0, x = 11, y = 11, amplitude = 7, a3, a4, angle, beta, chi;
       // NaN bounds make fmoffat return -3 and leave the amplitude at 7.
       const int status = p.fmoffat(f.image, f.error, sky, sx, sy, 1.0, 5.0, NAN, NAN, x, y, amplitude, a3,
                                    a4, angle, beta, chi, 0);
       return number(status) + " " + number(amplitude);
     },
     "-3 7 | "},
    {"stars added at positions that name no pixel", Start::ready,
     [](psf& p) {
       std::string out;
       // 4294967328 is 2^32 + 32, which reduced modulo 2^32 would name column 32. After add_psf,
       // subtract_psf and add_psf_exact at each position, every image and error still sums to
       // 4096.
       const double positions[][2] = {{NAN, NAN}, {32, NAN}, {INFINITY, 32}, {3e9, 32}, {4294967328.0, 32}};
       for (const auto& xy : positions) {
         Image f = flatImage(64, 64);
         p.add_psf(f.image, f.error, xy[0], xy[1], 250.0, 1e20, -1.0, 0);
         p.subtract_psf(f.image, f.error, xy[0], xy[1], 250.0, 1e20, -1.0, 0);
         p.add_psf_exact(f.image, xy[0], xy[1], 250.0, 0);
         out += pixelSum(f.image) + pixelSum(f.error) + " ";
       }
       return out;
     },
     "40964096 40964096 40964096 40964096 40964096  | "},
    {"noisy star at no pixel draws its deviates", Start::ready,
     [](psf& p) {
       Image f = flatImage(21, 21), g = flatImage(21, 21);
       long nowhere = -7, somewhere = -7;
       // Nothing is added at x = NaN: the image still sums to 21 · 21 = 441. Yet the seed ends
       // where a star at (11, 11) leaves it, so the rest of the random sequence does not depend on
       // whether the star landed.
       p.add_psf_noise(f.image, f.error, NAN, 11, 100.0, 1.0, nowhere, 1e20, -1.0, 0);
       p.add_psf_noise(g.image, g.error, 11, 11, 100.0, 1.0, somewhere, 1e20, -1.0, 0);
       return pixelSum(f.image) + " " + number(nowhere == somewhere);
     },
     "441 1 | "},
    {"measurements at positions that name no pixel", Start::ready,
     [](psf& p) {
       const Image f = starImage();
       std::string out;
       // 4294967307 is 2^32 + 11. Each position gives flux 0, nchi and chi 1e100, and an aperture
       // error of -1.
       for (const double x : {double(NAN), -double(INFINITY), 4294967307.0}) {
         double flux = 7, eflux = 7, nchi = 7, ff = 7;
         p.measure_flux(f.image, f.error, x, 11, 3.0, flux, eflux, nchi, 1, 0);
         const double chi = p.nchi_calc(f.image, f.error, x, 11, ff, eflux, 3.0, 0);
         double af = 7, ae = 7;
         aperture(f.image, f.error, x, 11, af, ae, 3.0, 0.0, 1e20, 0);
         out += number(flux) + number(nchi) + " " + number(chi) + " " + number(ae) + "; ";
       }
       return out;
     },
     "01e+100 1e+100 -1; 01e+100 1e+100 -1; 01e+100 1e+100 -1;  | "},
    {"a pixel that is not a number is left out as one of error 0", Start::ready,
     [](psf& p) {
       // Inside the aperture (12, 11) and in the sky annulus (17, 11).
       std::string out;
       // From (11.2, 10.9), pixel (12, 11) lies 0.81 away, inside both apertures. Pixel (17, 11)
       // lies 5.8 away: outside radius 3, but in the annulus from 5 to 8. Each "=" means a NaN or
       // infinite value or error gives exactly the answers of error 0.
       for (const int i : {12, 17}) {
         const std::string unusable = measures(p, spoiled(i, 11, false, 0.0f));
         for (const auto& [value, v] : {std::pair{true, NAN}, std::pair{true, INFINITY},
                                        std::pair{false, NAN}, std::pair{false, INFINITY}})
           out += measures(p, spoiled(i, 11, value, v)) == unusable ? "=" : "!";
         out += " ";
       }
       // With the unusable pixel inside them, both apertures answer 0 and -1. The PSF measurements
       // still return numbers.
       return out + measures(p, spoiled(12, 11, true, NAN));
     },
     "==== ==== 1048.44 4.23277 0.00951569 0.0185186 1047.85 0.0355267 889.392 0 -1 0 -1 | "},
    {"negative aperture radius", Start::fresh,
     [](psf&) {
       const Image f = starImage();
       std::string out;
       // A negative or zero radius gives flux 0 and error -1 from both apertures.
       for (const double r : {-3.0, -0.5, 0.0}) {
         double flux = 7, eflux = 7, sf = 7, se = 7;
         aperture(f.image, f.error, 11, 11, flux, eflux, r, 0.0, 1e20, 0);
         aperture_sky(f.image, f.error, 11, 11, sf, se, r, 5.0, 8.0, 1e20, 0);
         out += number(flux) + " " + number(eflux) + " " + number(sf) + " " + number(se) + "; ";
       }
       return out;
     },
     "0 -1 0 -1; 0 -1 0 -1; 0 -1 0 -1;  | "},
    {"PSF from star lists indexed from 0", Start::sized,
     [](psf& p) {
       const Image f = starImage();
       orv::MArray<double, 1> x = list({11.2}), y = list({10.9});
       p.create_psf(f.image, f.error, x, y, 0.0, 0.0, 0.0, 1.0, 5.0, 1.0, 6.0, false, 0);
       const std::string fromOne = sum(p.get_psf());
       // Lists re-based to 0 must give the same grid as lists indexed from 1. So must the overload
       // that takes sky and slope arrays, used on q.
       x.setBase(0);
       y.setBase(0);
       p.create_psf(f.image, f.error, x, y, 0.0, 0.0, 0.0, 1.0, 5.0, 1.0, 6.0, false, 0);
       orv::MArray<double, 1> sky = list({0.0}), slopes = list({0.0});
       sky.setBase(0);
       slopes.setBase(0);
       psf q(3, 3, 5, 2);
       q.create_psf(f.image, f.error, x, y, sky, slopes, slopes, 1.0, 5.0, 1.0, 6.0, false, 0);
       return number(sum(p.get_psf()) == fromOne) + " " + number(sum(q.get_psf()) == fromOne) + " " + fromOne;
     },
     "1 1 997.173 | "},
    {"PSF star at no pixel", Start::sized,
     [](psf& p) {
       const Image f = starImage();
       // The NaN star is skipped with a message. The grid then equals that of the single star
       // (11.2, 10.9): 997.173.
       p.create_psf(f.image, f.error, list({11.2, NAN}), list({10.9, 11.0}), 0.0, 0.0, 0.0, 1.0, 5.0, 1.0,
                    6.0, false, 0);
       return sum(p.get_psf());
     },
     "997.173 | star 2 at x = nan, y = 11 has no pixel, skipped/"},
    {"best-source tables with an error image of another shape", Start::ready,
     [](psf& p) {
       const Image f = starImage(), small = flatImage(3, 3);
       orv::MArray<double, 2> nchi, flux, eflux, source;
       std::ostringstream table;
       // With a 3 x 3 error image, both best-source calls leave the source map summing to 0 and
       // write nothing to table.
       p.mapping_some_best_source(f.image, small.error, nchi, flux, eflux, source, pixels({11}), pixels({11}),
                                  3.0, 10.0, 3.0, 1.0, table, 0);
       const std::string some = sum(source) + " " + number(table.str().size());
       p.mapping_full_best_source(f.image, small.error, nchi, flux, eflux, source, 3.0, 10.0, 3.0, 1.0, table,
                                  0);
       return some + " " + sum(source) + " " + number(table.str().size());
     },
     "0 0 0 0 | *"},
    {"stamp spread with an error image of another shape", Start::sized,
     [](psf& p) {
       const Image f = flatImage(7, 7), small = flatImage(3, 3);
       orv::MArray<double, 2> out(orv::Range(-17, 17), orv::Range(-17, 17)),
           eout(orv::Range(-17, 17), orv::Range(-17, 17));
       out = 7.0;
       eout = 7.0;
       const double a[7] = {0, 5, 0, 0, 5, 0, 0};
       // The error stamp does not match, so divvy refuses and still leaves out and eout at 0.
       p.divvy(f.image, small.error, out, eout, a, 0);
       return sum(out) + " " + sum(eout);
     },
     "0 0 | error: stamp and error image of different shapes!/"},
    {"local maps of a negative half-width", Start::ready,
     [](psf& p) {
       const Image f = starImage();
       orv::MArray<double, 2> nchi, flux, eflux;
       // Maps are sized max(0, 2h + 1) per axis: h = -1 gives 0 and h = 2 gives 5, so 0x5.
       // mapping_fast with -3 gives 5x0. measure_pos with -4 returns 1 and keeps x.
       p.mapping(f.image, f.error, 11, 11, nchi, flux, eflux, -1, 2, 3.0, 0);
       const std::string first = shape(nchi);
       p.mapping_fast(f.image, f.error, 11, 11, nchi, flux, 2, -3, 3.0);
       double x = 11.2, y = 10.9;
       const int status = p.measure_pos(f.image, f.error, x, y, 3.0, -4, 1, 0);
       return first + " " + shape(nchi) + " " + number(status) + " " + number(x);
     },
     "0x5 5x0 1 11.2 | "},
};

// caseName builds each case's gtest name.
INSTANTIATE_TEST_SUITE_P(Cases, PsfCallOrders, ::testing::ValuesIn(cases), test_support::caseName<Case>);

// A star field measured by every measurement (positions, fluxes, chi, the whole-image maps, the
// apertures and a profile fit), each result in hexadecimal: the checks of arguments that do not
// fit leave every answer to arguments that fit as it is, bit for bit.
std::string hex(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// One seed drives both the sky noise and then the stars' noise, in this order. Reordering either
// loop would change every expected number.
std::string measuredField() {
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  psf p(5, 5, 7, 2);
  p.generate_moffat(2.6, 2.2, 0.3, 3.0, 0);
  p.normalize_psf();
  p.calc_base(5, 0);
  orv::MArray<float, 2> image(64, 64), error(64, 64);
  long seed = -11;
  for (int j = 1; j <= 64; ++j)
    for (int i = 1; i <= 64; ++i) {
      // The sky is 20 plus Gaussian deviates of width 3, and the error is 3 everywhere.
      image(i, j) = static_cast<float>(20.0 + 3.0 * rangau(seed));
      error(i, j) = 3.0f;
    }
  const double stars[][3] = {{16.3, 17.8, 4000}, {45.6, 20.1, 2500}, {30.2, 44.7, 6000}, {48.9, 49.4, 1500}};
  for (const auto& s : stars) p.add_psf_noise(image, error, s[0], s[1], s[2], 1.0, seed, 1e20, -1.0, 0);
  std::string out;
  for (const auto& s : stars) {
    // Each measurement starts 0.3 and -0.2 off the true position. This measure_pos overload also
    // returns a flux and its error.
    double x = s[0] + 0.3, y = s[1] - 0.2, flux = 0, eflux = 0;
    const int status = p.measure_pos(image, error, x, y, flux, eflux, 3.0, 10, 1, 0);
    double mf, me, mn;
    p.measure_flux(image, error, x, y, 3.0, mf, me, mn, 1, 0);
    double cf, ce;
    const double chi = p.nchi_calc(image, error, x, y, cf, ce, 3.0, 0);
    double af, ae, sf, se;
    aperture(image, error, x, y, af, ae, 4.0, 20.0, 1e20, 0);
    aperture_sky(image, error, x, y, sf, se, 4.0, 7.0, 11.0, 1e20, 0);
    // The stamp is an 11 x 11 cut indexed from -5 to 5 about the rounded position. Every star lies
    // at least 15 pixels from the edge, so ix ± 5 stays within 1 to 64.
    const int ix = static_cast<int>(std::lrint(x)), iy = static_cast<int>(std::lrint(y));
    orv::MArray<float, 2> stamp(orv::Range(-5, 5), orv::Range(-5, 5)),
        estamp(orv::Range(-5, 5), orv::Range(-5, 5));
    for (int j = -5; j <= 5; ++j)
      for (int i = -5; i <= 5; ++i) {
        stamp(i, j) = image(ix + i, iy + j);
        estamp(i, j) = error(ix + i, iy + j);
      }
    // The large start values show that fmoffat overwrites sky and slopes.
    double sky = 12345.0, sx = 12345.0, sy = 12345.0, mx = x, my = y, amp = 0, a3 = 0, a4 = 0, ang = 0,
           beta = 0, fchi = 0;
    const int moffat =
        p.fmoffat(stamp, estamp, sky, sx, sy, 1.0, 6.0, 0.5, 8.0, mx, my, amp, a3, a4, ang, beta, fchi, 0);
    out += std::to_string(status) + " " + hex(x) + " " + hex(y) + " " + hex(flux) + " " + hex(eflux) + " " +
           hex(mf) + " " + hex(me) + " " + hex(mn) + " " + hex(chi) + " " + hex(cf) + " " + hex(ce) + " " +
           hex(af) + " " + hex(ae) + " " + hex(sf) + " " + hex(se) + " " + std::to_string(moffat) + " " +
           hex(mx) + " " + hex(amp) + " " + hex(beta) + " " + hex(fchi) + "\n";
  }
  orv::MArray<double, 2> nchi, mflux, meflux;
  p.mapping_full(image, error, nchi, mflux, meflux, 3.0, 0);
  double total = 0;
  for (int j = 1; j <= nchi.last(2); ++j)
    for (int i = 1; i <= nchi.last(1); ++i) total += nchi(i, j) < 1e99 ? nchi(i, j) + mflux(i, j) : 0;
  out += hex(total) + "\n";
  std::cout.rdbuf(old);
  return out;
}

// The text must match exactly, so any change in rounding or in the order of operations shows here.
TEST(PsfStarField, MeasuredBitForBit) {
  const std::string expected =
      "0 0x1.078e1a088221cp+4 0x1.1dc604c25816ep+4 0x1.274a1f79066fap+12 0x1.188ffc581ce42p+6 "
      "0x1.2695b1d217748p+12 0x1.199cf7d271fc4p+6 0x1.8c451da963f8p-8 0x1.8c451da963f8p-8 "
      "0x1.2695b1d217748p+12 0x1.199cf7d271fc4p+6 0x1.e82bc13cp+11 0x1.b6ce46a3dc1a9p-1 0x1.e6715894p+11 "
      "0x1.b6ce46a3dc1a9p-1 0 0x1.e9b6f5ab4d5ebp-2 0x1.b7801ce667339p+8 0x1.755d6294420e9p+1 "
      "0x1.f373e158f87e9p-1\n"
      "0 0x1.6c70bd2e085e8p+5 0x1.421c059af86a7p+4 0x1.8ff468a6207aap+11 0x1.c3c38b4b20a67p+5 "
      "0x1.8e8a1170340f1p+11 0x1.c54f5c0570f1bp+5 0x1.cc0e3bab718bbp-8 0x1.cc0e3bab718bbp-8 "
      "0x1.8e8a1170340f1p+11 0x1.c54f5c0570f1bp+5 0x1.32dbd6cp+11 0x1.84b0b54b826ep-1 0x1.32df0d04p+11 "
      "0x1.84b0b54b826ep-1 0 -0x1.cd04a7b185193p-2 0x1.191e10d11e151p+8 0x1.b9786c7e0d48p+1 "
      "0x1.ce96102ae564cp-1\n"
      "0 0x1.e23efc7354263p+4 0x1.6728672039a3dp+5 0x1.95cc229b9df09p+12 0x1.55f2420751abp+6 "
      "0x1.952e6fd3353cap+12 0x1.56c4448d291b5p+6 0x1.190a4de1bf4bep-8 0x1.190a4de1bf4bep-8 "
      "0x1.952e6fd3353cap+12 0x1.56c4448d291b5p+6 0x1.5c92a99cp+12 0x1.07468ba0bf0d2p+0 0x1.5d89dbf6p+12 "
      "0x1.07468ba0bf0d2p+0 0 0x1.2a49926f0db3bp-3 0x1.415f152ff47dap+9 0x1.5b74be460da44p+1 "
      "0x1.e1d1fa1488e8bp-1\n"
      "0 0x1.877fccf20e472p+5 0x1.8bbe67299e941p+5 0x1.f6a6726d5c74dp+10 0x1.6b1115e0763d9p+5 "
      "0x1.fb8108c9cc888p+10 0x1.69091fba3024fp+5 0x1.51fad6b0f379bp-7 0x1.51fad6b0f379bp-7 "
      "0x1.fb8108c9cc888p+10 0x1.69091fba3024fp+5 0x1.5814fdc8p+10 0x1.4e0d0d094d15fp-1 0x1.5a396e64p+10 "
      "0x1.4e0d0d094d15fp-1 0 -0x1.1e239e47c38b8p-5 0x1.5076697212af5p+7 0x1.402f06e0a0927p+1 "
      "0x1.fe3c2fe7f2d85p-1\n"
      "0x1.ec9a6d2f68602p+24\n";
  EXPECT_EQ(measuredField(), expected);
}

}  // namespace
