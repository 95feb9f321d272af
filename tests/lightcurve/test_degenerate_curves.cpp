// Every public operation of Lightcurve on a table of degenerate curves (no
// points, one, two, equal dates, dates out of order, equal fluxes, equal or
// zero errors, a value that is not finite in each column at the head, the
// middle and the tail, a date far beyond the others). Each operation must
// end, must leave the points as they were unless changing them is its job,
// must report every point it drops, and, where it leaves points out, must
// give the result of the curve without them.
//
// Each curve runs in a child process; an operation that does not end within
// kSecondsPerOperation is stopped by an alarm and reported, and so is one
// that crashes or trips a sanitizer. The remaining operations of the curve
// then run in a new child.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lightcurve/pellib.h"
#include "orv/fits/io_exception.h"
#include "tests/lightcurve/lightcurve_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"

namespace {

using lightcurve_test::arrayOf;

// Far more than any operation on these small curves needs, even under the sanitizers.
constexpr unsigned kSecondsPerOperation = 5;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The ephemeris the operations use: the transit of the ordinary curve.
constexpr double kStart = 2455000.0;
constexpr double kPeriod = 1.3;
constexpr double kEpoch = kStart + 0.65;

struct Points {
  std::vector<double> jd, flux, error;
  int size() const { return static_cast<int>(jd.size()); }
};

struct Row {
  std::string name;
  Points points;
  bool noArrays = false;  // a record made by the default constructor
};

// 40 ordinary points over six nights with a transit of depth 0.01.
Points ordinary() {
  const lightcurve_test::Curve c =
      lightcurve_test::transitCurve(57, 40, kStart, 6.0, 0.4, kPeriod, kEpoch, 0.12, 0.01, 0.002, 0.5);
  Points p{c.jd, c.flux, c.error};
  std::vector<int> order(p.jd.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return p.jd[a] < p.jd[b]; });
  Points sorted;
  for (int i : order) {
    sorted.jd.push_back(p.jd[i]);
    sorted.flux.push_back(p.flux[i]);
    sorted.error.push_back(p.error[i]);
  }
  return sorted;
}

Points firstPoints(const Points& p, int n) {
  return {{p.jd.begin(), p.jd.begin() + n},
          {p.flux.begin(), p.flux.begin() + n},
          {p.error.begin(), p.error.begin() + n}};
}

std::vector<Row> degenerateCurves() {
  const Points base = ordinary();
  std::vector<Row> rows;
  rows.push_back({"no arrays", {}, true});
  rows.push_back({"no points", {}});
  rows.push_back({"one point", firstPoints(base, 1)});
  rows.push_back({"two points", firstPoints(base, 2)});
  Points p = base;
  std::fill(p.jd.begin(), p.jd.end(), kStart + 1.0);
  rows.push_back({"all dates equal", p});
  p = base;
  std::reverse(p.jd.begin(), p.jd.end());
  rows.push_back({"dates descending", p});
  p = base;
  for (int i = 0; i + 1 < p.size(); i += 2) std::swap(p.jd[i], p.jd[i + 1]);
  rows.push_back({"dates pairwise swapped", p});
  p = base;
  std::fill(p.flux.begin(), p.flux.end(), 1.0);
  rows.push_back({"all fluxes equal", p});
  p = base;
  std::fill(p.error.begin(), p.error.end(), 0.002);
  rows.push_back({"all errors equal", p});
  p = base;
  std::fill(p.error.begin(), p.error.end(), 0.0);
  rows.push_back({"all errors zero", p});
  const struct {
    const char* name;
    std::vector<double> Points::*column;
  } columns[] = {{"date", &Points::jd}, {"flux", &Points::flux}, {"error", &Points::error}};
  const struct {
    const char* name;
    double value;
  } values[] = {{"nan", kNaN}, {"+inf", kInf}, {"-inf", -kInf}};
  const struct {
    const char* name;
    int index;
  } places[] = {{"head", 0}, {"middle", base.size() / 2}, {"tail", base.size() - 1}};
  for (const auto& column : columns)
    for (const auto& value : values)
      for (const auto& place : places) {
        p = base;
        (p.*column.column)[place.index] = value.value;
        rows.push_back({std::string(column.name) + " " + value.name + " at " + place.name, p});
      }
  p = base;
  p.jd.back() += 1e6;
  rows.push_back({"last date 1e6 days out", p});
  return rows;
}

