// Properties of the PSF library's calls over their domains and edges (korven_lib.h, "The contract
// of every call"): sizes 0, -1, INT_MIN and INT_MAX and beyond the largest grid, positions and
// values that are not numbers, infinite, denormal or beyond every image, radii below 0, error
// images of other shapes and of index bases 0, -2 and 5, pixels that cannot be used at a star's
// centre, and random valid scenes. A property per call family: each call either gives its one
// documented answer of "nothing measured" (or leaves what it would change as it was), or a result
// a client may use (finite, errors above 0, positions inside the image) within a stated tolerance
// of the truth of the drawn scene, which is made here independently of the call.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "numerics/random.h"
#include "psf/korven_lib.h"
#include "tests/support/scratch_dir.h"

namespace psf_properties {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
constexpr double kNothing = 1e100;  // the error and nchi of a measurement that measured nothing

// Standard output of the calls goes nowhere while a property runs (their messages are checked by
// the call-order tests); RapidCheck's report comes after.
class Quiet {
 public:
  Quiet() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~Quiet() { std::cout.rdbuf(old_); }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

rc::Gen<double> uniform(double lo, double hi) {
  return rc::gen::map(rc::gen::inRange(0, 1000001), [lo, hi](int k) { return lo + (hi - lo) * (k / 1e6); });
}

// An edge (one draw in five) or a random valid value.
rc::Gen<double> edgeOr(std::vector<double> edges, rc::Gen<double> valid) {
  return rc::gen::weightedOneOf<double>({{1, rc::gen::elementOf(edges)}, {4, valid}});
}

rc::Gen<int> edgeOrInt(std::vector<int> edges, int lo, int hi) {
  return rc::gen::weightedOneOf<int>({{1, rc::gen::elementOf(edges)}, {4, rc::gen::inRange(lo, hi + 1)}});
}

// The values that no number may be, and the far ends of the doubles.
std::vector<double> notNumbers() { return {kNaN, kInf, -kInf, 1e300, -1e300, kDenormal, -kDenormal}; }

// A PSF of B = R = 5, S = 7, K = 2: a Gaussian of FWHM 2.5 px, normalised and tabulated for P.
psf readyPsf(int P) {
  psf p(5, 5, 7, 2);
  p.generate_gauss(2.5, 2.5, 0.0, 0);
  p.normalize_psf();
  p.calc_base(P, 0);
  return p;
}

// An image side x side (from 1) of 0 with error 1, and a star of flux F at (x, y): the pixels
// within R of its nearest pixel hold F times the PSF integrated at the star's exact shift.
struct Scene {
  orv::MArray<float, 2> image, error;
};

Scene starScene(int side, double x, double y, double F, int P) {
  Scene s{orv::MArray<float, 2>(side, side), orv::MArray<float, 2>(side, side)};
  s.image = 0.0f;
  s.error = 1.0f;
  if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) return s;
  psf model = readyPsf(P);
  const int ix = static_cast<int>(std::lrint(x)), iy = static_cast<int>(std::lrint(y));
  model.binning(x - ix, y - iy);
  const orv::MArray<double, 2> b = model.get_binned_psf();
  const int R = model.get_analyt();
  for (int j = -R; j <= R; ++j)
    for (int i = -R; i <= R; ++i)
      if (ix + i >= 1 && ix + i <= side && iy + j >= 1 && iy + j <= side)
        s.image(ix + i, iy + j) = static_cast<float>(F * b(i, j));
  return s;
}

// The error image as a call receives it: its own (kind 0), the same pixels indexed from 0, -2 or 5
// (kinds 1 to 3), or one of another shape (kind 4).
orv::MArray<float, 2> errorAs(const orv::MArray<float, 2>& error, int kind) {
  if (kind == 0) return error;
  if (kind == 4) {
    orv::MArray<float, 2> other(error.length(1) - 1, error.length(2));
    other = 1.0f;
    return other;
  }
  orv::MArray<float, 2> moved(error.length(1), error.length(2));
  moved = error;
  const int base = kind == 1 ? 0 : kind == 2 ? -2 : 5;
  moved.setBase(base, base);
  return moved;
}

rc::Gen<int> errorKind() {
  return rc::gen::weightedOneOf<int>({{8, rc::gen::just(0)}, {1, rc::gen::inRange(1, 5)}});
}

// A position: an edge (not a number, infinite, beyond every image) or one drawn in [lo, hi].
rc::Gen<double> position(double lo, double hi) {
  return edgeOr({kNaN, kInf, -kInf, 3e9, -4294967296.0, 1e300}, uniform(lo, hi));
}

bool sameImage(const orv::MArray<float, 2>& a, const orv::MArray<float, 2>& b) {
  if (a.first(1) != b.first(1) || a.last(1) != b.last(1) || a.first(2) != b.first(2) ||
      a.last(2) != b.last(2))
    return false;
  for (int j = a.first(2); j <= a.last(2); ++j)
    for (int i = a.first(1); i <= a.last(1); ++i)
      if (std::memcmp(&a(i, j), &b(i, j), sizeof(float)) != 0) return false;
  return true;
}

orv::MArray<float, 2> copyOf(const orv::MArray<float, 2>& a) {
  orv::MArray<float, 2> c(orv::Range(a.first(1), a.last(1)), orv::Range(a.first(2), a.last(2)));
  if (a.numElements() > 0) c = a;
  return c;
}

bool allFinite(const orv::MArray<double, 2>& a) {
  for (int j = a.first(2); j <= a.last(2); ++j)
    for (int i = a.first(1); i <= a.last(1); ++i)
      if (!std::isfinite(a(i, j))) return false;
  return true;
}

// Sizes, the analytic profiles, the whole-grid operations and the tables: an object of sizes
// outside the domain has no arrays and refuses every call; in the domain its grid holds -N..N,
// N = R·S + S/2. A profile of arguments outside the domain (or whose cells the doubles cannot
// resolve) leaves the grid as it was; any other fills it with finite numbers whose central pixel
// sums to 1, errors 1. The tables are refused or finite, with variances the squared errors.
RC_GTEST_PROP(PsfProperties, SizesProfilesAndTables, ()) {
  const Quiet quiet;
  const int B = *edgeOrInt({INT_MIN, -1, INT_MAX, 2048}, 0, 6);
  const int R = *edgeOrInt({INT_MIN, -1, INT_MAX, 2048}, 0, 5);
  const int S = *edgeOrInt({INT_MIN, -1, 0, INT_MAX, 4096}, 1, 8);
  const int K = *edgeOrInt({INT_MIN, -1, 11, INT_MAX}, 0, 3);
  psf p(B, R, S, K);
  const long long N = static_cast<long long>(R) * S + S / 2;
  const bool sized = B >= 0 && B <= psf::kMaxHalfSize && R >= 0 && S >= 1 && K <= psf::kMaxInterpolation &&
                     N <= psf::kMaxHalfSize;
  RC_ASSERT(p.get_psf().isEmpty() == !sized);
  if (sized) {
    RC_ASSERT(p.get_slen() == N);
    RC_ASSERT(p.get_psf().first(1) == -N && p.get_psf().last(2) == N);
    RC_ASSERT(p.get_binned_psf().first(1) == -R && p.get_binned_psf().last(2) == R);
  }

  const bool moffat = *rc::gen::arbitrary<bool>();
  const double fx = *edgeOr({0.0, -1.0, kNaN, kInf, kDenormal, 1e300}, uniform(0.5, 6.0));
  const double fy = *edgeOr({0.0, -2.5, kNaN, kDenormal}, uniform(0.5, 6.0));
  const double angle = *edgeOr({kNaN, kInf}, uniform(-3.2, 3.2));
  const double beta = *edgeOr({0.0, -1.0, kNaN, kInf, kDenormal, 1e300}, uniform(1.5, 6.0));
  const std::vector<double> before(p.get_psf().firstElement(),
                                   p.get_psf().firstElement() + p.get_psf().numElements());
  if (moffat)
    p.generate_moffat(fx, fy, angle, beta, 0);
  else
    p.generate_gauss(fx, fy, angle, 0);
  auto positive = [](double v) { return v > 0 && std::isfinite(v); };
  const bool argumentsFit =
      sized && positive(fx) && positive(fy) && std::isfinite(angle) && (!moffat || positive(beta));
  const orv::MArray<double, 2> grid = p.get_psf(), error = p.get_epsf();
  const std::vector<double> after(grid.firstElement(), grid.firstElement() + grid.numElements());
  if (!argumentsFit) {
    RC_ASSERT(after == before);
  } else if (after != before) {
    RC_ASSERT(allFinite(grid));
    double central = 0;
    for (int i = -S / 2; i <= S / 2; ++i)
      for (int j = -S / 2; j <= S / 2; ++j) central += grid(i, j);
    RC_ASSERT(std::fabs(central - 1.0) <= 1e-12);
    for (int j = -N; j <= N; ++j)
      for (int i = -N; i <= N; ++i) RC_ASSERT(error(i, j) == 1.0);
  } else {
    // Refused with arguments in the domain only when the profile is too narrow for the doubles.
    RC_ASSERT(fx < 1e-200 || fy < 1e-200 || (moffat && (beta < 1e-200 || beta > 1e200)) || fx > 1e200);
  }

  const double f = *edgeOr({kNaN, kInf, 1e300, -1e300, 0.0}, uniform(-3.0, 3.0));
  const std::vector<double> unscaled(p.get_psf().firstElement(),
                                     p.get_psf().firstElement() + p.get_psf().numElements());
  p.factor(f);
  if (!p.get_psf().isEmpty()) {
    RC_ASSERT(allFinite(p.get_psf()) || !allFinite(grid));
    if (!std::isfinite(f))
      RC_ASSERT(std::vector<double>(p.get_psf().firstElement(),
                                    p.get_psf().firstElement() + p.get_psf().numElements()) == unscaled);
  }
  p.normalize_psf();
  if (!p.get_psf().isEmpty() && allFinite(p.get_psf())) {
    const double sum = orv::sum(p.get_psf());
    RC_ASSERT(sum == 0.0 || std::fabs(sum - 1.0) <= 1e-9);
  }

  const int P = *edgeOrInt({INT_MIN, -1, 0, 2, INT_MAX, 100001}, 1, 7);
  p.calc_base(P, 0);
  const orv::MArray<double, 4> t = p.get_all_binned_psf(), e = p.get_all_ebinned_psf(),
                               e2 = p.get_all_e2binned_psf();
  const long long H = P / 2;
  const bool tabled =
      sized && P >= 1 && (2.0 * H + 1) * (2.0 * H + 1) * (2.0 * R + 1) * (2.0 * R + 1) <= psf::kMaxTableCells;
  RC_ASSERT(t.isEmpty() == !tabled);
  if (tabled) {
    RC_ASSERT(t.first(1) == -H && t.last(4) == R);
    const double* v = t.firstElement();
    for (int k = 0; k < t.numElements(); ++k) {
      RC_ASSERT(std::isfinite(v[k]));
      RC_ASSERT(e.firstElement()[k] >= 0 && std::isfinite(e.firstElement()[k]));
      RC_ASSERT(e2.firstElement()[k] == e.firstElement()[k] * e.firstElement()[k]);
    }
  }
}

// PSF files read into objects of other sizes (issue 86, case 1): read_psf takes the R that the
// file's width gives for the reader's S, or refuses the file and changes nothing. A PSF read so
// measures what the writer's sizes measure, bit for bit, and create_psf after it reads only
// cells of its grid (the sanitizer build sees any other).
RC_GTEST_PROP(PsfProperties, FilesReadIntoOtherSizesMeasureAsTheirWriter, ()) {
  const Quiet quiet;
  static const std::string dir = test_support::programScratchDir("psf_properties_files");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const int wB = *rc::gen::inRange(1, 7), wR = *rc::gen::inRange(1, 7), wS = *rc::gen::inRange(1, 9);
  psf writer(wB, wR, wS, 2);
  writer.generate_gauss(2.5, 2.0, 0.3, 0);
  writer.normalize_psf();
  writer.write_psf("p.fits");
  const int N = writer.get_slen();

  const bool fresh = *rc::gen::weightedOneOf<bool>({{1, rc::gen::just(true)}, {6, rc::gen::just(false)}});
  const int rB = *rc::gen::inRange(0, 7), rR = *edgeOrInt({0, INT_MAX, -1}, 1, 10);
  const int rS = *rc::gen::weightedOneOf<int>({{2, rc::gen::just(wS)}, {3, rc::gen::inRange(1, 10)}});
  psf reader = fresh ? psf() : psf(rB, rR, rS, 2);
  const int S = fresh ? 0 : rS;
  const int slenBefore = reader.get_slen(), analytBefore = reader.get_analyt();
  const double* dataBefore = reader.get_psf().firstElement();
  reader.read_psf("p.fits");
  const bool fits = S >= 1 && N - S / 2 >= 0 && (N - S / 2) % S == 0 && (fresh || rB <= psf::kMaxHalfSize);
  if (!fits) {
    RC_ASSERT(reader.get_slen() == slenBefore);
    RC_ASSERT(reader.get_analyt() == analytBefore);
    RC_ASSERT(reader.get_psf().firstElement() == dataBefore);
  } else {
    RC_ASSERT(reader.get_slen() == N);
    RC_ASSERT(reader.get_analyt() * S + S / 2 == N);
    RC_ASSERT(reader.get_psf().first(1) == -N && reader.get_psf().last(1) == N);
    // The writer's own sizes read the same file: the reader measures as it does.
    psf own(wB, wR, wS, 2);
    own.read_psf("p.fits");
    if (S == wS && reader.get_analyt() == wR) {
      const Scene scene = starScene(40, 20.3, 19.8, 5000.0, 5);
      double f1, e1, n1, f2, e2, n2;
      psf measured = reader;
      measured.set_boxlen(wB);
      measured.measure_flux(scene.image, scene.error, 20.3, 19.8, 4.0, f1, e1, n1, 1, 0);
      own.measure_flux(scene.image, scene.error, 20.3, 19.8, 4.0, f2, e2, n2, 1, 0);
      RC_ASSERT(f1 == f2);
      RC_ASSERT(e1 == e2);
      RC_ASSERT(n1 == n2);
    }
    // A PSF made after the read: from its grid only (ASan would report any other cell).
    const Scene scene = starScene(40, 20.3, 19.8, 5000.0, 5);
    orv::MArray<double, 1> x(1), y(1);
    x = 20.3;
    y = 19.8;
    reader.create_psf(scene.image, scene.error, x, y, 0.0, 0.0, 0.0, 1.0, 5.0, 1.0, 6.0, false, 0);
    RC_ASSERT(allFinite(reader.get_psf()));
  }
  std::filesystem::current_path(previous);
}

// The flux measurements of one star drawn noise-free at a tabulated shift (nchi_calc,
// measure_flux, aperture, aperture_sky), with pixels that cannot be used at its centre or beside
// it, radii, positions, skies and error images from their edges: each gives its documented
// "nothing measured" answer or the drawn flux within 1e-5 of it (the apertures: the sum of the
// drawn pixels inside the circle less the sky, the sky the median of the drawn annulus).
RC_GTEST_PROP(PsfProperties, FluxesAreTheDrawnFluxOrNone, ()) {
  const Quiet quiet;
  const int side = 40, P = *rc::gen::element(3, 5);
  const double F = *uniform(100.0, 1e5);
  const int ix = *rc::gen::inRange(1, side + 1), iy = *rc::gen::inRange(1, side + 1);
  const int sx = *rc::gen::inRange(-P / 2, P / 2 + 1), sy = *rc::gen::inRange(-P / 2, P / 2 + 1);
  const double tx = ix + static_cast<double>(sx) / P, ty = iy + static_cast<double>(sy) / P;
  Scene scene = starScene(side, tx, ty, F, P);
  // A pixel that cannot be used: none, at the star's centre (value NaN or inf, error 0 or NaN),
  // or 4 px away.
  const int spoil = *rc::gen::weightedOneOf<int>({{4, rc::gen::just(0)}, {1, rc::gen::inRange(1, 6)}});
  const int spx = spoil == 5 ? ix + 4 : ix, spy = iy;
  const bool spoilInside = spoil > 0 && spx >= 1 && spx <= side;
  if (spoilInside) {
    if (spoil == 1 || spoil == 5) scene.image(spx, spy) = static_cast<float>(kNaN);
    if (spoil == 2) scene.image(spx, spy) = static_cast<float>(kInf);
    if (spoil == 3) scene.error(spx, spy) = 0.0f;
    if (spoil == 4) scene.error(spx, spy) = static_cast<float>(kNaN);
  }
  const bool centreSpoiled = spoilInside && spoil <= 4;
  const int kind = *errorKind();
  const orv::MArray<float, 2> error = errorAs(scene.error, kind);
  const bool edgePosition =
      *rc::gen::weightedOneOf<bool>({{1, rc::gen::just(true)}, {6, rc::gen::just(false)}});
  const double x = edgePosition ? *position(tx, tx) : tx, y = ty;
  const double radius = *edgeOr({-1.0, -kInf, kNaN, 0.0, kDenormal, kInf, 1e300}, uniform(1.5, 6.0));
  const bool placeable = std::fabs(x) <= 1 << 30;
  const bool args = placeable && kind == 0 && radius >= 0;
  const bool wideRadius = radius >= 1.5;

  psf p = readyPsf(P);
  double flux = 7, eflux = 7;
  const double nchi = p.nchi_calc(scene.image, error, x, y, flux, eflux, radius, 0);
  if (nchi == kNothing) {
    RC_ASSERT(flux == 0.0 && eflux == kNothing);
    RC_ASSERT(!args || centreSpoiled || !wideRadius);
  } else {
    RC_ASSERT(args && !centreSpoiled);
    RC_ASSERT(std::isfinite(nchi) && nchi >= 0 && std::isfinite(eflux) && eflux > 0);
    RC_ASSERT(std::fabs(flux - F) <= 1e-5 * F);
  }

  const int B = p.get_boxlen();
  const bool clear = ix >= 1 + B + 2 && ix <= side - B - 2 && iy >= 1 + B + 2 && iy <= side - B - 2;
  double mf = 7, me = 7, mn = 7;
  p.measure_flux(scene.image, error, x, y, radius, mf, me, mn, 1, 0);
  if (me == kNothing) {
    RC_ASSERT(mf == 0.0 && mn == kNothing);
    RC_ASSERT(!args || !clear || !wideRadius);
  } else {
    // Measured with any pixel that cannot be used left out, at the centre too.
    RC_ASSERT(args && clear);
    RC_ASSERT(std::isfinite(mn) && mn >= 0 && std::isfinite(me) && me > 0);
    RC_ASSERT(std::fabs(mf - F) <= 1e-5 * F);
  }

  // The apertures against their truth, summed here pixel by pixel.
  const double r = *edgeOr({-1.0, kNaN, 0.0, kInf, 1e300, 45.0}, uniform(0.3, 7.0));
  const double sky = *edgeOr({kNaN, kInf, -kInf, 1e308}, uniform(-5.0, 5.0));
  double sum = 0, weights = 0;
  int n = 0;
  bool inside = true;
  const int reach = r < 100 ? static_cast<int>(r) + 2 : 0;
  for (int j = -reach; j <= reach && placeable && r >= 0; ++j)
    for (int i = -reach; i <= reach; ++i) {
      const int px = static_cast<int>(std::lrint(x)) + i, py = iy + j;
      if ((px - x) * (px - x) + (py - y) * (py - y) >= r * r) continue;
      if (px < 1 || px > side || py < 1 || py > side) {
        inside = false;
        continue;
      }
      const double v = scene.image(px, py), e = scene.error(px, py);
      if (!(std::isfinite(v) && e > 0 && std::isfinite(e))) inside = false;
      sum += v;
      weights += 1 / (e * e);
      ++n;
    }
  const bool apertureArgs = placeable && kind == 0 && r >= 0;
  const bool measurable =
      apertureArgs && r < 100 && inside && n > 0 && std::isfinite(sky) && std::isfinite(sum - n * sky);
  double af = 7, ae = 7;
  aperture(scene.image, error, x, y, af, ae, r, sky, 1e20, 0);
  if (measurable) {
    RC_ASSERT(ae == std::sqrt(1 / weights));
    RC_ASSERT(std::fabs(af - (sum - n * sky)) <= 1e-9 * (std::fabs(sum) + std::fabs(n * sky)) + 1e-9);
  } else {
    RC_ASSERT(af == 0.0 && ae == -1.0);
  }

  const double rin = *edgeOr({-1.0, kNaN}, uniform(3.0, 8.0)),
               rout = *edgeOr({kNaN, kInf, 2.0}, uniform(8.0, 14.0));
  std::vector<double> annulus;
  for (int py = 1; py <= side && placeable; ++py)
    for (int px = 1; px <= side; ++px) {
      const double d2 = (px - x) * (px - x) + (py - y) * (py - y);
      const double v = scene.image(px, py), e = scene.error(px, py);
      if (d2 >= rin * rin && d2 < rout * rout && std::isfinite(v) && e > 0 && std::isfinite(e))
        annulus.push_back(v);
    }
  double sf = 7, se = 7;
  aperture_sky(scene.image, error, x, y, sf, se, r, rin, rout, 1e20, 0);
  const bool annulusOk = rin >= 0 && rout > rin && std::isfinite(rout) && !annulus.empty();
  if (apertureArgs && r < 100 && inside && n > 0 && annulusOk) {
    std::sort(annulus.begin(), annulus.end());
    const std::size_t m = annulus.size();
    const double median = m % 2 ? annulus[m / 2] : 0.5 * (annulus[m / 2 - 1] + annulus[m / 2]);
    RC_ASSERT(se == std::sqrt(1 / weights));
    RC_ASSERT(std::fabs(sf - (sum - n * median)) <= 1e-9 * (std::fabs(sum) + std::fabs(n * median)) + 1e-9);
  } else {
    RC_ASSERT(sf == 0.0 && se == -1.0);
  }
}

// Positions (measure_pos, its list forms, the local maps and find) about one star with noise
// drawn anywhere in a pixel, started up to 0.4 px off on each axis: a position is measured within 0.15 px of
// the drawn one with the drawn flux within 5 %, or the answer is 1 with nothing changed; never a star moved
// by a pixel that cannot be used at its centre (issue 86, case 3). Boxes and half-widths from INT_MIN to
// INT_MAX give the answer 1 or maps without cells, not an overflow.
RC_GTEST_PROP(PsfProperties, PositionsAreTheDrawnStarOrNone, ()) {
  const Quiet quiet;
  const int side = 36, P = 5;
  const double F = *uniform(3000.0, 3e4);
  const double tx = *uniform(12.0, side - 11.0), ty = *uniform(12.0, side - 11.0);
  Scene scene = starScene(side, tx, ty, F, P);
  // Noise of the error image's 1 on every pixel: a noise-free star has nchi 0 at its own shift,
  // which the position fit takes for a cell without a value.
  long seed = -*rc::gen::inRange(1, 100000);
  for (int j = 1; j <= side; ++j)
    for (int i = 1; i <= side; ++i) scene.image(i, j) = static_cast<float>(scene.image(i, j) + rangau(seed));
  const int cx = static_cast<int>(std::lrint(tx)), cy = static_cast<int>(std::lrint(ty));
  const int spoil = *rc::gen::weightedOneOf<int>({{4, rc::gen::just(0)}, {1, rc::gen::inRange(1, 4)}});
  if (spoil == 1) scene.image(cx, cy) = static_cast<float>(kNaN);
  if (spoil == 2) scene.error(cx, cy) = 0.0f;
  if (spoil == 3) scene.image(cx + 4, cy) = static_cast<float>(kNaN);
  const int kind = *errorKind();
  const orv::MArray<float, 2> error = errorAs(scene.error, kind);
  const int box = *edgeOrInt({INT_MIN, -1, 0, 1, 6, INT_MAX, 5000}, 8, 14);
  const double radius = *edgeOr({-1.0, kNaN}, uniform(2.5, 5.0));
  const double x0 = *edgeOr({kNaN, kInf, 3e9, 2.0, side - 1.0}, rc::gen::just(tx + *uniform(-0.4, 0.4)));
  const double y0 = ty + *uniform(-0.4, 0.4);

  psf p = readyPsf(P);
  double x = x0, y = y0, flux = 7, eflux = 7;
  const int status = p.measure_pos(scene.image, error, x, y, flux, eflux, radius, box, 1, 0);
  RC_ASSERT(status == 0 || status == 1);
  if (status == 1) {
    // Nothing measured, nothing changed (a failed fit of the dip is such an answer too).
    RC_ASSERT((std::isnan(x0) && std::isnan(x)) || x == x0);
    RC_ASSERT(y == y0 && flux == 7 && eflux == 7);
  } else {
    // Measured: never a star whose centre pixel cannot be used (issue 86, case 3).
    RC_ASSERT(std::isfinite(x) && std::isfinite(y) && x >= 1 && x <= side && y >= 1 && y <= side);
    RC_ASSERT(std::hypot(x - x0, y - y0) <= 0.75 * box / P + 1e-12);
    RC_ASSERT(std::isfinite(flux) && std::isfinite(eflux) && eflux > 0 && eflux < kNothing);
    RC_ASSERT(spoil != 1 && spoil != 2 && kind == 0 && radius >= 0);
    RC_ASSERT(std::fabs(x - tx) <= 0.15 && std::fabs(y - ty) <= 0.15);
    RC_ASSERT(std::fabs(flux - F) <= 0.05 * F);
  }

  // The list forms: lists of other lengths or bases are refused (1), others measured star by star.
  const int length = *rc::gen::inRange(0, 3),
            other = *rc::gen::weightedOneOf<int>({{3, rc::gen::just(length)}, {1, rc::gen::inRange(0, 3)}});
  orv::MArray<double, 1> xs(length), ys(other);
  xs = x0;
  ys = y0;
  const int listStatus = p.measure_pos(scene.image, error, xs, ys, radius, box, 0);
  RC_ASSERT(listStatus == (length == other ? 0 : 1));

  // A local map: every cell a value (finite, errors above 0) or none (1e100, flux 0).
  const int nx = *edgeOrInt({INT_MIN, -1, INT_MAX, 4096}, 0, 6), ny = *edgeOrInt({INT_MAX, -1}, 0, 6);
  orv::MArray<double, 2> nchi, mflux, meflux;
  p.mapping(scene.image, error, x0, y0, nchi, mflux, meflux, nx, ny, radius, 0);
  const double cells = (nx < 0 ? 0 : 2.0 * nx + 1) * (ny < 0 ? 0 : 2.0 * ny + 1);
  const bool fits = (2.0 * nx + 1) <= psf::kMaxLocalMapCells && (2.0 * ny + 1) <= psf::kMaxLocalMapCells &&
                    cells <= psf::kMaxLocalMapCells;
  RC_ASSERT(nchi.numElements() == (fits ? cells : 0));
  for (int i = nchi.first(1); i <= nchi.last(1); ++i)
    for (int j = nchi.first(2); j <= nchi.last(2); ++j) {
      if (nchi(i, j) == kNothing) {
        RC_ASSERT(mflux(i, j) == 0 && meflux(i, j) == kNothing);
      } else {
        RC_ASSERT(kind == 0 && radius >= 0);
        RC_ASSERT(std::isfinite(nchi(i, j)) && nchi(i, j) >= 0 && std::isfinite(mflux(i, j)));
        RC_ASSERT(std::isfinite(meflux(i, j)) && meflux(i, j) > 0);
      }
    }

  // The finder: places inside the image with finite fluxes, the drawn star among them.
  orv::MArray<double, 1> fx, fy, ff;
  p.find(scene.image, error, fx, fy, ff, 5.0, 1e30, radius, "properties", 0);
  bool found = false;
  for (int k = 1; k <= fx.length(1); ++k) {
    RC_ASSERT(fx(k) >= 1 && fx(k) <= side && fy(k) >= 1 && fy(k) <= side && std::isfinite(ff(k)));
    found = found || (std::fabs(fx(k) - tx) <= 1.0 && std::fabs(fy(k) - ty) <= 1.0);
  }
  if (kind == 0 && radius >= 2.5 && spoil == 0) RC_ASSERT(found);
  if (kind != 0 || !(radius >= 0)) RC_ASSERT(fx.length(1) == 0);
}

// Stars added and taken away (add_psf, subtract_psf, add_psf_noise, add_psf_exact) with fluxes,
// gains and positions from their edges: either the image and its error stay as they were, bit for
// bit, or every pixel that was a number stays one, only pixels within R of the star change, and
// add_psf adds the drawn flux times the PSF it tabulates there. The noise form always draws its
// (2R + 1)² deviates.
RC_GTEST_PROP(PsfProperties, AddedStarsAreTheDrawnFluxOrNothing, ()) {
  const Quiet quiet;
  const int side = 30, P = 5;
  psf p = readyPsf(P);
  const int R = p.get_analyt();
  orv::MArray<float, 2> image(side, side), error(side, side);
  image = 10.0f;
  error = 1.0f;
  const int kind = *errorKind();
  orv::MArray<float, 2> err = errorAs(error, kind);
  const double flux = *edgeOr({kNaN, kInf, -kInf, 1e300, 1e45, -1e45, kDenormal}, uniform(-1e4, 1e5));
  const double x = *position(-3.0, side + 3.0), y = *uniform(-3.0, side + 3.0);
  const double gain = *edgeOr({kNaN, kInf, -1.0, 0.0}, uniform(0.5, 4.0));
  const int call = *rc::gen::inRange(0, 4);
  const orv::MArray<float, 2> imageBefore = copyOf(image), errorBefore = copyOf(err);
  long seed = -17, reference = -17;
  if (call == 0) p.add_psf(image, err, x, y, flux, 1e20, -1.0, 0);
  if (call == 1) p.subtract_psf(image, err, x, y, flux, 1e20, -1.0, 0);
  if (call == 2) p.add_psf_noise(image, err, x, y, flux, gain, seed, 1e20, -1.0, 0);
  if (call == 3) p.add_psf_exact(image, x, y, flux, 0);
  if (call == 2) {
    for (int k = 0; k < (2 * R + 1) * (2 * R + 1); ++k) rangau(reference);
    RC_ASSERT(seed == reference);
  }
  const bool placeable = std::fabs(x) <= 1 << 30;
  const bool args = placeable && std::isfinite(flux) && (call == 3 || kind == 0) &&
                    (call != 2 || (gain >= 0 && std::isfinite(gain)));
  if (!args) {
    RC_ASSERT(sameImage(image, imageBefore));
    RC_ASSERT(sameImage(err, errorBefore));
    return;
  }
  const int sx = static_cast<int>(std::lrint(x)), sy = static_cast<int>(std::lrint(y));
  double added = 0;
  for (int j = 1; j <= side; ++j)
    for (int i = 1; i <= side; ++i) {
      RC_ASSERT(std::isfinite(image(i, j)));
      if (call != 3) RC_ASSERT(std::isfinite(err(i, j)) && err(i, j) >= 1.0f);
      if (image(i, j) != 10.0f) RC_ASSERT(std::abs(i - sx) <= R && std::abs(j - sy) <= R);
      added += image(i, j) - 10.0;
    }
  if (call == 0 && std::fabs(flux) < 1e30) {
    // The tabulated PSF at the star's shift, inside the circle of radius R and the image.
    const orv::MArray<double, 4> t = p.get_all_binned_psf();
    const int H = P / 2;
    const int tx = std::clamp(static_cast<int>(std::lrint(P * (x - sx))), -H, H);
    const int ty = std::clamp(static_cast<int>(std::lrint(P * (y - sy))), -H, H);
    double expected = 0;
    for (int i = -R; i <= R; ++i)
      for (int j = -R; j <= R; ++j) {
        const double di = i - (x - sx), dj = j - (y - sy);
        if (di * di + dj * dj >= R * R) continue;
        if (sx + i < 1 || sx + i > side || sy + j < 1 || sy + j > side) continue;
        expected += t(tx, ty, i, j) * flux;
      }
    RC_ASSERT(std::fabs(added - expected) <= 1e-6 * (std::fabs(flux) + 10.0) * (2 * R + 1) * (2 * R + 1));
  }
}

// The profile fits to a stamp of one noise-free Moffat star on a sky, with bounds, plane values
// and error stamps from their edges: fmoffat answers 0 with finite outputs, a centre inside the
// stamp and widths and beta within the bounds, or a status -2 .. -6 with only chi written; fgauss
// answers 0 with a finite amplitude and centre, or -1. (How well a fit converges is the
// fitter's; the status is the contract.)
RC_GTEST_PROP(PsfProperties, ProfileFitsAreFiniteOrRefused, ()) {
  const Quiet quiet;
  const int B = 6;
  const double amplitude = *uniform(200.0, 2e4), width = *uniform(2.0, 4.0), beta0 = *uniform(2.0, 4.0);
  const double cx = *uniform(-0.5, 0.5), cy = *uniform(-0.5, 0.5), level = *uniform(0.0, 50.0);
  orv::MArray<double, 2> stamp(orv::Range(-B, B), orv::Range(-B, B)),
      estamp(orv::Range(-B, B), orv::Range(-B, B));
  const double c = 2 * std::sqrt(std::pow(2.0, 1 / beta0) - 1) / width;
  for (int j = -B; j <= B; ++j)
    for (int i = -B; i <= B; ++i) {
      const double u = c * (i - cx), v = c * (j - cy);
      stamp(i, j) = level + amplitude * std::pow(1 + u * u + v * v, -beta0);
      estamp(i, j) = std::sqrt(stamp(i, j));
    }
  const int kind = *errorKind();
  orv::MArray<double, 2> error = estamp;
  if (kind == 4) error.makeReference(orv::MArray<double, 2>(orv::Range(-B, B - 1), orv::Range(-B, B)));
  if (kind == 4) error = 1.0;
  const double betaMin = *edgeOr({kNaN, 5.0, -1.0}, rc::gen::just(1.0)),
               betaMax = *edgeOr({kNaN, 1.0}, rc::gen::just(6.0));
  const double fwhmMin = *edgeOr({kNaN, 5.0}, rc::gen::just(0.5)),
               fwhmMax = *edgeOr({kNaN, kInf, 1.0}, rc::gen::just(9.0));
  double sky = *edgeOr({kNaN, kInf}, rc::gen::just(12345.0)), sx = *edgeOr({kNaN}, rc::gen::just(12345.0)),
         sy = *edgeOr({0.0}, rc::gen::just(12345.0));
  double x = cx, y = cy, amp = 7, a3 = 7, a4 = 7, angle = 7, beta = 7, chi = 7;
  psf p;
  const int status = p.fmoffat(stamp, error, sky, sx, sy, betaMin, betaMax, fwhmMin, fwhmMax, x, y, amp, a3,
                               a4, angle, beta, chi, 0);
  RC_ASSERT(status == 0 || (status <= -2 && status >= -6));
  if (status == 0) {
    for (const double v : {sky, sx, sy, x, y, amp, a3, a4, angle, beta, chi}) RC_ASSERT(std::isfinite(v));
    RC_ASSERT(x >= -B && x <= B && y >= -B && y <= B);
    RC_ASSERT(beta >= betaMin && beta <= betaMax);
    const double core = 2 * std::sqrt(std::pow(2.0, 1 / beta) - 1);
    RC_ASSERT(core / a3 >= fwhmMin && core / a3 <= fwhmMax && core / a4 >= fwhmMin && core / a4 <= fwhmMax);
  } else {
    RC_ASSERT(amp == 7 && a3 == 7 && beta == 7);
  }
  double gx = cx, gy = cy, gamp = 7;
  const int gauss = p.fgauss(stamp, error, gx, gy, gamp, 0.0, 0);
  RC_ASSERT(gauss == 0 || gauss == -1);
  if (gauss == 0) RC_ASSERT(std::isfinite(gx) && std::isfinite(gy) && std::isfinite(gamp));
  if (kind == 4) RC_ASSERT(gauss == -1 && status == -2);
}

// The PSF made from noise-free Gaussian stars (create_psf) with star lists, skies, fits, weights
// and error images from their edges: it is refused and stays as it was (a star whose fit failed
// while its sky was free is no star, issue 86, case 2), or it is finite everywhere, without the
// sentinel of excluded cells, and measures each used star's flux within 3 % once normalised.
RC_GTEST_PROP(PsfProperties, PsfsFromStarsAreFiniteOrRefused, ()) {
  const Quiet quiet;
  const int side = 64;
  const int B = *rc::gen::inRange(3, 7), R = *rc::gen::inRange(B, 7), S = *rc::gen::element(3, 5, 7);
  const int K = *rc::gen::inRange(0, 3);
  const double level = *rc::gen::element(0.0, 50.0);
  const std::vector<std::pair<double, double>> places = {{16.3, 17.6}, {45.2, 20.1}, {30.7, 44.4}};
  const double fluxes[] = {8000.0, 12000.0, 6000.0};
  orv::MArray<float, 2> image(side, side), error(side, side);
  for (int j = 1; j <= side; ++j)
    for (int i = 1; i <= side; ++i) {
      double v = level;
      for (int s = 0; s < 3; ++s) {
        const double r2 =
            (i - places[s].first) * (i - places[s].first) + (j - places[s].second) * (j - places[s].second);
        v += fluxes[s] * std::exp(-r2 / (2 * 1.274 * 1.274)) / (2 * M_PI * 1.274 * 1.274);
      }
      image(i, j) = static_cast<float>(v);
      error(i, j) = static_cast<float>(std::sqrt(v + 25.0));
    }
  const int kind = *errorKind();
  const orv::MArray<float, 2> err = errorAs(error, kind);
  const int count = *rc::gen::inRange(0, 4);
  orv::MArray<double, 1> xs(count), ys(count);
  std::vector<bool> real(count);
  for (int k = 1; k <= count; ++k) {
    const int s = *rc::gen::inRange(0, 3);
    const bool edge = *rc::gen::weightedOneOf<bool>({{1, rc::gen::just(true)}, {5, rc::gen::just(false)}});
    xs(k) = edge ? *rc::gen::element(kNaN, kInf, 2.0, side - 1.0) : places[s].first;
    ys(k) = places[s].second;
    real[k - 1] = !edge;
  }
  const bool fit = *rc::gen::arbitrary<bool>();
  const double sky = *rc::gen::weightedOneOf<double>(
      {{3, rc::gen::just(level)}, {1, rc::gen::just(12345.0)}, {1, rc::gen::element(kNaN, kInf)}});
  const double betaMax = fit && sky == 12345.0 ? *rc::gen::element(1.0, 8.0) : 8.0;

  psf p(B, R, S, K);
  p.generate_gauss(9.0, 9.0, 0.0, 0);  // a grid the call must replace or keep
  const std::vector<double> before(p.get_psf().firstElement(),
                                   p.get_psf().firstElement() + p.get_psf().numElements());
  p.create_psf(image, err, xs, ys, sky, 0.0, 0.0, 1.0, betaMax, 1.0, 10.0, fit, 0);
  const orv::MArray<double, 2> grid = p.get_psf(), egrid = p.get_epsf();
  const std::vector<double> after(grid.firstElement(), grid.firstElement() + grid.numElements());
  bool anyUsable = false;
  for (int k = 0; k < count; ++k) anyUsable = anyUsable || real[k];
  const bool skyKnown = std::isfinite(sky) && sky != 12345.0;
  if (kind != 0 || !anyUsable || (!fit && !std::isfinite(sky))) {
    RC_ASSERT(after == before);
    return;
  }
  if (after == before) {
    // Refused only when every star's sky was to be found by a fit that failed, or is no number.
    RC_ASSERT(!skyKnown);
    return;
  }
  RC_ASSERT(allFinite(grid) && allFinite(egrid));
  for (int k = 0; k < grid.numElements(); ++k) {
    RC_ASSERT(grid.firstElement()[k] != -1e10);
    RC_ASSERT(egrid.firstElement()[k] >= 0);
  }
  if (!skyKnown || sky != level) return;
  p.normalize_psf();
  p.calc_base(3, 0);
  for (int k = 1; k <= count; ++k) {
    if (!real[k - 1]) continue;
    int s = 0;
    while (places[s].first != xs(k)) ++s;
    orv::MArray<float, 2> flat(side, side);
    for (int j = 1; j <= side; ++j)
      for (int i = 1; i <= side; ++i) flat(i, j) = static_cast<float>(image(i, j) - level);
    double f, e, n;
    p.measure_flux(flat, error, xs(k), ys(k), R, f, e, n, k, 0);
    RC_ASSERT(e < kNothing);
    RC_ASSERT(std::fabs(f - fluxes[s]) <= 0.03 * fluxes[s]);
  }
}

// The surface matrices and the spread of a stamp onto the fine grid (erzeuge_M, divvy) with orders,
// mappings and error stamps from their edges: a refused order leaves M as it was (-1); a stamp is
// spread into finite values whose errors are 0 or above, or -1 where a masked pixel lands.
RC_GTEST_PROP(PsfProperties, SurfacesAndSpreadsAreFinite, ()) {
  const Quiet quiet;
  psf p(3, 3, *rc::gen::inRange(1, 6), *edgeOrInt({INT_MIN, -1, 11, INT_MAX}, 0, 3));
  const int k = *edgeOrInt({INT_MIN, -1, 11, INT_MAX}, 0, 3);
  orv::MArray<double, 2> M(2, 2);
  M = 3.0;
  const int status = p.erzeuge_M(M, k);
  if (k < 0 || k > psf::kMaxInterpolation) {
    RC_ASSERT(status == -1 && M.length(1) == 2 && M(1, 1) == 3.0);
  } else {
    RC_ASSERT(status == 0 && M.length(1) == (2 * k + 1) * (2 * k + 1) && allFinite(M));
  }
  const int side = *rc::gen::inRange(1, 8);
  orv::MArray<float, 2> stamp(orv::Range(-side / 2, side - side / 2 - 1),
                              orv::Range(-side / 2, side - side / 2 - 1));
  orv::MArray<float, 2> estamp(orv::Range(-side / 2, side - side / 2 - 1),
                               orv::Range(-side / 2, side - side / 2 - 1));
  for (int j = stamp.first(2); j <= stamp.last(2); ++j)
    for (int i = stamp.first(1); i <= stamp.last(1); ++i) {
      stamp(i, j) = static_cast<float>(*edgeOr({kNaN, kInf, 0.0}, uniform(-10.0, 100.0)));
      estamp(i, j) = static_cast<float>(*edgeOr({kNaN, 0.0, -1.0}, uniform(0.5, 3.0)));
    }
  double a[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int l = 1; l <= 6; ++l) a[l] = *edgeOr({kNaN, kInf, 0.0, 1e300}, uniform(-6.0, 6.0));
  orv::MArray<double, 2> out(orv::Range(-9, 9), orv::Range(-9, 9)),
      eout(orv::Range(-9, 9), orv::Range(-9, 9));
  out = 7.0;
  eout = 7.0;
  p.divvy(stamp, estamp, out, eout, a, 0);
  RC_ASSERT(allFinite(out) && allFinite(eout));
  for (int j = -9; j <= 9; ++j)
    for (int i = -9; i <= 9; ++i) RC_ASSERT(eout(i, j) >= 0 || eout(i, j) == -1.0);
}

}  // namespace psf_properties
