// Tests the read-backs of a transit-search peak, transit masking, degenerate
// searches, and injection and recovery against astropy's BoxLeastSquares.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lightcurve/pellib.h"
#include "tests/lightcurve/lightcurve_fixtures.h"

namespace {

using lightcurve_test::arrayOf;
using lightcurve_test::captured;
using lightcurve_test::numpyValues;
using lightcurve_test::pyList;
using lightcurve_test::pyNum;

using lightcurve_test::Curve;

// Nightly dates (0.35 days a night) over `days` from 2000, in random order.
Curve nightlyCurve(unsigned seed, int n, double days, double period, double epoch, double duration,
                   double depth, double noise) {
  return lightcurve_test::transitCurve(seed, n, 2000.0, days, 0.35, period, epoch, duration, depth, noise,
                                       0.5);
}

Lightcurve* makeCurve(const Curve& c) {
  return new Lightcurve(arrayOf(c.jd), arrayOf(c.flux), arrayOf(c.error));
}

// Without a search, each read-back prints the same message and returns -1; after a search, a peak
// that is in range but empty reads back 0 or renorm_offset, and peak 11 is out of range.
TEST(LightcurveBoxReadback, BeforeSearchAndBadPeaks) {
  Lightcurve lc(arrayOf({1, 2, 3}), arrayOf({1, 1, 1}), arrayOf({.1, .1, .1}));
  // Pairs a label with a closure, so one loop applies the same two checks to each read-back.
  struct Case {
    const char* label;
    std::function<double()> call;
  };
  const Case cases[] = {
      {"snr", [&] { return lc.getSNR_box(1); }},
      {"transits", [&] { return lc.getNumber_box(1, 1); }},
      {"nchi", [&] { return lc.getNchi_box(1); }},
      {"points", [&] { return lc.getNumber_transit_box(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    double v = 0;
    // v is assigned inside the captured call, so both the printed text and the returned value are
    // checked.
    EXPECT_EQ(captured([&] { v = c.call(); }), "no boxed-lightcurve available!\n");
    EXPECT_EQ(v, -1.0);
  }
  EXPECT_FALSE(lc.isFolded());
  // Eight trials leave later peaks empty: out-of-range and empty peaks refused.
  const Curve c = nightlyCurve(5, 200, 20, 2.0, 2000.3, 0.2, 0.01, 0.002);
  std::unique_ptr<Lightcurve> s(makeCurve(c));
  // Eight trial periods cannot fill ten peaks, so peak 10 is in range but empty.
  s->boxfitting(8, 1.5, 3.0, 0.02, 0.2, 0);
  EXPECT_GT(s->getPeriod_box(1), 0.0);
  EXPECT_EQ(s->getPeriod_box(10), 0.0);
  EXPECT_EQ(s->getSDE(10), 0.0);
  // An empty peak reads back no period and no SDE, and both of its levels equal renorm_offset.
  EXPECT_EQ(s->H_box(10), s->renorm_offset);
  EXPECT_EQ(s->L_box(10), s->renorm_offset);
  for (const Case& k : {Case{"snr", [&] { return s->getSNR_box(10); }},
                        Case{"transits", [&] { return s->getNumber_box(10, 1); }},
                        Case{"nchi", [&] { return s->getNchi_box(10); }},
                        Case{"points", [&] { return s->getNumber_transit_box(10); }}}) {
    SCOPED_TRACE(k.label);
    double v = 0;
    EXPECT_EQ(captured([&] { v = k.call(); }), "no boxed-lightcurve available!\n");
    EXPECT_EQ(v, -1.0);
    // Ten peaks are kept, so 11 gets the range message and not the empty-peak one; this is checked
    // once per case.
    EXPECT_EQ(captured([&] { v = s->getSNR_box(11); }), "error: number(11) out of range (1,10)!\n");
    EXPECT_EQ(v, -1.0);
  }
}

// The read-backs of peaks 1 to 3 against numpy's evaluation of their windows.
TEST(LightcurveBoxReadback, AgainstNumpy) {
  // 800 points over 40 days with a 2.9-day period give many transits to count.
  const Curve c = nightlyCurve(21, 800, 40, 2.9, 2001.2, 0.2, 0.01, 0.002);
  std::unique_ptr<Lightcurve> lc(makeCurve(c));
  // 800 trials from 1.5 to 6.0 with box widths from 0.01 to 0.1 of the phase.
  lc->boxfitting(800, 1.5, 6.0, 0.01, 0.1, 0);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(testing::Message() << "peak " << i);
    // numpy is given the read-back values themselves, so the script checks how the record
    // evaluates a window and not where the search put it.
    const double P = lc->getPeriod_box(i), T = lc->getT0_box(i), tau = lc->getTau_box(i);
    const double H = lc->H_box(i), L = lc->L_box(i);
    // The script prints five values: the SNR over points within tau/2 of phase 0; transit counts
    // needing 1 and then 3 points within tau*P/2 of a mid-transit, where a cycle counts once if
    // its first windowed date is at least (1-tau/2)*P after the last mid-transit; the chi-square
    // per point with L inside the window and H outside; and the window's point count. It then
    // prints the 1-based indices of points outside the window. A date equal to T gives x=0 and
    // c=0.5, the window's centre.
    const std::vector<double> ref =
        numpyValues("jd=np.array(" + pyList(c.jd) + ")\nfl=np.array(" + pyList(c.flux) + ")\ner=np.array(" +
                    pyList(c.error) + ")\nP=" + pyNum(P) + "\nT=" + pyNum(T) + "\ntau=" + pyNum(tau) +
                    "\nH=" + pyNum(H) + "\nL=" + pyNum(L) +
                    "\nx=(jd-T)/P\nx=x-np.trunc(x)\np=np.where(x<0,x+1,x)\np=np.where(p>=1,p-1,p)\n"
                    "snr_in=(p>1-tau/2)|(p<tau/2)\nprint(repr((H-L)/H*np.sqrt(np.sum(1/er[snr_in]**2))))\n"
                    "c=np.where(x<0,x+1,x)+0.5\nc=np.where(c>=1,c-1,c)\n"
                    "cw=(c>=0.4999-tau/2)&(c<=0.5001+tau/2)\n"
                    "for minpts in (1,3):\n"
                    "  last=-1e99; n=0\n"
                    "  for d in np.sort(jd):\n"
                    "    k=np.nonzero(jd==d)[0][0]\n"
                    "    if not cw[k] or not d-last>=(1-tau/2)*P: continue\n"
                    "    cyc=np.sign(d-T)*np.floor(abs(d-T)/P+0.5)\n"
                    "    mid=cyc*P+T; last=mid\n"
                    "    if np.sum(np.abs(jd-mid)<=tau*P/2)>=minpts: n+=1\n"
                    "  print(n)\n"
                    "fw=(c>=0.4999-tau/2)&(c<0.5001+tau/2)\n"
                    "print(repr(np.sum(((fl-np.where(fw,L,H))/er)**2)/len(jd)), fw.sum())\n"
                    "for k in np.nonzero(~cw)[0]: print(k+1)\n");
    // The five scalars come first; after them come the kept indices, of which there may be none.
    ASSERT_GE(ref.size(), 5u);
    // The tolerance is relative: 1e-9 of the reference value.
    EXPECT_NEAR(lc->getSNR_box(i), ref[0], 1e-9 * ref[0]);
    EXPECT_EQ(lc->getNumber_box(i, 1), ref[1]);
    EXPECT_EQ(lc->getNumber_box(i, 3), ref[2]);
    if (i == 1) {
      // Peak 1 should be the injected signal, seen in more than three separate transits.
      EXPECT_GT(ref[1], 3);
    }
    EXPECT_NEAR(lc->getNchi_box(i), ref[3], 1e-9 * ref[3]);
    EXPECT_EQ(lc->getNumber_transit_box(i), ref[4]);
    EXPECT_EQ(lc->getPeriod(), P);  // left folded on the peak
    EXPECT_EQ(lc->getT0(), T);
    // Masking keeps exactly the points outside the centred window, in order.
    std::unique_ptr<Lightcurve> masked(makeCurve(c));
    // The mask is applied to a fresh copy, so the searched record stays as it is for the next
    // peak.
    masked->maskTransit(P, T, tau);
    // ref.size() - 5 is the number of indices numpy printed for points outside the window.
    ASSERT_EQ(masked->getLength(), static_cast<int>(ref.size()) - 5);
    // ref[k + 4] is the k-th kept index, counted from 1, hence the -1 into the 0-based c.jd.
    for (int k = 1; k <= masked->getLength(); ++k)
      ASSERT_EQ(masked->JD(k), c.jd[static_cast<int>(ref[k + 4]) - 1]);
  }
}

TEST(LightcurveBoxReadback, DegenerateSearches) {
  // One message covers all four faults of trial count, period range and bin count.
  const std::string refused = "error: boxfitting needs nper >= 2, 0 < pmin <= pmax and nbins >= 0!\n";
  struct Case {
    const char* label;
    int nper;
    double pmin, pmax;
    int nbins;
  };
  const Case cases[] = {{"one trial", 1, 1.0, 2.0, 0},
                        {"pmin 0", 10, 0.0, 2.0, 0},
                        {"pmax below pmin", 10, 2.0, 1.0, 0},
                        {"negative bins", 10, 1.0, 2.0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a new record, so what one refusal leaves cannot affect the next.
    Lightcurve lc(arrayOf({1, 2, 3}), arrayOf({1, 2, 1}), arrayOf({.1, .1, .1}));
    EXPECT_EQ(captured([&] { lc.boxfitting(c.nper, c.pmin, c.pmax, 0.01, 0.1, c.nbins); }), refused);
    EXPECT_FALSE(lc.isBoxfitted() || lc.isWeighted() || lc.isFolded());
    // Flux 2.0 is unchanged, so a refused search alters no points.
    EXPECT_EQ(lc.flux(2), 2.0);
  }
  // A flat curve of 64 points and a curve of one point: no box has a lower level inside in any
  // trial, so there is no peak to report; the search is refused and the record left as it was.
  std::vector<double> dates(64);
  // Evenly spaced dates, 0.37 days apart.
  for (int i = 0; i < 64; ++i) dates[i] = 0.37 * i;
  Lightcurve flat(arrayOf(dates), arrayOf(std::vector<double>(64, 1.0)),
                  arrayOf(std::vector<double>(64, 0.01)));
  EXPECT_EQ(captured([&] { flat.boxfitting(50, 1.0, 5.0, 0.01, 0.2, 10); }),
            "error: boxfitting found no box of width 0.01 to 0.2 in any trial period!\n");
  Lightcurve one(arrayOf({5.0}), arrayOf({1.0}), arrayOf({0.01}));
  EXPECT_EQ(captured([&] { one.boxfitting(20, 1.0, 3.0, 0.01, 0.2, 0); }),
            "error: boxfitting found no box of width 0.01 to 0.2 in any trial period!\n");
  for (Lightcurve* lc : {&flat, &one}) {
    EXPECT_FALSE(lc->isBoxfitted() || lc->isWeighted() || lc->isFolded());
    EXPECT_EQ(lc->flux(1), 1.0);
    // SDE -1 shows that no peaks were stored by either refused search.
    EXPECT_EQ(lc->getSDE(1), -1.0);
  }
  // A curve emptied by masking.
  Lightcurve emptied(arrayOf({1.0, 3.0}), arrayOf({1, 1}), arrayOf({.1, .1}));
  // Period 2, epoch 1: dates 1 and 3 both fall at mid-transit, so both are masked out and no
  // points remain.
  emptied.maskTransit(2.0, 1.0, 0.5);
  EXPECT_EQ(emptied.getLength(), 0);
  EXPECT_EQ(captured([&] { emptied.boxfitting(10, 1, 2, 0.01, 0.1, 0); }),
            "lightcurve contains no data points!\n");
  // No point whose date, flux and weight are all finite: as a curve without points.
  const double nan = std::nan("");
  // The first point has error 0, the second a NaN date and the third a NaN flux, so each point
  // fails one of the checks named above.
  Lightcurve unusable(arrayOf({1.0, nan, 3.0}), arrayOf({1, 1, nan}), arrayOf({0.0, .1, .1}));
  EXPECT_EQ(captured([&] { unusable.boxfitting(10, 1, 2, 0.01, 0.1, 4); }),
            "lightcurve contains no data points!\n");
  EXPECT_FALSE(unusable.isBoxfitted() || unusable.isWeighted() || unusable.isFolded());
}

// Dates that are not numbers in the unbinned search: it still completes and finds the transit
// of the other points.
TEST(LightcurveBoxReadback, DatesThatAreNotNumbers) {
  // Twenty seeds, so the result does not hang on one draw of NaN positions.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    Curve c = nightlyCurve(seed, 400, 60.0, 3.1, 2000.4, 0.15, 0.02, 0.002);
    std::mt19937 rng(seed);
    // rng() % (size-1) + 1 lies in 1..size-1, so element 0 keeps its date; up to 40 dates become
    // NaN, and repeated draws give fewer.
    for (int k = 0; k < 40; ++k)
      c.jd[1 + rng() % (c.jd.size() - 1)] = std::nan("");  // the epoch is from the first
    Lightcurve lc(arrayOf(c.jd), arrayOf(c.flux), arrayOf(c.error));
    // 400 trials between 2.5 and 4.0 bracket the injected 3.1.
    lc.boxfitting(400, 2.5, 4.0, 0.02, 0.1, 0);
    ASSERT_TRUE(lc.isBoxfitted());
    EXPECT_NEAR(lc.getPeriod_box(1), 3.1, 0.02);
  }
}

// Injected transits recovered like astropy's BoxLeastSquares on the same trial periods.
TEST(LightcurveBoxReadback, InjectionAgainstAstropy) {
  struct Case {
    const char* label;
    int n;
    double period, duration, depth, noise;
    int nbins;
  };
  // The unbinned case has 1200 points at 1.8 days; the binned case has 5000 points at 8.7 days in
  // 300 bins.
  const Case cases[] = {{"unbinned", 1200, 1.8, 0.12, 0.01, 0.002, 0},
                        {"binned", 5000, 8.7, 0.25, 0.005, 0.004, 300}};
  // Both searches first, then one astropy run for both curves.
  std::vector<std::unique_ptr<Lightcurve>> searched;
  // Both curves' code goes into one script, so Python runs once.
  std::string script = "from astropy.timeseries import BoxLeastSquares\n";
  for (const Case& k : cases) {
    const Curve c = nightlyCurve(99, k.n, 60, k.period, 2000.4, k.duration, k.depth, k.noise);
    searched.emplace_back(makeCurve(c));
    // 3000 trials from 1.5 to 10 days; box widths 0.005 to 0.08 of the phase.
    searched.back()->boxfitting(3000, 1.5, 10.0, 0.005, 0.08, k.nbins);
    std::vector<double> periods(3000);
    // astropy gets the record's own trial grid, read back as periods 1/frequency(t).
    for (int t = 1; t <= 3000; ++t) periods[t - 1] = 1 / searched.back()->frequency(t);
    // Five astropy durations from 0.6d to 1.4d; each curve prints the period, depth and depth
    // error at the highest likelihood power.
    script += "t=np.array(" + pyList(c.jd) + ")\ny=np.array(" + pyList(c.flux) + ")\ndy=np.array(" +
              pyList(c.error) + ")\nP=np.array(" + pyList(periods) + ")\nd=" + pyNum(k.duration) +
              "\nr=BoxLeastSquares(t,y,dy).power(P,np.linspace(0.6*d,1.4*d,5),method='fast',"
              "objective='likelihood')\n"
              "i=np.argmax(r.power)\nprint(repr(r.period[i]),repr(r.depth[i]),repr(r.depth_err[i]))\n";
  }
  const std::vector<double> all = numpyValues(script);
  // Three numbers per curve, two curves.
  ASSERT_EQ(all.size(), 6u);
  for (int which = 0; which < 2; ++which) {
    const Case& k = cases[which];
    SCOPED_TRACE(k.label);
    Lightcurve* lc = searched[which].get();
    const double* ref = &all[3 * which];
    // The gap between the first two trial frequencies is used as the grid step.
    const double step = lc->frequency(2) - lc->frequency(1);
    const double found = lc->getPeriod_box(1);
    EXPECT_LE(std::fabs(1 / found - 1 / k.period), 2 * step);
    EXPECT_LE(std::fabs(1 / found - 1 / ref[0]), 2 * step);
    // H - L is the found depth, which must lie within three of astropy's standard errors.
    EXPECT_NEAR(lc->H_box(1) - lc->L_box(1), ref[1], 3 * ref[2]);
    // tau is a phase fraction, so tau*found is in days. In the binned case 2*8.7/300 ≈ 0.058 is
    // below 0.3*0.25 = 0.075, so 0.075 is used.
    EXPECT_NEAR(lc->getTau_box(1) * found, k.duration,
                std::max(0.3 * k.duration, k.nbins ? 2 * found / k.nbins : 0.0));
    // The found epoch must fall within half a duration of some injected mid-transit, counted in
    // whole cycles from 2000.4.
    const double cycles = (lc->getT0_box(1) - 2000.4) / k.period;
    EXPECT_LE(std::fabs(cycles - std::round(cycles)) * k.period, k.duration / 2);
    int best = 1;
    for (int t = 1; t <= 3000; ++t)
      if (lc->SR(t) > lc->SR(best)) best = t;
    // The strongest trial's SR must be exactly 1, so the spectrum's top is scaled to one.
    EXPECT_EQ(lc->SR(best), 1.0);
  }
}

}  // namespace