std::unique_ptr<Lightcurve> curveOf(const Row& row) {
  if (row.noArrays) return std::make_unique<Lightcurve>();
  const Points& p = row.points;
  return std::make_unique<Lightcurve>(arrayOf(p.jd), arrayOf(p.flux), arrayOf(p.error));
}

// The points with both date and flux finite (withError: and a finite weight 1 / error^2).
Points takingPart(const Points& p, bool withError) {
  Points kept;
  for (int i = 0; i < p.size(); ++i) {
    const bool finite = std::isfinite(p.jd[i]) && std::isfinite(p.flux[i]);
    if (!finite || (withError && !std::isfinite(1.0 / (p.error[i] * p.error[i])))) continue;
    kept.jd.push_back(p.jd[i]);
    kept.flux.push_back(p.flux[i]);
    kept.error.push_back(p.error[i]);
  }
  return kept;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::vector<double> valuesOf(const orv::MArray<double, 1>& a, int n) {
  std::vector<double> v;
  for (int i = 1; i <= n && !a.isEmpty() && i <= a.last(1); ++i) v.push_back(a(i));
  return v;
}

std::vector<double> tableOf(const orv::MArray<double, 2>& t) {
  std::vector<double> v;
  if (t.numElements() == 0) return v;
  for (int r = t.first(1); r <= t.last(1); ++r)
    for (int c = t.first(2); c <= t.last(2); ++c) v.push_back(t(r, c));
  return v;
}

// The points of a record, to tell what an operation did to them.
struct Snapshot {
  int length = 0;
  std::vector<double> jd, flux, error, nchi, boxval;
  std::vector<std::string> names;
};

Snapshot snapshotOf(const Lightcurve& lc) {
  Snapshot s;
  s.length = lc.length;
  if (!lc.has_data) return s;
  s.jd = valuesOf(lc.JD, lc.length);
  s.flux = valuesOf(lc.flux, lc.length);
  s.error = valuesOf(lc.error, lc.length);
  s.nchi = valuesOf(lc.nchi, lc.length);
  s.boxval = valuesOf(lc.boxval, lc.length);
  for (int i = 1; i <= lc.length; ++i) s.names.push_back(lc.filename(i));
  return s;
}

bool samePoints(const Snapshot& a, const Snapshot& b) {
  return a.length == b.length && sameBits(a.jd, b.jd) && sameBits(a.flux, b.flux) &&
         sameBits(a.error, b.error) && sameBits(a.nchi, b.nchi) && sameBits(a.boxval, b.boxval) &&
         a.names == b.names;
}

// The median of values with NaN after every number (mean of the middle two for an even count).
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end(),
            [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

// What an operation may do to the points of the record.
enum class Effect {
  Keeps,          // nothing
  KeepsDates,     // only the flux changes, by rounding (the search removes and restores its mean)
  Reorders,       // puts them in another order
  ChangesValues,  // changes fluxes or errors, keeps their number and dates
  Removes,        // removes some, and says how many
  Replaces,       // reads or makes a new curve
};

// One operation run on one curve: the record, the faults found, and the
// lines the operation must print (checked once it has run).
struct Trial {
  const Row& row;
  Lightcurve& lc;
  std::string dir;  // a scratch directory for files, also the working directory
  std::vector<std::string> faults;
  std::vector<std::string> lines;
  bool printsSomething = false;
  void fault(const std::string& what) { faults.push_back(what); }
  void expectPrinted(const std::string& line) { lines.push_back(line); }
  void checkPrinted(const std::string& printed) {
    for (const std::string& line : lines)
      if (printed.find(line + "\n") == std::string::npos) fault("did not print \"" + line + "\"");
    if (printsSomething && printed.empty()) fault("printed nothing");
  }
};

struct Operation {
  const char* name;
  Effect effect;
  std::function<void(Lightcurve&)> prepare;  // runs before the points are taken down
  std::function<void(Trial&)> run;           // runs the operation and checks its own results
};

long trialSeed = -57;

void withRemoved(Lightcurve& lc) {
  if (!lc.has_data) return;
  lc.removed.makeReference(arrayOf(valuesOf(lc.flux, lc.length)));
  lc.removed_ok = true;
}

void search(Lightcurve& lc) { lc.boxfitting(60, 0.8, 2.5, 0.02, 0.2, 0); }

// A text file of the points, one line per point, with the given number of columns.
std::string textFile(const Trial& t, int columns) {
  const std::string path = t.dir + "curve" + std::to_string(columns) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  const Points& p = t.row.points;
  for (int i = 0; i < p.size(); ++i) {
    std::fprintf(f, "%.17g %.17g", p.jd[i], p.flux[i]);
    if (columns == 3) std::fprintf(f, " %.17g", p.error[i]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return path;
}

// Reading a text file of the points: a value that is not a number is refused,
// naming the file and the line of the first such value of the first column
// that holds one; otherwise every value comes back.
void readText(Trial& t, int columns) {
  const Points& p = t.row.points;
  const std::string path = textFile(t, columns);
  std::string expected;
  const std::vector<double>* read[] = {&p.jd, &p.flux, &p.error};
  for (int c = 0; c < columns && expected.empty(); ++c)
    for (int i = 0; i < p.size() && expected.empty(); ++i)
      if (!std::isfinite((*read[c])[i]))
        expected = "Failed to read data from file! (file '" + path + "', line " + std::to_string(i + 1) + ")";
  const Snapshot before = snapshotOf(t.lc);
  try {
    t.lc.read(path, false, 0, 0, 0);
  } catch (const orv::IOException& e) {
    if (e.what() != expected)
      t.fault(std::string("refused with \"") + e.what() + "\", not \"" + expected + "\"");
    if (!samePoints(before, snapshotOf(t.lc))) t.fault("changed the record although it refused the file");
    return;
  }
  if (!expected.empty()) return t.fault("read the file without refusing it with \"" + expected + "\"");
  const std::vector<double> ones(p.size(), 1.0);
  if (t.lc.length != p.size() || !sameBits(valuesOf(t.lc.JD, p.size()), p.jd) ||
      !sameBits(valuesOf(t.lc.flux, p.size()), p.flux) ||
      !sameBits(valuesOf(t.lc.error, p.size()), columns == 3 ? p.error : ones))
    t.fault("did not read back the points");
}

template <typename T>
void readRaw(Trial& t) {
  const Points& p = t.row.points;
  const std::string path = t.dir + "curve.raw";
  std::vector<T> records;
  for (int i = 0; i < p.size(); ++i)
    for (double v : {p.jd[i], p.flux[i], p.error[i]}) records.push_back(static_cast<T>(v));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(records.data()),
             static_cast<std::streamsize>(records.size() * sizeof(T)));
  if (sizeof(T) == sizeof(double))
    t.lc.read_binary(path, false);
  else
    t.lc.read_binary_float(path, false);
  std::vector<double> back;
  for (T v : records) back.push_back(static_cast<double>(v));
  std::vector<double> got;
  for (int i = 1; i <= t.lc.length; ++i)
    for (double v : {t.lc.JD(i), t.lc.flux(i), t.lc.error(i)}) got.push_back(v);
  if (t.lc.length != p.size() || !sameBits(got, back)) t.fault("did not read back the records");
}

// Clipping (of the flux, or of the errors when errors): the count returned
// is the count removed, the median and scatter are printed, and no point at
// the median goes (with a scatter of 0 that is every point).
void clip(Trial& t, bool errors) {
  const Snapshot before = snapshotOf(t.lc);
  const int removed = errors ? t.lc.error_clipping(3.0) : t.lc.clipping(3.0);
  const int after = t.lc.has_data ? t.lc.length : 0;
  if (removed != before.length - after)
    t.fault("returned " + std::to_string(removed) + " but removed " + std::to_string(before.length - after));
  if (before.length == 0) return;
  t.printsSomething = true;  // the median and the scatter
  // The flux leaves renormalised, so the points at the median are counted, not looked up.
  const std::vector<double>& values = errors ? before.error : before.flux;
  const double M = medianOf(values);
  if (after < std::count(values.begin(), values.end(), M))
    t.fault("removed points that lie at the median " + lightcurve_test::pyNum(M));
}

// A red-noise table of the curve equals, bit for bit, the table of the
// curve without its points whose date or flux is not finite.
void sameAsWithoutThem(Trial& t, const std::function<orv::MArray<double, 2>(Lightcurve&)>& analysis) {
  const std::vector<double> got = tableOf(analysis(t.lc));
  const Points kept = takingPart(t.row.points, false);
  if (kept.size() < 2) return t.expectPrinted("error: at least 2 data points needed!");
  Lightcurve clean(arrayOf(kept.jd), arrayOf(kept.flux), arrayOf(kept.error));
  if (!sameBits(got, tableOf(analysis(clean))))
    t.fault("differs from the table of the curve without its unusable points");
}

// The groups of the sliding window over the removed curve (here the flux)
// give the table of the curve without its points whose date or value is not
// finite.
void groupsAsWithoutThem(Trial& t) {
  std::remove((t.dir + "corrspec.tbl").c_str());
  t.lc.analyse_rednoise(0.2);
  const std::string got = test_support::readText(t.dir + "corrspec.tbl");
  const Points kept = takingPart(t.row.points, false);
  if (kept.size() < 2) return t.expectPrinted("error: at least 2 data points needed!");
  Lightcurve clean(arrayOf(kept.jd), arrayOf(kept.flux), arrayOf(kept.error));
  withRemoved(clean);
  clean.analyse_rednoise(0.2);
  if (got != test_support::readText(t.dir + "corrspec.tbl"))
    t.fault("differs from the table of the curve without its unusable points");
}

// The search's spectrum equals, bit for bit, that of the curve without its unusable points.
void searchAsWithoutThem(Trial& t, int nbins) {
  t.lc.boxfitting(60, 0.8, 2.5, 0.02, 0.2, nbins);
  const Points kept = takingPart(t.row.points, true);
  if (kept.size() == 0) {
    t.expectPrinted("lightcurve contains no data points!");
    if (t.lc.isBoxfitted()) t.fault("searched a curve without usable points");
    return;
  }
  Lightcurve clean(arrayOf(kept.jd), arrayOf(kept.flux), arrayOf(kept.error));
  clean.boxfitting(60, 0.8, 2.5, 0.02, 0.2, nbins);
  if (!sameBits(valuesOf(t.lc.SR, 60), valuesOf(clean.SR, 60)) ||
      !sameBits(valuesOf(t.lc.SDE, 10), valuesOf(clean.SDE, 10)))
    t.fault("differs from the search of the curve without its unusable points");
}

// Every read-back of a search peak: the first, the second and the last.
void readBacks(Lightcurve& lc) {
  for (int i : {1, 2, 10}) {
    lc.getSNR_box(i);
    lc.getNumber_box(i, 1);
    lc.getNchi_box(i);
    lc.getNumber_transit_box(i);
    lc.getDrop_box(i);
    lc.getT0_box(i);
    lc.getTau_box(i);
  }
}

void expectFile(Trial& t, const std::string& name, bool written) {
  const bool exists = std::ifstream(t.dir + name).good();
  if (exists != written) t.fault(name + (written ? " was not written" : " was written"));
}

orv::MArray<double, 1> datesOf(const Trial& t) { return arrayOf(t.row.points.jd); }
orv::MArray<double, 1> errorsOf(const Trial& t) { return arrayOf(t.row.points.error); }

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      // Files in.
      {"read text", Effect::Replaces, nullptr, [](Trial& t) { readText(t, 3); }},
      {"read text without errors", Effect::Replaces, nullptr, [](Trial& t) { readText(t, 2); }},
      {"read_binary", Effect::Replaces, nullptr, [](Trial& t) { readRaw<double>(t); }},
      {"read_binary_float", Effect::Replaces, nullptr, [](Trial& t) { readRaw<float>(t); }},
      // Editing.
      {"normalize", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.normalize(); }},
      {"normalize_flux", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.normalize_flux(); }},
      {"convert2mag", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.convert2mag(20.0); }},
      {"convert2flux", Effect::ChangesValues, [](Lightcurve& lc) { lc.convert2mag(20.0); },
       [](Trial& t) { t.lc.convert2flux(); }},
      {"clipping", Effect::Removes, nullptr, [](Trial& t) { clip(t, false); }},
      {"error_clipping", Effect::Removes, nullptr, [](Trial& t) { clip(t, true); }},
      {"remove_point", Effect::Removes, nullptr,
       [](Trial& t) {
         const int n = t.lc.length;
         t.lc.remove_point(n);
         if (n >= 1 && t.lc.length != n - 1) t.fault("did not remove the last point");
         if (n < 1) t.expectPrinted("error: number(0) out of range (1,0)!");
       }},
      {"manipulate", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.manipulate(1, 0.5); }},
      {"blend", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.blend(0.5); }},
      {"scale", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.scale(2.0); }},
      {"nchi_scale", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.nchi_scale(); }},
      {"renorm", Effect::ChangesValues, [](Lightcurve& lc) { lc.calc_weights(); },
       [](Trial& t) { t.lc.renorm(); }},
      {"upscale", Effect::ChangesValues, nullptr, [](Trial& t) { t.lc.upscale(); }},
      // Folding, sorting, binning and weights.
      {"fold", Effect::Keeps, nullptr,
       [](Trial& t) {
         t.lc.fold(kPeriod);
         const int n = takingPart(t.row.points, false).size();
         if (n == 0) return t.expectPrinted("lightcurve contains no data points!");
         if (t.lc.phased_length != n) t.fault("folded " + std::to_string(t.lc.phased_length) + " points");
         for (int k = 1; k <= t.lc.phased_length; ++k)
           if (!(t.lc.phase(k) >= 0.0 && t.lc.phase(k) < 1.0)) return t.fault("gave a phase outside [0, 1)");
       }},
      {"fold on t0", Effect::Keeps, nullptr, [](Trial& t) { t.lc.fold(kPeriod, kEpoch); }},
      {"fold again", Effect::Keeps, [](Lightcurve& lc) { lc.fold(kPeriod); }, [](Trial& t) { t.lc.fold(); }},
      {"fold_quick", Effect::Keeps, nullptr, [](Trial& t) { t.lc.fold_quick(kPeriod); }},
      {"fold_quick on t0", Effect::Keeps, nullptr, [](Trial& t) { t.lc.fold_quick(kPeriod, kEpoch); }},
      {"fold_quick again", Effect::Keeps, [](Lightcurve& lc) { lc.fold_quick(kPeriod); },
       [](Trial& t) { t.lc.fold_quick(); }},
      {"sort", Effect::Reorders, nullptr, [](Trial& t) { t.lc.sort(); }},
      {"binning_phased", Effect::Keeps, [](Lightcurve& lc) { lc.fold(kPeriod, kEpoch); },
       [](Trial& t) { t.lc.binning_phased(8); }},
      {"calc_weights", Effect::Keeps, nullptr, [](Trial& t) { t.lc.calc_weights(); }},
      {"calc_phased_weights", Effect::Keeps, [](Lightcurve& lc) { lc.fold(kPeriod); },
       [](Trial& t) { t.lc.calc_phased_weights(); }},
      // The box search and its read-backs.
      {"boxfitting", Effect::KeepsDates, nullptr, [](Trial& t) { searchAsWithoutThem(t, 0); }},
      {"boxfitting in bins", Effect::KeepsDates, nullptr, [](Trial& t) { searchAsWithoutThem(t, 8); }},
      {"read-backs before a search", Effect::Keeps, nullptr,
       [](Trial& t) {
         readBacks(t.lc);
         t.lc.getNumber_box();
         t.lc.getNumber_transit_box();
         t.expectPrinted("no boxed-lightcurve available!");
       }},
      {"read-backs of a search", Effect::Keeps, search, [](Trial& t) { readBacks(t.lc); }},
      {"maskTransit", Effect::Removes, nullptr, [](Trial& t) { t.lc.maskTransit(kPeriod, kEpoch, 0.1); }},
      // Red noise.
      {"getRms_removed", Effect::Keeps, withRemoved, [](Trial& t) { t.lc.getRms_removed(); }},
      {"analyse_rednoise", Effect::Keeps, withRemoved, groupsAsWithoutThem},
      {"analyze_rednoise2", Effect::Keeps, nullptr,
       [](Trial& t) { sameAsWithoutThem(t, [](Lightcurve& lc) { return lc.analyze_rednoise2(0.3); }); }},
      {"analyze_rednoise", Effect::Keeps, nullptr,
       [](Trial& t) { sameAsWithoutThem(t, [](Lightcurve& lc) { return lc.analyze_rednoise(2.0, 4, 2); }); }},
      // The transit model and the simulations.
      {"add_analytical", Effect::ChangesValues, nullptr,
       [](Trial& t) {
         t.lc.add_analytical(kPeriod, kEpoch, 89.0, 1.0, 1.0, 1.0, 0.3, 0.2, false, trialSeed);
       }},
      {"simulate_analytical", Effect::Replaces, nullptr,
       [](Trial& t) {
         t.lc.simulate_analytical(kPeriod, kEpoch, 89.0, 1.0, 1.0, 1.0, 0.3, 0.2, datesOf(t), errorsOf(t),
                                  true, trialSeed);
         if (t.lc.length != t.row.points.size()) t.fault("did not keep the dates");
       }},
      {"simulate", Effect::Replaces, nullptr,
       [](Trial& t) {
         t.lc.simulate(kPeriod, kEpoch, 0.1, 0.01, datesOf(t), errorsOf(t), trialSeed);
         if (t.lc.length != t.row.points.size()) t.fault("did not keep the dates");
       }},
      {"simulate_noise", Effect::Replaces, nullptr,
       [](Trial& t) { t.lc.simulate_noise(datesOf(t), errorsOf(t), trialSeed); }},
      {"add_whitenoise", Effect::ChangesValues, nullptr,
       [](Trial& t) { t.lc.add_whitenoise(0.001, trialSeed); }},
      {"add_rednoise", Effect::ChangesValues, nullptr,
       [](Trial& t) { t.lc.add_rednoise(arrayOf({0.001}), arrayOf({3.0}), arrayOf({0.0}), trialSeed); }},
      // Files out.
      {"write", Effect::Keeps, nullptr,
       [](Trial& t) {
         t.lc.write(t.dir + "lc.txt", true, true, true, true);
         expectFile(t, "lc.txt", t.lc.has_data && t.lc.length > 0);
       }},
      {"write_nonoise and write_removed", Effect::Keeps, nullptr,
       [](Trial& t) {
         t.lc.write_nonoise(t.dir + "nonoise.txt", false, false);
         t.lc.write_removed(t.dir + "removed.txt", false, false);
         t.lc.write_nonoise_binary(t.dir + "nonoise.fits", false, false);
         t.lc.write_removed_binary(t.dir + "removed.fits", false, false);
         t.expectPrinted("error: nonoise lightcurve not available!");
         t.expectPrinted("error: transits have not yet been removed!");
       }},
      {"write_folded", Effect::Keeps, [](Lightcurve& lc) { lc.fold(kPeriod); },
       [](Trial& t) {
         t.lc.write_folded(t.dir + "folded.txt", true, true, true, false);
         t.lc.write_folded_binary(t.dir + "folded.fits", true, true, false, false);
         expectFile(t, "folded.txt", t.lc.isFolded());
         expectFile(t, "folded.fits", t.lc.isFolded());
       }},
      {"write_SR and write_boxed", Effect::Keeps, search,
       [](Trial& t) {
         t.lc.write_SR(t.dir + "sr.txt", false);
         t.lc.write_SR_binary(t.dir + "sr.fits", false);
         t.lc.write_boxed(t.dir + "boxed.txt", 1, true, true, true, true, 8, true);
         t.lc.write_boxed_binary(t.dir + "boxed.fits", 1, false, true, false, true, 0, false);
         expectFile(t, "sr.txt", t.lc.isBoxfitted());
         expectFile(t, "sr.fits", t.lc.isBoxfitted());
       }},
      {"write_binary", Effect::Keeps, nullptr,
       [](Trial& t) {
         t.lc.write_binary(t.dir + "lc.fits", true, true, false, false);
         expectFile(t, "lc.fits", t.lc.has_data && t.lc.length > 0);
       }},
  };
  return ops;
}

