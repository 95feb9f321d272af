// Tests the light-curve record: constructors, shared storage, getters and their refusals.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lightcurve/pellib.h"
#include "tests/lightcurve/lightcurve_fixtures.h"

namespace {

using lightcurve_test::arrayOf;
using lightcurve_test::captured;

// Builds a 1-based array of n labels "img1" to "imgn". The cases pass it as the filename argument
// and then compare getFilename() against the same pattern; for n = 0 the array is empty.
orv::MArray<std::string, 1> names(int n) {
  orv::MArray<std::string, 1> a(n);
  for (int i = 1; i <= n; ++i) a(i) = "img" + std::to_string(i);
  return a;
}

TEST(LightcurveRecord, ConstructorForms) {
  struct Case {
    const char* label;
    int form;  // 3, 4 (filename), 5 (nchi) or 6 (nchi and filename)
    int nJD, nFlux, nError, nExtra, nExtra2;
    bool ok;
  };
  // Each case gives the lengths of the JD, flux and error arrays, then nExtra (nchi or filename
  // length) and nExtra2 (filename length in form 6). ok says whether all lengths agree. For
  // example, "five names" pairs one filename with two dates, so the record must be refused.
  const Case cases[] = {
      {"three equal", 3, 5, 5, 5, 0, 0, true},   {"three 5,5,4", 3, 5, 5, 4, 0, 0, false},
      {"flux shorter", 3, 5, 4, 5, 0, 0, false}, {"names equal", 4, 4, 4, 4, 4, 0, true},
      {"names short", 4, 4, 4, 4, 3, 0, false},  {"nchi equal", 5, 3, 3, 3, 3, 0, true},
      {"nchi long", 5, 3, 3, 3, 4, 0, false},    {"five equal", 6, 2, 2, 2, 2, 2, true},
      {"five names", 6, 2, 2, 2, 2, 1, false},   {"five nchi", 6, 2, 2, 2, 1, 2, false},
      {"empty arrays", 3, 0, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // All arrays are indexed from 1. nc is sized by nExtra even in form 4, where that length goes
    // to the filename array instead.
    orv::MArray<double, 1> jd(c.nJD), fl(c.nFlux), er(c.nError), nc(c.nExtra);
    for (int i = 1; i <= c.nJD; ++i) jd(i) = i;
    for (int i = 1; i <= c.nFlux; ++i) fl(i) = 1.0 + i;
    for (int i = 1; i <= c.nError; ++i) er(i) = 0.1;
    for (int i = 1; i <= c.nExtra; ++i) nc(i) = 2.0 * i;
    std::unique_ptr<Lightcurve> lc;
    // captured runs the lambda and returns what it printed, so the refusal message is compared
    // character for character.
    const std::string out = captured([&] {
      switch (c.form) {
        case 3:
          lc = std::make_unique<Lightcurve>(jd, fl, er);
          break;
        case 4:
          lc = std::make_unique<Lightcurve>(jd, fl, er, names(c.nExtra));
          break;
        case 5:
          lc = std::make_unique<Lightcurve>(jd, fl, er, nc);
          break;
        default:
          lc = std::make_unique<Lightcurve>(jd, fl, er, nc, names(c.nExtra2));
          break;
      }
    });
    // A refused record keeps the defaults checked in DefaultsOfEmptyRecord: length 0, no data,
    // empty JD and number_transits of -1.
    if (!c.ok) {
      EXPECT_EQ(out, "vectors have different lengths!\n");
      EXPECT_EQ(lc->getLength(), 0);
      EXPECT_FALSE(lc->has_data);
      EXPECT_TRUE(lc->JD.isEmpty());
      EXPECT_EQ(lc->number_transits, -1);
      continue;
    }
    EXPECT_EQ(out, "");
    const int n = c.nJD;
    EXPECT_EQ(lc->getLength(), n);
    EXPECT_TRUE(lc->has_data);
    // An accepted record starts with every processing flag off, no transit points and no phased
    // length.
    EXPECT_FALSE(lc->weighted || lc->folded || lc->boxfitted || lc->magnitudes || lc->analytical);
    EXPECT_EQ(lc->number_transit_points, -1);
    EXPECT_EQ(lc->phased_length, 0);
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(lc->weights(i), 0.0);
      EXPECT_EQ(lc->getBoxval()(i), 0.0);
      // nchi is 2*i only when the form passes it (5 or 6); otherwise each entry is expected to be
      // 0.
      EXPECT_EQ(lc->getNchi()(i), (c.form == 5 || c.form == 6) ? 2.0 * i : 0.0);
      EXPECT_EQ(lc->getFilename()(i),
                (c.form == 4 || c.form == 6) ? "img" + std::to_string(i) : "no file information");
    }
    // Storage shared both ways.
    if (n > 0) {
      // The test expects the record to refer to the caller's arrays: a write on either side must
      // be visible on the other, for JD, flux and error alike.
      jd(1) = 42.0;
      EXPECT_EQ(lc->getJD()(1), 42.0);
      lc->getFlux()(n) = -7.0;
      EXPECT_EQ(fl(n), -7.0);
      lc->getError()(1) = 0.5;
      EXPECT_EQ(er(1), 0.5);
    }
  }
}

// A default-constructed record has no data, zero period, epoch and noise, and -1 for both transit
// counts.
TEST(LightcurveRecord, DefaultsOfEmptyRecord) {
  Lightcurve lc;
  EXPECT_EQ(lc.getLength(), 0);
  EXPECT_EQ(lc.phased_length, 0);
  EXPECT_EQ(lc.getNumber_transit_points(), -1);
  EXPECT_EQ(lc.number_transits, -1);
  EXPECT_FALSE(lc.has_data || lc.isFolded() || lc.isWeighted() || lc.isBoxfitted());
  EXPECT_EQ(lc.getPeriod(), 0.0);
  EXPECT_EQ(lc.getT0(), 0.0);
  EXPECT_EQ(lc.noise, 0.0);
  EXPECT_EQ(lc.source_file, "");
  EXPECT_TRUE(lc.getJD().isEmpty());
}

TEST(LightcurveRecord, CheckedGetters) {
  Lightcurve lc;
  struct Case {
    const char* label;
    std::function<double()> call;
    double value;
    const char* message;
  };
  // Before any box fit, the five peak getters print "no boxed-lightcurve available!" and return
  // -1. The in-transit point getters also return -1, while the two transit-count getters return 0.
  const Case before[] = {
      {"t0 box", [&] { return lc.getT0_box(1); }, -1.0, "no boxed-lightcurve available!\n"},
      {"tau box", [&] { return lc.getTau_box(1); }, -1.0, "no boxed-lightcurve available!\n"},
      {"drop box", [&] { return lc.getDrop_box(1); }, -1.0, "no boxed-lightcurve available!\n"},
      {"sde", [&] { return lc.getSDE(1); }, -1.0, "no boxed-lightcurve available!\n"},
      {"period box", [&] { return lc.getPeriod_box(1); }, -1.0, "no boxed-lightcurve available!\n"},
      {"points per transit", [&] { return lc.getPoints_per_transit(1); }, -1,
       "number of points in-transit not available!\n"},
      {"transit points", [&] { return lc.getNumber_transit_box(); }, -1,
       "number of points in-transit not available!\n"},
      {"transits", [&] { return lc.getNumber_box(); }, 0, "number of transits not available!\n"},
      {"transits again", [&] { return lc.getNumber_transits(); }, 0, "number of transits not available!\n"},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.label);
    double v = 0;
    EXPECT_EQ(captured([&] { v = c.call(); }), c.message);
    EXPECT_EQ(v, c.value);
  }
  // A record with peak arrays set by hand.
  lc.boxfitted = true;
  // Setting boxfitted and the peak arrays by hand lets the getters read them directly.
  // getDrop_box(1) comes out as H - L = 1.0 - 0.99, which is 0.01 only up to rounding, hence the
  // tolerance.
  lc.H_box.makeReference(arrayOf(std::vector<double>(10, 1.0)));
  lc.L_box.makeReference(arrayOf(std::vector<double>(10, 0.99)));
  lc.t0_box.makeReference(arrayOf({5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  lc.tau_box.makeReference(arrayOf(std::vector<double>(10, 0.05)));
  lc.SDE.makeReference(arrayOf({9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  lc.period_box.makeReference(arrayOf({1.5, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Three transits with 4 + 5 + 6 = 15 in-transit points; points_per_transit therefore has three
  // entries.
  lc.number_transits = 3;
  lc.number_transit_points = 15;
  orv::MArray<int, 1> perTransit(3);
  perTransit(1) = 4;
  perTransit(2) = 5;
  perTransit(3) = 6;
  lc.points_per_transit.makeReference(perTransit);
  EXPECT_NEAR(lc.getDrop_box(1), 0.01, 1e-15);
  EXPECT_EQ(lc.getT0_box(3), 7.0);
  EXPECT_EQ(lc.getTau_box(10), 0.05);
  EXPECT_EQ(lc.getSDE(2), 8.0);
  EXPECT_EQ(lc.getPeriod_box(1), 1.5);
  EXPECT_EQ(lc.getPoints_per_transit(3), 6);
  EXPECT_EQ(lc.getNumber_box(), 3);
  EXPECT_EQ(lc.getNumber_transit_box(), 15);
  const std::pair<const char*, std::function<double(int)>> peakGetters[] = {
      {"t0 box", [&](int i) { return lc.getT0_box(i); }},
      {"sde", [&](int i) { return lc.getSDE(i); }},
      {"period box", [&](int i) { return lc.getPeriod_box(i); }},
  };
  for (const auto& [label, get] : peakGetters) {
    SCOPED_TRACE(label);
    // Peak indices run from 1 to 10. The bad indices 0, 11 and -3 each print the range message
    // containing the bad index, and the getter returns -1.
    for (int bad : {0, 11, -3}) {
      double v = 0;
      EXPECT_EQ(captured([&] { v = get(bad); }),
                "error: number(" + std::to_string(bad) + ") out of range (1,10)!\n");
      EXPECT_EQ(v, -1.0);
    }
  }
  // With three entries in points_per_transit, indices 0 and 4 fall outside and give the
  // not-available message with -1 rather than a range message.
  for (int bad : {0, 4}) {
    int v = 0;
    EXPECT_EQ(captured([&] { v = lc.getPoints_per_transit(bad); }),
              "number of points in-transit not available!\n");
    EXPECT_EQ(v, -1);
  }
}

}  // namespace
