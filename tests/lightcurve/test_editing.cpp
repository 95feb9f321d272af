// Tests normalisation, flux/magnitude conversion, clipping and point editing.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lightcurve/pellib.h"
#include "tests/lightcurve/lightcurve_fixtures.h"

namespace {

using lightcurve_test::arrayOf;
using lightcurve_test::captured;
using lightcurve_test::numpyValues;
using lightcurve_test::pyList;

// Exercises Lightcurve's editing operations (normalising, flux/magnitude conversion, blending,
// scaling, point editing, renormalising and clipping) on small curves built from vectors, checking
// both the resulting values and the text each call prints, which is empty on success and a fixed
// message on refusal. Curve arrays are indexed from 1, so loops run 1..n and compare against
// vector element i-1. NumericExamples builds a fresh curve for each case, while Refusals shares a
// few curves across its cases, so their order matters there. Magnitude conversion and clipping are
// compared with numpy and astropy scripts run through numpyValues.
std::vector<double> ones(int n, double v = 1.0) { return std::vector<double>(n, v); }

// Date i is 100 + 0.1·i, e.g. dates(3) = {100.0, 100.1, 100.2}; ClippingAgainstAstropy relies on
// this to turn a kept index k back into the date 100 + 0.1·k.
std::vector<double> dates(int n) {
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) d[i] = 100.0 + 0.1 * i;
  return d;
}