// The faults of what an operation did to the points, by its effect.
void checkEffect(Trial& t, Effect effect, const Snapshot& before) {
  const Snapshot after = snapshotOf(t.lc);
  switch (effect) {
    case Effect::Keeps:
      if (!samePoints(before, after)) t.fault("changed the points");
      break;
    case Effect::KeepsDates: {
      bool close = before.length == after.length && sameBits(before.jd, after.jd) &&
                   sameBits(before.error, after.error);
      for (int i = 0; close && i < after.length; ++i) {
        const double a = before.flux[i], b = after.flux[i];
        close =
            std::isfinite(a) ? std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fabs(a)) : sameBits({a}, {b});
      }
      if (!close) t.fault("changed the points beyond rounding");
      break;
    }
    case Effect::Reorders: {
      std::vector<double> a = before.jd, b = after.jd;
      auto order = [](double x, double y) { return x < y || (!std::isnan(x) && std::isnan(y)); };
      std::sort(a.begin(), a.end(), order);
      if (!sameBits(a, b)) t.fault("did not put the dates in order");
      break;
    }
    case Effect::ChangesValues:
      if (before.length != after.length || !sameBits(before.jd, after.jd))
        t.fault("changed the dates or their number");
      break;
    case Effect::Removes:
      if (after.length > before.length) t.fault("added points");
      break;
    case Effect::Replaces:
      break;
  }
}

