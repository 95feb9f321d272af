// The fixed-window red-noise analysis (analyze_rednoise2) of 2000 points in
// ten nights, with windows from a few cadences to a night: the window moves
// in steps of a fifth of the shortest date difference, so its cost was the
// span over that step; it is now a few steps and a jump per point.

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>

#include "lightcurve/pellib.h"
#include "orv/marray.h"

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

}  // namespace
