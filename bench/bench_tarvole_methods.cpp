// The four sampling-point methods of the sky program, each a whole call on a 2048² pair with the
// default sampling (intervall 20, radius 100, region 270:1870,280:1880) and verbose 0: the
// free-absorption fit (fit_abs_sky), the plane with a fixed-cell residual surface (sky_new), the
// gradient fit with its binned spline surfaces (very_new) and the binned-spline absorption
// (fit_abs_binspline).
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

#include "tarvole/fit_abs_binspline.h"
#include "tarvole/fit_abs_sky.h"
#include "tarvole/sky_new.h"
#include "tarvole/very_new.h"

namespace {

constexpr int n = 2048;
constexpr int centreX = 1070, centreY = 1077;

// A reference with a galaxy on a sky of 200 and an image of the same field with absorption 0.8,
// a sky plane and a slow wave in it, both with noise.
struct Pair {
  Image R{n, n}, I{n, n};
  Pair() {
    std::mt19937 rng(59);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    for (int y = 1; y <= n; ++y)
      for (int x = 1; x <= n; ++x) {
        const double r = std::hypot(x - centreX, (y - centreY) * 1.3);
        const double model = 200.0 + 3000.0 * std::exp(-r / 120.0);
        const double sky = 50.0 + 0.01 * (x - centreX) - 0.005 * (y - centreY) +
                           5.0 * std::sin(x / 300.0) * std::cos(y / 250.0);
        R(x, y) = static_cast<float>(model) + noise(rng);
        I(x, y) = static_cast<float>(model / 0.8 + sky) + noise(rng);
      }
  }
};

const Pair& pair() {
  static const Pair p;
  return p;
}

// Standard output is silenced while a method prints its tables.
struct Quiet {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(old); }
};

using Method = void (*)(const Image&, const Image&, const Image&, const Image&, Image&, Image&, Coefficients&,
                        Pliste&, RunState&);

void runMethod(benchmark::State& state, Method method, void (*choose)(Pliste&)) {
  const Pair& p = pair();
  Image A(n, n), S(n, n);
  Coefficients c(6);
  for (auto _ : state) {
    Pliste P;
    P.region.setRange(1, 270, 1870);
    P.region.setRange(2, 280, 1880);
    P.cx = centreX;
    P.cy = centreY;
    P.fitvariable = "sky";
    P.outname = "bench.fits";
    choose(P);
    A = P.blank;
    S = P.blank;
    Quiet quiet;
    RunState run;
    method(p.R, p.R, p.I, p.I, A, S, c, P, run);
    benchmark::DoNotOptimize(A(1, 1));
  }
}

void BM_FitAbsSky(benchmark::State& state) {
  runMethod(state, fit_abs_sky, [](Pliste&) {});
}
void BM_SkyNew(benchmark::State& state) {
  runMethod(state, sky_new, [](Pliste& P) { P.skynew = true; });
}
void BM_VeryNew(benchmark::State& state) {
  runMethod(state, very_new, [](Pliste& P) { P.verynew = true; });
}
void BM_FitAbsBinspline(benchmark::State& state) {
  runMethod(state, fit_abs_binspline, [](Pliste& P) { P.binspline = true; });
}

BENCHMARK(BM_FitAbsSky)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkyNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeryNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitAbsBinspline)->Unit(benchmark::kMillisecond);

}  // namespace