// Runs operations from..end on the row in this (child) process, writing
// "start <k>" before operation k and one "fault <k> <text>" line per fault.
[[noreturn]] void runRow(const Row& row, size_t from, int out, const std::string& dir) {
  if (chdir(dir.c_str()) != 0) _exit(3);
  auto say = [out](const std::string& line) {
    const std::string text = line + "\n";
    if (write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
  };
  const std::vector<Operation>& ops = operations();
  for (size_t k = from; k < ops.size(); ++k) {
    say("start " + std::to_string(k));
    std::unique_ptr<Lightcurve> lc = curveOf(row);
    Trial t{row, *lc, dir, {}, {}};
    alarm(kSecondsPerOperation);
    testing::internal::CaptureStdout();
    if (ops[k].prepare) ops[k].prepare(*lc);
    const Snapshot before = snapshotOf(*lc);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    ops[k].run(t);
    t.checkPrinted(testing::internal::GetCapturedStdout());
    checkEffect(t, ops[k].effect, before);
    alarm(0);
    for (const std::string& f : t.faults) {
      std::string line = f;
      std::replace(line.begin(), line.end(), '\n', ' ');
      say("fault " + std::to_string(k) + " " + line);
    }
  }
  say("done");
  _exit(0);
}

TEST(LightcurveDegenerateCurves, EveryOperationEndsAndReportsWhatItDrops) {
  const std::vector<Operation>& ops = operations();
  for (const Row& row : degenerateCurves()) {
    SCOPED_TRACE(row.name);
    test_support::ScratchDir dir("lc_degenerate");
    size_t from = 0;
    while (from < ops.size()) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      std::fflush(stdout);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(ends[0]);
        runRow(row, from, ends[1], dir.path);
      }
      close(ends[1]);
      const std::string text = test_support::readToEnd(ends[0]);
      int status = 0;
      waitpid(child, &status, 0);
      size_t running = from;
      bool done = false;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("start ", 0) == 0) running = std::stoul(line.substr(6));
        if (line == "done") done = true;
        if (line.rfind("fault ", 0) == 0) {
          const size_t space = line.find(' ', 6);
          ADD_FAILURE() << row.name << ", " << ops[std::stoul(line.substr(6, space - 6))].name << ": "
                        << line.substr(space + 1);
        }
      }
      if (done && WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        ADD_FAILURE() << row.name << ", " << ops[running].name << ": did not end within "
                      << kSecondsPerOperation << " s";
      else
        ADD_FAILURE() << row.name << ", " << ops[running].name << ": ended the process (status " << status
                      << ")";
      from = running + 1;
    }
  }
}

}  // namespace