TEST(LightcurveEditing, NumericExamples) {
  // Flux 3060 maps to exactly magnitude 0 and a tenfold drop in flux (306) adds 2.5, so 3060 acts
  // as the zero point of -2.5·log10.
  EXPECT_EQ(flux2mag(3060.0), 0.0);
  EXPECT_NEAR(flux2mag(306.0), 2.5, 1e-15);

  struct Case {
    const char* label;
    std::vector<double> flux, error;
    std::function<void(Lightcurve&)> op;
    std::vector<double> wantFlux, wantError;
  };
  // Worked cases: normalize divides flux and error by the median, 5 for {2,4,6,8} (mean of 4 and
  // 6), giving 0.4..1.6 and errors 0.2/0.4; normalize_flux uses median 2 of {3,1,2}, so 0.3
  // becomes 0.15.
  const Case cases[] = {
      {"normalize",
       {2, 4, 6, 8},
       {1, 1, 2, 2},
       [](Lightcurve& lc) { lc.normalize(); },
       {0.4, 0.8, 1.2, 1.6},
       {0.2, 0.2, 0.4, 0.4}},
      {"normalize_flux",
       {3, 1, 2},
       {0.3, 0.3, 0.3},
       [](Lightcurve& lc) { lc.normalize_flux(); },
       {1.5, 0.5, 1.0},
       {0.15, 0.15, 0.15}},
      {"convert2mag(20) of flux 1",
       {1, 1, 1},
       {0, 0, 0},
       [](Lightcurve& lc) { lc.convert2mag(20); },
       {20, 20, 20},
       {0, 0, 0}},
      {"convert2flux of magnitudes 0",
       {0, 0},
       {0, 0},
       [](Lightcurve& lc) {
         // The flag is set by hand so convert2flux takes the raw values as magnitudes; magnitude 0
         // gives flux 1, whose median is 1, so nothing changes after normalising.
         lc.magnitudes = true;
         lc.convert2flux();
       },
       {1, 1},
       {0, 0}},
      {"convert2flux of 0 and 2.5",
       {0, 2.5},
       {0, 0},
       [](Lightcurve& lc) {
         // Magnitudes 0 and 2.5 become fluxes 1 and 0.1, which are then divided by their median
         // 0.55, giving 1/0.55 and 0.1/0.55.
         lc.magnitudes = true;
         lc.convert2flux();
       },
       {1 / 0.55, 0.1 / 0.55},
       {0, 0}},
      {"blend",
       {0.98, 1.02, 0.5},
       {1, 1, 1},
       [](Lightcurve& lc) {
         // blend refuses curves that are not analytical (see Refusals). Here points below 1 move
         // halfway to 1 (0.98→0.99, 0.5→0.75) while 1.02 is left alone.
         lc.analytical = true;
         lc.blend(0.5);
       },
       {0.99, 1.02, 0.75},
       {1, 1, 1}},
      {"scale", {1, 2}, {0.5, 0.25}, [](Lightcurve& lc) { lc.scale(4); }, {4, 8}, {2, 1}},
      {"nchi_scale",
       {1, 2},
       {0.5, 0.25},
       [](Lightcurve& lc) {
         // nchi_scale multiplies each error by that point's nchi (0.5·3 = 1.5, 0.25·2 = 0.5) and
         // leaves the fluxes as they are.
         lc.nchi(1) = 3;
         lc.nchi(2) = 2;
         lc.nchi_scale();
       },
       {1, 2},
       {1.5, 0.5}},
      {"manipulate",
       {1, 2, 3},
       {1, 1, 1},
       [](Lightcurve& lc) { lc.manipulate(2, 0.25); },
       {1, 2.25, 3},
       {1, 1, 1}},
      {"remove_point", {1, 2, 3}, {1, 2, 3}, [](Lightcurve& lc) { lc.remove_point(2); }, {1, 3}, {1, 3}},
      {"renorm",
       {1, 3},
       {1, 1},
       [](Lightcurve& lc) {
         // renorm refuses without weights. With equal errors each weight is 0.5, so the weighted
         // mean of {1,3} is 2; it is subtracted, giving {-1,1}, and kept in renorm_offset.
         lc.calc_weights();
         lc.renorm();
         EXPECT_EQ(lc.renorm_offset, 2.0);
       },
       {-1, 1},
       {1, 1}},
      {"upscale",
       {-1, 1},
       {1, 1},
       [](Lightcurve& lc) {
         // upscale undoes renorm: the offset 2 is added back to the fluxes ({-1,1}→{1,3}) and,
         // because boxfitted is set, to every H_box and L_box entry (0→2, -0.5→1.5). renorm_offset
         // itself is expected to stay 2.
         lc.renorm_offset = 2.0;
         lc.boxfitted = true;
         lc.H_box.makeReference(arrayOf(ones(10, 0.0)));
         lc.L_box.makeReference(arrayOf(ones(10, -0.5)));
         lc.upscale();
         EXPECT_EQ(lc.H_box(10), 2.0);
         EXPECT_EQ(lc.L_box(1), 1.5);
         EXPECT_EQ(lc.renorm_offset, 2.0);
       },
       {1, 3},
       {1, 1}},
  };
  // A fresh curve on dates(n) for each case keeps cases independent. getLength shows whether
  // points were removed, and the empty capture shows that the call printed nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int n = static_cast<int>(c.flux.size());
    Lightcurve lc(arrayOf(dates(n)), arrayOf(c.flux), arrayOf(c.error));
    EXPECT_EQ(captured([&] { c.op(lc); }), "");
    ASSERT_EQ(lc.getLength(), static_cast<int>(c.wantFlux.size()));
    for (int i = 1; i <= lc.getLength(); ++i) {
      EXPECT_NEAR(lc.flux(i), c.wantFlux[i - 1], 1e-14) << i;
      EXPECT_NEAR(lc.error(i), c.wantError[i - 1], 1e-14) << i;
    }
  }
}

TEST(LightcurveEditing, RemovePointShiftsEveryPerPointArray) {
  orv::MArray<std::string, 1> names(4);
  for (int i = 1; i <= 4; ++i) names(i) = "n" + std::to_string(i);
  Lightcurve lc(arrayOf({1, 2, 3, 4}), arrayOf({10, 20, 30, 40}), arrayOf({.1, .2, .3, .4}),
                arrayOf({5, 6, 7, 8}), names);
  lc.boxval(3) = 9;
  lc.remove_point(1);
  ASSERT_EQ(lc.getLength(), 3);
  EXPECT_EQ(lc.JD(1), 2);
  EXPECT_EQ(lc.nchi(1), 6);
  EXPECT_EQ(lc.boxval(2), 9);
  EXPECT_EQ(lc.filename(3), "n4");
  EXPECT_EQ(lc.JD.length(1), 4);  // arrays keep their size
}

