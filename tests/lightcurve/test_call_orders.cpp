// Every public operation of the light-curve record called as a new client might call it: on a
// default-constructed record, on one of no points or of one point, before the call that prepares
// it, twice, and after a refused call. Each case runs in a child process, so that a crash or a
// sanitizer report shows as the child's end; each states what the call gives and prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lightcurve/pellib.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

// Copies a std::vector into a 1-based MArray: element k goes to index k+1, and an empty vector
// gives an empty array.
orv::MArray<double, 1> values(const std::vector<double>& v) {
  orv::MArray<double, 1> a(static_cast<int>(v.size()));
  for (std::size_t k = 0; k < v.size(); ++k) a(static_cast<int>(k) + 1) = v[k];
  return a;
}

// Records a case starts from.
enum class Start { fresh, noPoints, onePoint, points };

// Start::points leaves the switch and builds the 40-point curve below it.
std::unique_ptr<Lightcurve> record(Start start) {
  switch (start) {
    case Start::fresh:
      return std::make_unique<Lightcurve>();
    case Start::noPoints:
      return std::make_unique<Lightcurve>(values({}), values({}), values({}));
    case Start::onePoint:
      return std::make_unique<Lightcurve>(values({2450000.5}), values({1.0}), values({0.01}));
    case Start::points:
      break;
  }
  std::vector<double> d, f, e;
  // 40 dates 0.25 days apart; points 3, 15, 27 and 39 dip to 0.98, which repeats every 3 days, and
  // the other points cycle through 1.0, 1.001 and 1.002.
  for (int k = 0; k < 40; ++k) {
    d.push_back(2450000.0 + 0.25 * k);
    f.push_back(k % 12 == 3 ? 0.98 : 1.0 + 0.001 * (k % 3));
    e.push_back(0.002);
  }
  return std::make_unique<Lightcurve>(values(d), values(f), values(e));
}

// A bool passed here becomes 1.0 or 0.0, which is why answers read "1" and "0".
std::string number(double v) { return test_support::shortNumber(v); }

// The dates, fluxes and errors of Start::points as arrays from index base, or as every second
// element of arrays twice as long (views whose elements are not adjacent).
struct PointArrays {
  orv::MArray<double, 1> jd, flux, error;
};

// Copies the 40 points into new arrays. With strided set, they go to positions 1, 3, …, 79 of
// 80-element arrays, the view keeps only those, and the gaps hold -1e300, so a search that read a
// gap would not match the plain record's peaks.
PointArrays pointArrays(int base, bool strided) {
  std::unique_ptr<Lightcurve> model = record(Start::points);
  const int n = model->getLength();
  PointArrays out;
  for (auto [target, source] : {std::pair{&out.jd, model->getJD()}, std::pair{&out.flux, model->getFlux()},
                                std::pair{&out.error, model->getError()}}) {
    orv::MArray<double, 1> a(strided ? 2 * n : n);
    a = -1e300;
    for (int i = 1; i <= n; ++i) a(strided ? 2 * i - 1 : i) = source(i);
    if (strided) a.makeReference(a(orv::Range(1, 2 * n - 1, 2)));
    // Renumbers the first element to base; with base 0 the indices run from 0 to 39.
    a.setBase(base);
    // target shares a's storage, so the arrays outlive the local a.
    target->makeReference(a);
  }
  return out;
}

// The peaks of a search as text, to compare the searches of two records.
std::string peaksOf(Lightcurve& lc) {
  lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
  std::string peaks;
  for (int m = 1; m <= 10; ++m)
    peaks += number(lc.getPeriod_box(m)) + " " + number(lc.getSDE(m)) + " " + number(lc.getT0_box(m)) + ";";
  return peaks;
}

struct OrderCase {
  const char* what;
  Start start;
  std::function<std::string(Lightcurve&)> call;
  std::string gives;  // the call's result, " | ", and what it printed (line ends as "/")
};

// Lets googletest name a failing case by its label.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class LightcurveCallOrders : public ::testing::TestWithParam<OrderCase> {};

