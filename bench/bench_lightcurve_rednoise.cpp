// The fixed-window red-noise analysis (analyze_rednoise2) of 2000 points in
// ten nights, with windows from a few cadences to a night: the window moves
// in steps of a fifth of the shortest date difference, so its cost was the
// span over that step; it is now a few steps and a jump per point.
//
// The sliding time window over the removed curve (analyse_rednoise) of 10^4
// to 10^6 points, its span covering the whole curve (groups of 1 to N
// points), beside the plain loops it replaced: those sum every group afresh
// and pass over all groups once per group size, so their cost grows with
// N^2 (10^6 points take about half an hour; they run here up to 10^5).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lightcurve/pellib.h"
#include "orv/marray.h"
#include "reference/rednoise_plain.h"

namespace {

const int kPoints = 2000;

struct Data {
  orv::MArray<double, 1> jd, flux, error;
};

// Ten nights of 200 points each, 0.3 days long, at a jittered cadence.
const Data& data() {
  static const Data d = [] {
    std::mt19937 rng(57);
    std::uniform_real_distribution<double> jitter(0.2, 1.8);
    std::normal_distribution<double> noise(0.0, 0.002);
    Data x{orv::MArray<double, 1>(kPoints), orv::MArray<double, 1>(kPoints), orv::MArray<double, 1>(kPoints)};
    double t = 2455000.0;
    for (int i = 1; i <= kPoints; ++i) {
      t += (i % 200 == 1 && i > 1) ? 0.7 : 0.0015 * jitter(rng);
      x.jd(i) = t;
      x.flux(i) = 1.0 + 0.001 * std::sin(30.0 * t) + noise(rng);
      x.error(i) = 0.002;
    }
    return x;
  }();
  return d;
}

// The analysis of the curve, its last date moved farther by `farther` days.
void analyze(benchmark::State& state, double farther) {
  const Data& d = data();
  orv::MArray<double, 1> jd(kPoints);
  jd = d.jd;
  jd(kPoints) += farther;
  Lightcurve lc(jd, d.flux, d.error);
  const double w = state.range(0) / 1000.0;
  std::streambuf* out = std::cout.rdbuf(nullptr);  // the analysis prints its mean and scatter
  for (auto _ : state) benchmark::DoNotOptimize(lc.analyze_rednoise2(w));
  std::cout.rdbuf(out);
  std::cout.clear();
}

void BM_AnalyzeRednoise2(benchmark::State& state) { analyze(state, 0.0); }
// One date 10^6 days after the others: about 10^11 steps of the window.
void BM_AnalyzeRednoise2FarDate(benchmark::State& state) { analyze(state, 1e6); }

// Window lengths in thousandths of a day.
BENCHMARK(BM_AnalyzeRednoise2)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeRednoise2FarDate)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond);

// n points in ten nights of 0.3 days, their removed values 1 with noise.
struct Removed {
  std::vector<double> jd, removed, error;
};

const Removed& removedCurve(int n) {
  static std::map<int, Removed> curves;
  Removed& c = curves[n];
  if (!c.jd.empty()) return c;
  std::mt19937 rng(58);
  std::normal_distribution<double> noise(0.0, 0.002);
  const int perNight = n / 10;
  for (int i = 0; i < n; ++i) {
    c.jd.push_back(2455000.0 + i / perNight + 0.3 * (i % perNight) / perNight);
    c.removed.push_back(1.0 + noise(rng));
    c.error.push_back(0.002);
  }
  return c;
}

// The analysis writes its table file into the working folder: a scratch
// folder of its own while a benchmark runs, removed with the file after it.
class ScratchFolder {
 public:
  ScratchFolder() {
    if (mkdtemp(folder_) == nullptr || getcwd(back_, sizeof back_) == nullptr || chdir(folder_) != 0)
      std::abort();
  }
  ~ScratchFolder() {
    std::remove("corrspec.tbl");
    if (chdir(back_) != 0) std::abort();
    rmdir(folder_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

 private:
  char folder_[32] = "/tmp/bench_rednoise_XXXXXX";
  char back_[4096] = "";
};

const double kWholeCurve = 20.0;  // days: every group may span the whole curve

// Both print their table, formatted in full, to /dev/null.
void BM_AnalyseRednoise(benchmark::State& state) {
  const ScratchFolder scratch;
  const Removed& c = removedCurve(static_cast<int>(state.range(0)));
  orv::MArray<double, 1> jd(static_cast<int>(c.jd.size())), removed(jd.length(1)), error(jd.length(1));
  for (int i = 1; i <= jd.length(1); ++i) {
    jd(i) = c.jd[i - 1];
    removed(i) = c.removed[i - 1];
    error(i) = c.error[i - 1];
  }
  Lightcurve lc(jd, removed, error);
  lc.removed.makeReference(removed);
  lc.removed_ok = true;
  std::ofstream nowhere("/dev/null");
  std::streambuf* out = std::cout.rdbuf(nowhere.rdbuf());
  const std::streamsize precision = std::cout.precision();
  for (auto _ : state) lc.analyse_rednoise(kWholeCurve);
  std::cout.rdbuf(out);
  std::cout.precision(precision);
}

void BM_AnalyseRednoisePlainLoops(benchmark::State& state) {
  const ScratchFolder scratch;
  const Removed& c = removedCurve(static_cast<int>(state.range(0)));
  std::ofstream nowhere("/dev/null");
  for (auto _ : state) {
    std::ofstream table("corrspec.tbl", std::ios::out | std::ios::trunc);
    lightcurve_test::plainSlidingTable(c.jd, c.removed, c.error, kWholeCurve, nowhere, table);
  }
}

BENCHMARK(BM_AnalyseRednoise)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseRednoisePlainLoops)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