// The curves are shared by all cases below, so order matters: "renorm after the refused weights"
// depends on the calc_weights refusal before it. The checks after the loop show that no refusal
// changed the data.
TEST(LightcurveEditing, Refusals) {
  Lightcurve lc(arrayOf(dates(5)), arrayOf({1, 2, 3, 4, 5}), arrayOf(ones(5, 0.1)));
  Lightcurve mags(arrayOf(dates(2)), arrayOf({1, 2}), arrayOf(ones(2, 0.1)));
  mags.magnitudes = true;
  Lightcurve zero(arrayOf(dates(3)), arrayOf({0, 0, 1}), arrayOf(ones(3, 0.1)));
  // Errors that give no weight 1 / error^2 (0, NaN, negative, denormal, beyond 1e154).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An error of 0 at point 1 makes its weight 1 / 0² infinite, so calc_weights must refuse this
  // curve.
  Lightcurve unweighable(arrayOf(dates(6)), arrayOf({1, 3, 1, 1, 1, 1}), arrayOf({0, 1, 1, 1, 1, 1}));
  // A default-constructed curve has no points; every operation that needs data answers with
  // noData.
  Lightcurve empty;
  const std::string noData = "lightcurve contains no data points!\n";
  const std::string range0 = "error: number(0) out of range (1,5)!\n";
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"normalize empty", [&] { empty.normalize(); }, noData},
      {"normalize_flux magnitudes", [&] { mags.normalize_flux(); }, "error: lightcurve in magnitudes!\n"},
      {"convert2mag magnitudes", [&] { mags.convert2mag(0); }, "error: lightcurve already in magnitudes!\n"},
      {"convert2flux fluxes", [&] { lc.convert2flux(); }, "error: lightcurve already in fluxes!\n"},
      {"clipping empty", [&] { EXPECT_EQ(empty.clipping(3), 0); }, noData},
      {"error_clipping empty", [&] { EXPECT_EQ(empty.error_clipping(3), 0); }, noData},
      {"manipulate 0", [&] { lc.manipulate(0, 1.0); }, range0},
      {"manipulate 6", [&] { lc.manipulate(6, 1.0); }, "error: number(6) out of range (1,5)!\n"},
      {"remove_point 0", [&] { lc.remove_point(0); }, range0},
      {"blend not analytical", [&] { lc.blend(0.5); },
       "error: blending only possible for analytical lightcurves in flux format!\n"},
      {"scale empty", [&] { empty.scale(2); }, noData},
      {"nchi_scale empty", [&] { empty.nchi_scale(); }, noData},
      {"renorm empty", [&] { empty.renorm(); }, noData},
      {"renorm unweighted", [&] { lc.renorm(); }, "weights not calculated yet!\n"},
      {"upscale empty", [&] { empty.upscale(); }, noData},
      {"normalize median 0", [&] { zero.normalize(); }, "error: median flux is 0!\n"},
      {"normalize_flux median 0", [&] { zero.normalize_flux(); }, "error: median flux is 0!\n"},
      {"clipping factor -1", [&] { EXPECT_EQ(lc.clipping(-1), 0); },
       "error: clipping needs a finite factor > 0, not -1!\n"},
      {"clipping factor 0", [&] { EXPECT_EQ(lc.clipping(0), 0); },
       "error: clipping needs a finite factor > 0, not 0!\n"},
      {"clipping factor NaN", [&] { EXPECT_EQ(lc.clipping(nan), 0); },
       "error: clipping needs a finite factor > 0, not nan!\n"},
      {"error_clipping factor -1", [&] { EXPECT_EQ(lc.error_clipping(-1), 0); },
       "error: error_clipping needs a finite factor >= 0, not -1!\n"},
      {"calc_weights with an error of 0", [&] { unweighable.calc_weights(); },
       "error: calc_weights needs errors whose weight 1 / error^2 is finite and > 0, not error(1) = 0!\n"},
      {"renorm after the refused weights", [&] { unweighable.renorm(); }, "weights not calculated yet!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(captured(c.call), c.message);
  }
  // Checks the state after all refusals: fluxes, lengths and renorm_offset are unchanged, and
  // neither calc_weights nor renorm left a curve weighted.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(lc.flux(i), i);
  EXPECT_EQ(lc.getLength(), 5);
  EXPECT_EQ(zero.flux(3), 1.0);
  EXPECT_EQ(mags.flux(2), 2.0);
  EXPECT_EQ(unweighable.flux(2), 3.0);
  EXPECT_FALSE(unweighable.isWeighted() || lc.isWeighted());
  EXPECT_EQ(unweighable.renorm_offset, 0.0);

  // The weights refuse any error whose weight is not finite and > 0, and keep those they had.
  for (const double bad : {nan, -0.1, 5e-324, 1e155}) {
    // The values cover NaN, a negative error, 5e-324 (its square underflows to 0, so the weight is
    // infinite) and 1e155 (its square overflows to infinity, so the weight is 0).
    SCOPED_TRACE(bad);
    Lightcurve weighed(arrayOf(dates(3)), arrayOf({1, 2, 3}), arrayOf({0.1, 0.1, 0.1}));
    weighed.calc_weights();
    // error(i) is assignable, so a single point can be spoiled after weights were computed from
    // good errors.
    weighed.error(2) = bad;
    std::ostringstream value;
    // The message prints the bad value the way an ostream formats it (e.g. "nan", "5e-324"), so
    // the expected text is built the same way.
    value << bad;
    EXPECT_EQ(captured([&] { weighed.calc_weights(); }),
              "error: calc_weights needs errors whose weight 1 / error^2 is finite and > 0, not error(2) = " +
                  value.str() + "!\n");
    // Three equal errors gave weights of 1/3 each, which sum to 1. The refused second call must
    // leave them in place.
    EXPECT_DOUBLE_EQ(weighed.weights(2), 1.0 / 3.0);
  }
}

