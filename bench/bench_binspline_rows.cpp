// The row form of the binned spline surface (binsplineY), a whole call on a 2048² pair at verbose
// 0 with the default strip radius 30: strip means over the full width, knots and one spline
// value per row.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

#include "tarvole/binspline.h"

namespace {

constexpr int n = 2048;
constexpr int centreX = 1070, centreY = 1077;

// A model with a galaxy on a sky of 200 and the same model plus a sky that varies with the row,
// both with noise.
struct Pair {
  orv::MArray<float, 2> X{n, n}, Y{n, n};
  Pair() {
    std::mt19937 rng(61);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    for (int y = 1; y <= n; ++y)
      for (int x = 1; x <= n; ++x) {
        const double r = std::hypot(x - centreX, (y - centreY) * 1.3);
        const double model = 200.0 + 3000.0 * std::exp(-r / 120.0);
        const double sky = 50.0 - 0.005 * (y - centreY) + 5.0 * std::sin(y / 250.0);
        X(x, y) = static_cast<float>(model) + noise(rng);
        Y(x, y) = static_cast<float>(model + sky) + noise(rng);
      }
  }
};

void BM_BinsplineY(benchmark::State& state) {
  static const Pair p;
  orv::MArray<float, 2> out(n, n);
  Pliste P;
  P.cx = centreX;
  P.cy = centreY;
  P.outname = "bench.fits";
  for (auto _ : state) {
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    binsplineY("sky", p.X, p.Y, out, P);
    std::cout.rdbuf(old);
    benchmark::DoNotOptimize(out(1, 1));
  }
}

}  // namespace

BENCHMARK(BM_BinsplineY)->Unit(benchmark::kMillisecond);