// The child's answer, made of the call's result and its output, must equal gives exactly, so a
// crash or sanitizer report shows up as a mismatch.
TEST_P(LightcurveCallOrders, EndsWithItsAnswer) {
  const OrderCase& c = GetParam();
  // static: the scratch directory is made once, and each child changes into it so the write calls
  // put their files there.
  static const std::string dir = test_support::programScratchDir("lightcurve_call_orders");
  const std::string outcome = test_support::outcomeInChild([&] {
    // This text matches no case's gives, so a missing directory fails the case.
    if (chdir(dir.c_str()) != 0) return std::string("no scratch directory");
    std::unique_ptr<Lightcurve> lc = record(c.start);
    return c.call(*lc);
  });
  EXPECT_EQ(outcome, c.gives);
}

// The one seed passed to every simulation and noise call in the table.
long callSeed = -7;

const OrderCase cases[] = {
    // Read-backs of a search before any search, and with peaks that are not there.
    {"sde before a search", Start::fresh, [](Lightcurve& lc) { return number(lc.getSDE(1)); },
     "-1 | no boxed-lightcurve available!/"},
    {"period before a search", Start::points, [](Lightcurve& lc) { return number(lc.getPeriod_box(1)); },
     "-1 | no boxed-lightcurve available!/"},
    {"points per transit before a simulation", Start::points,
     [](Lightcurve& lc) { return number(lc.getPoints_per_transit(1)); },
     "-1 | number of points in-transit not available!/"},
    {"snr before a search", Start::fresh, [](Lightcurve& lc) { return number(lc.getSNR_box(1)); },
     "-1 | no boxed-lightcurve available!/"},
    {"box chi before a search", Start::onePoint, [](Lightcurve& lc) { return number(lc.getNchi_box(1)); },
     "-1 | no boxed-lightcurve available!/"},
    {"transit count before a search", Start::fresh,
     [](Lightcurve& lc) { return number(lc.getNumber_box(1, 1)); }, "-1 | no boxed-lightcurve available!/"},
    {"peak 11 after a search", Start::points,
     [](Lightcurve& lc) {
       // Indices 11 and 0 both fall outside (1,10); each read prints the range message and returns
       // -1.
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
       return number(lc.getSDE(11)) + " " + number(lc.getPeriod_box(0)) + " " + number(lc.getT0_box(11));
     },
     "-1 -1 -1 | error: number(11) out of range (1,10)!/error: number(0) out of range (1,10)!/error: "
     "number(11) out of range (1,10)!/"},
    {"transit 2 of a simulation with one", Start::fresh,
     [](Lightcurve& lc) {
       // Two dates 0.01 apart; transit 1 has both points, and transit 2 is not available.
       lc.simulate_analytical(3.0, 2450001.0, 90.0, 1.0, 1.0, 0.1, 0.3, 0.2, values({2450001.0, 2450001.01}),
                              0.001, false, callSeed);
       return number(lc.getPoints_per_transit(1)) + " " + number(lc.getPoints_per_transit(2));
     },
     "2 -1 | number of points in-transit not available!/"},
    // A search refused, then read back; a search twice.
    {"search refused, then read back", Start::points,
     [](Lightcurve& lc) {
       // nper 1 is refused, so the read-back finds no search.
       lc.boxfitting(1, 1.0, 4.0, 0.01, 0.2, 0);
       return number(lc.getPeriod_box(1)) + " " + number(lc.isBoxfitted());
     },
     "-1 0 | error: boxfitting needs nper >= 2, 0 < pmin <= pmax and nbins >= 0!/no boxed-lightcurve "
     "available!/"},
    {"search twice", Start::points,
     [](Lightcurve& lc) {
       // The same search twice gives the same first period.
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
       const double first = lc.getPeriod_box(1);
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
       return number(lc.getPeriod_box(1) == first);
     },
     "1 | "},
    {"search without points", Start::noPoints,
     [](Lightcurve& lc) {
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
       return number(lc.isBoxfitted());
     },
     "0 | lightcurve contains no data points!/"},
    {"search of one point", Start::onePoint,
     [](Lightcurve& lc) {
       // One point with 2 bins finds no box, like the one-point search in the other test file.
       lc.boxfitting(5, 1.0, 4.0, 0.01, 0.2, 2);
       return number(lc.isBoxfitted()) + " " + number(lc.getSDE(1));
     },
     "0 -1 | error: boxfitting found no box of width 0.01 to 0.2 in any trial period!/"
     "no boxed-lightcurve available!/"},
    // Folding, binning, weights and editing without points.
    {"fold without points", Start::fresh,
     [](Lightcurve& lc) {
       lc.fold(2.0, 1.0);
       return number(lc.isFolded());
     },
     "0 | lightcurve contains no data points!/"},
    {"bins before a fold", Start::points,
     [](Lightcurve& lc) {
       // Binning before a fold is refused and leaves the record unfolded.
       lc.binning_phased(4);
       return number(lc.isFolded());
     },
     "0 | lightcurve is not folded!/"},
    {"phased weights before a fold", Start::onePoint,
     [](Lightcurve& lc) {
       // The phase array stays empty.
       lc.calc_phased_weights();
       return number(lc.getPhase().isEmpty());
     },
     "1 | lightcurve not folded yet!/"},
    {"fold of one point, twice", Start::onePoint,
     [](Lightcurve& lc) {
       // (2450000.5 - 1)/2 has fractional part 0.75; the expected phase after two folds is 0.25,
       // so the second fold gives the same phase as the first.
       lc.fold(2.0, 1.0);
       lc.fold(2.0, 1.0);
       return number(lc.getPhase()(1));
     },
     "0.25 | "},
    {"weights without points", Start::noPoints,
     [](Lightcurve& lc) {
       lc.calc_weights();
       return number(lc.isWeighted());
     },
     "0 | lightcurve contains no data points!/"},
    {"normalise without points", Start::fresh,
     [](Lightcurve& lc) {
       // Each of the four calls prints the no-points message once.
       lc.normalize();
       lc.normalize_flux();
       lc.renorm();
       lc.upscale();
       return number(lc.getLength());
     },
     "0 | lightcurve contains no data points!/lightcurve contains no data points!/lightcurve contains no "
     "data "
     "points!/lightcurve contains no data points!/"},
    {"remove a point that is not there", Start::onePoint,
     [](Lightcurve& lc) {
       // Both 2 and 0 are outside (1,1); the one point stays.
       lc.remove_point(2);
       lc.remove_point(0);
       return number(lc.getLength());
     },
     "1 | error: number(2) out of range (1,1)!/error: number(0) out of range (1,1)!/"},
    {"change a point that is not there", Start::fresh,
     [](Lightcurve& lc) {
       // A fresh record has range (1,0), so index 1 is refused.
       lc.manipulate(1, 0.5);
       return number(lc.getLength());
     },
     "0 | error: number(1) out of range (1,0)!/"},
    {"clip without points", Start::fresh,
     [](Lightcurve& lc) { return number(lc.clipping(3.0)) + " " + number(lc.error_clipping(3.0)); },
     "0 0 | lightcurve contains no data points!/lightcurve contains no data points!/"},
    // Simulations and the curves they leave.
    {"removed curve before a simulation", Start::points,
     [](Lightcurve& lc) { return number(lc.getRms_removed()); }, "-1 | error: transit is not removed!/"},
    {"red noise of no amplitudes", Start::onePoint,
     [](Lightcurve& lc) {
       // Empty amplitude lists change nothing and print nothing.
       lc.add_rednoise(values({}), values({}), values({}), callSeed);
       return number(lc.getFlux()(1));
     },
     "1 | "},
    {"red noise of lists of different lengths", Start::points,
     [](Lightcurve& lc) {
       // Lists of lengths 2, 1 and 2 are refused; flux(1) stays at the first point's 1.0.
       lc.add_rednoise(values({0.1, 0.2}), values({1.0}), values({0.0, 0.0}), callSeed);
       return number(lc.getFlux()(1));
     },
     "1 | vectors have different lengths!/"},
    {"red-noise analyses of one point", Start::onePoint,
     [](Lightcurve& lc) {
       // Both analyses need two points and give arrays of length 0.
       return number(lc.analyze_rednoise2(0.5).length(1)) + " " +
              number(lc.analyze_rednoise(1.0, 3, 1).length(1));
     },
     "0 0 | error: at least 2 data points needed!/error: at least 2 data points needed!/"},
    {"removed curve after a read of more points", Start::onePoint,
     [](Lightcurve& lc) {
       // After a read of 40 points, the removed-transit curve of the earlier simulation is not
       // available.
       lc.add_analytical(3.0, 2450001.0, 90.0, 1.0, 1.0, 0.1, 0.3, 0.2, false, callSeed);
       std::unique_ptr<Lightcurve> more = record(Start::points);
       // The file goes into the scratch directory the child changed into.
       more->write("more.txt", false, false, false, false);
       lc.read("more.txt", false, 0, 0, 0);
       return number(lc.getRms_removed()) + " " + number(lc.getLength());
     },
     "-1 40 | error: transit is not removed!/"},
    // Arrays of another index base or of elements that are not adjacent: the record counts them from
    // 1 and shares them; the caller's handles keep their base.
    {"constructor arrays from index 0", Start::points,
     [](Lightcurve& lc) {
       // The record counts the shared points from 1, while a keeps base 0; writing a.flux(0) shows
       // through as flux(1) = 5.
       PointArrays a = pointArrays(0, false);
       Lightcurve zero(a.jd, a.flux, a.error);
       const bool same = peaksOf(zero) == peaksOf(lc);
       a.flux(0) = 5.0;
       return number(same) + " " + number(a.jd.first(1)) + " " + number(zero.getJD().first(1)) + " " +
              number(zero.getFlux()(1));
     },
     "1 0 1 5 | "},
    {"constructor arrays from index 7 with names and nchi", Start::points,
     [](Lightcurve& lc) {
       PointArrays a = pointArrays(7, false);
       // 40 nchi values from index -3; after the fold, the record reads the last of them at index
       // 40.
       orv::MArray<double, 1> nchi(40);
       nchi = 1.0;
       nchi.setBase(-3);
       Lightcurve seven(a.jd, a.flux, a.error, nchi);
       // Both records are folded the same way before searching, so their peaks can be compared.
       seven.fold(2.0, 0.0);
       lc.fold(2.0, 0.0);
       return number(peaksOf(seven) == peaksOf(lc)) + " " + number(seven.getPhased_Nchi()(40));
     },
     "1 1 | "},
    {"constructor views of every second element", Start::points,
     [](Lightcurve& lc) {
       // Equal peaks show the search never reads the -1e300 gaps.
       PointArrays a = pointArrays(1, true);
       Lightcurve strided(a.jd, a.flux, a.error);
       return number(peaksOf(strided) == peaksOf(lc));
     },
     "1 | "},
    // Periods, epochs and search ranges the operations cannot use.
    {"fold on period 0, NaN, -2 and an infinite epoch", Start::points,
     [](Lightcurve& lc) {
       // Period 0, a NaN period, -2 through fold_quick, and an infinite epoch are each refused
       // with the same message.
       lc.fold(0.0, 1.0);
       lc.fold(std::nan(""));
       lc.fold_quick(-2.0, 1.0);
       lc.fold(2.0, 1.0 / 0.0);
       return number(lc.isFolded());
     },
     "0 | error: folding needs a finite period > 0 and a finite t0!/error: folding needs a finite period > 0 "
     "and a finite t0!/error: folding needs a finite period > 0 and a finite t0!/error: folding needs a "
     "finite "
     "period > 0 and a finite t0!/"},
    {"fold on the period of a fresh record", Start::points,
     [](Lightcurve& lc) {
       // With no arguments, fold uses the record's own period, which for a record built from
       // points fails the check.
       lc.fold();
       return number(lc.isFolded());
     },
     "0 | error: folding needs a finite period > 0 and a finite t0!/"},
    {"mask transits of period 0", Start::points,
     [](Lightcurve& lc) {
       // The mask is refused with the folding message, and all 40 points stay.
       lc.maskTransit(0.0, 2450000.0, 0.1);
       return number(lc.getLength());
     },
     "40 | error: folding needs a finite period > 0 and a finite t0!/"},
    {"search box widths and bins it cannot use", Start::points,
     [](Lightcurve& lc) {
       // qmin > qmax, a negative qmin, qmax > 1, a NaN qmax and 1 bin get the width message; the
       // infinite pmax gets the range message.
       lc.boxfitting(20, 1.0, 4.0, 0.2, 0.01, 0);
       lc.boxfitting(20, 1.0, 4.0, -0.1, 0.2, 0);
       lc.boxfitting(20, 1.0, 4.0, 0.01, 1.5, 0);
       lc.boxfitting(20, 1.0, 4.0, 0.01, std::nan(""), 0);
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 1);
       lc.boxfitting(20, 1.0, 1.0 / 0.0, 0.01, 0.2, 0);
       return number(lc.isBoxfitted());
     },
     "0 | error: boxfitting needs 0 <= qmin <= qmax <= 1 and nbins 0 or >= 2!/error: boxfitting needs 0 <= "
     "qmin <= qmax <= 1 and nbins 0 or >= 2!/error: boxfitting needs 0 <= qmin <= qmax <= 1 and nbins 0 or "
     ">= 2!/error: boxfitting needs 0 <= qmin <= qmax <= 1 and nbins 0 or >= 2!/error: boxfitting needs 0 <= "
     "qmin <= qmax <= 1 and nbins 0 or >= 2!/error: boxfitting needs nper >= 2, 0 < pmin <= pmax and nbins "
     ">= "
     "0!/"},
    {"search whose tables do not fit in memory", Start::points,
     [](Lightcurve& lc) {
       // 2e9 trials and 2147483647 bins are each refused as too large, and the flux is unchanged.
       lc.boxfitting(2000000000, 1.0, 4.0, 0.01, 0.2, 0);
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 2147483647);
       return number(lc.isBoxfitted()) + " " + number(lc.getFlux()(1));
     },
     "0 1 | error: the tables of a search over 2000000000 trial periods and 0 bins do not fit in "
     "memory!/error: "
     "the tables of a search over 20 trial periods and 2147483647 bins do not fit in memory!/"},
    {"bins far more than points", Start::points,
     [](Lightcurve& lc) {
       lc.fold(2.0, 1.0);
       // 2147483647 bins over 40 points leave the record folded with a phased_length of 8.
       lc.binning_phased(2147483647);
       return number(lc.isFolded()) + " " + number(lc.phased_length);
     },
     "1 8 | "},
    // New points drop the results of the last search.
    {"search, then a read of another curve", Start::points,
     [](Lightcurve& lc) {
       // Reading other points drops the search: no peaks, and SR is emptied.
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
       std::unique_ptr<Lightcurve> other = record(Start::onePoint);
       other->write("other.txt", false, false, false, false);
       lc.read("other.txt", false, 0, 0, 0);
       return number(lc.isBoxfitted()) + " " + number(lc.getSNR_box(1)) + " " + number(lc.getNchi_box(1)) +
              " " + number(lc.SR.isEmpty());
     },
     "0 -1 -1 1 | no boxed-lightcurve available!/no boxed-lightcurve available!/"},
    {"search, then raw records and a simulation", Start::points,
     [](Lightcurve& lc) {
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
       // The failed read leaves no points, so the second search prints the no-points message.
       lc.read_binary("no such file", false);
       const bool afterRead = lc.isBoxfitted();
       lc.boxfitting(20, 1.0, 4.0, 0.01, 0.2, 0);
       // After the simulation there is still no search result, so the transit count is -1.
       lc.simulate_noise(values({1.0, 2.0}), 0.01, callSeed);
       return number(afterRead) + " " + number(lc.isBoxfitted()) + " " + number(lc.getNumber_box(1, 1));
     },
     "0 0 -1 | error: cannot open file no such file!/lightcurve contains no data points!/no boxed-lightcurve "
     "available!/"},
    // Writers of what is not there.
    {"boxed curve before a search", Start::points,
     [](Lightcurve& lc) {
       // Each writer with nothing to write prints its message and returns normally.
       lc.write_boxed("boxed.txt", 1, false, false, false, false, 0, true);
       return std::string("written");
     },
     "written | no boxed-lightcurve available!/"},
    {"spectrum before a search", Start::points,
     [](Lightcurve& lc) {
       lc.write_SR("sr.txt", false);
       return std::string("written");
     },
     "written | no SR-spectrum available!/"},
    {"folded curve before a fold", Start::onePoint,
     [](Lightcurve& lc) {
       lc.write_folded("folded.txt", false, false, false, false);
       return std::string("written");
     },
     "written | lightcurve has not been folded, yet!/"},
};

// Each case is named from its label by caseName.
INSTANTIATE_TEST_SUITE_P(Cases, LightcurveCallOrders, ::testing::ValuesIn(cases),
                         test_support::caseName<OrderCase>);

}  // namespace