TEST(LightcurveEditing, MagnitudeRoundTripAgainstNumpy) {
  // A fixed seed gives the same 41 fluxes (0.5–2) and errors (0.001–0.05) on every run, so numpy
  // sees exactly the values passed to the curve.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> f(0.5, 2.0), e(0.001, 0.05);
  std::vector<double> fl(41), er(41);
  for (int i = 0; i < 41; ++i) {
    fl[i] = f(rng);
    er[i] = e(rng);
  }
  // The reference error in magnitudes is half the magnitude difference between f-e and f+e.
  // Magnitudes are shifted so their median is 3.0, the convert2mag argument. Converting back
  // divides fluxes and errors by the median flux M. Each point prints four values: m, me, ff/M and
  // fe/M.
  const std::vector<double> ref =
      numpyValues("f=np.array(" + pyList(fl) + ")\ne=np.array(" + pyList(er) +
                  ")\nme=np.abs(-2.5*np.log10((f+e)/(f-e))*0.5)\nm=-2.5*np.log10(f)\nm=m-np.median(m)+3.0\n"
                  "fe=np.abs((10**(-0.4*(m-me))-10**(-0.4*(m+me)))*0.5)\nff=10**(-0.4*m)\nM=np.median(ff)\n"
                  "for row in zip(m,me,ff/M,fe/M): print(*map(repr,row))\n");
  // Four numbers per point, so point i's values start at index 4·(i-1).
  ASSERT_EQ(ref.size(), 4u * 41);
  Lightcurve lc(arrayOf(dates(41)), arrayOf(fl), arrayOf(er));
  lc.convert2mag(3.0);
  EXPECT_TRUE(lc.magnitudes);
  for (int i = 1; i <= 41; ++i) {
    // Offsets 0 and 1 of each row hold magnitude and magnitude error. Offsets 2 and 3, checked
    // after convert2flux, hold the normalised flux and error.
    EXPECT_NEAR(lc.flux(i), ref[4 * i - 4], 1e-12);
    EXPECT_NEAR(lc.error(i), ref[4 * i - 3], 1e-12);
  }
  lc.convert2flux();
  EXPECT_FALSE(lc.magnitudes);
  for (int i = 1; i <= 41; ++i) {
    EXPECT_NEAR(lc.flux(i), ref[4 * i - 2], 1e-12);
    EXPECT_NEAR(lc.error(i), ref[4 * i - 1], 1e-12);
  }
}

// Clipping against astropy's sigma_clip with one iteration, the median as
// centre and the RMS about the median as scatter.
TEST(LightcurveEditing, ClippingAgainstAstropy) {
  std::mt19937 rng(99);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::uniform_real_distribution<double> err(0.005, 0.02);
  std::vector<double> fl(120), er(120);
  for (int i = 0; i < 120; ++i) {
    fl[i] = 1.0 + noise(rng);
    er[i] = err(rng);
  }
  // Outliers at both ends and next to each other; large errors likewise.
  for (int i : {0, 1, 50, 51, 52, 119}) fl[i] += (i % 2 ? 0.08 : -0.07);
  // Besides the flux outliers set just above (-0.07 at even, +0.08 at odd indices), five points
  // get error 0.2, far above the 0.005–0.02 range, for the one-sided error clipping.
  for (int i : {0, 60, 61, 118, 119}) er[i] = 0.2;
  // One astropy run for the four cases: per case the count kept, the
  // median, the scatter and the kept indices.
  const std::vector<double> all = numpyValues(
      "from astropy.stats import sigma_clip\n"
      "def rms(x, axis=None):\n  return np.sqrt(np.mean((x-np.median(x))**2))\n"
      "for v,lower in ((np.array(" +
      pyList(fl) + "),True),(np.array(" + pyList(er) +
      "),False)):\n"
      "  for f in (3.0,2.0):\n"
      "    c=sigma_clip(v,sigma_lower=f if lower else "
      "np.inf,sigma_upper=f,maxiters=1,cenfunc='median',stdfunc=rms)\n"
      "    k=np.nonzero(~c.mask)[0]\n    print(len(k),repr(np.median(v)),repr(rms(v)),*k)\n");
  // The script clips fluxes on both sides and errors only from above (sigma_lower infinite), each
  // at factors 3 then 2. That is the same order as the two loops below, so at walks through the
  // printed records one after another.
  size_t at = 0;
  for (bool onErrors : {false, true}) {
    for (double factor : {3.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << "errors " << onErrors << " factor " << factor);
      ASSERT_LT(at, all.size());
      // Each record is: count, median, scatter, then count indices. ref holds the median, the
      // scatter and the kept indices, and at moves past all 3 + count values.
      const size_t count = static_cast<size_t>(all[at]);
      ASSERT_LE(at + 3 + count, all.size());
      const std::vector<double> ref(all.begin() + at + 1, all.begin() + at + 3 + count);
      at += 3 + count;
      ASSERT_GE(ref.size(), 2u);
      Lightcurve lc(arrayOf(dates(120)), arrayOf(fl), arrayOf(er));
      int removed = 0;
      const std::string out =
          captured([&] { removed = onErrors ? lc.error_clipping(factor) : lc.clipping(factor); });
      // The clipping call prints the median and the scatter first; these are read from the
      // captured text and compared with astropy.
      std::istringstream printed(out);
      double m = 0, s = 0;
      printed >> m >> s;
      EXPECT_NEAR(m, ref[0], 1e-5);
      EXPECT_NEAR(s, ref[1], 1e-5 * ref[1]);
      const int kept = static_cast<int>(ref.size()) - 2;
      // Requires more than three removals, so the data really exercise the clipping.
      EXPECT_GT(120 - kept, 3);
      ASSERT_EQ(lc.getLength(), kept);
      EXPECT_EQ(removed, 120 - kept);
      double sumW = 0, sumWF = 0;
      for (int i = 1; i <= kept; ++i) {
        // Kept point i must carry the date of original index ref[i+1] (100 + 0.1·k), which shows
        // that the survivors keep their order.
        EXPECT_EQ(lc.JD(i), 100.0 + 0.1 * ref[i + 1]);
        sumW += lc.weights(i);
        sumWF += lc.weights(i) * lc.flux(i);
      }
      // After clipping the curve is weighted, with weights summing to 1 and a weighted mean flux
      // of 0, so clipping leaves it renormalised.
      EXPECT_NEAR(sumW, 1.0, 1e-13);
      EXPECT_NEAR(sumWF, 0.0, 1e-15);
      EXPECT_TRUE(lc.isWeighted());
    }
  }
}

}  // namespace
