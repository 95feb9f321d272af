// The sub-pixel redistribution alone: psf::divvy of 100 star stamps of 21 x 21 pixels (R = 10)
// onto the fine grid of S = 5, K = 2, as the PSF construction calls it (no cross terms, the star's
// sub-pixel offset in a5 and a6), and under a slightly rotated mapping (cross terms), which takes
// the sub-cell by sub-cell path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "psf/korven_lib.h"

namespace {

constexpr int kR = 10, kS = 5, kK = 2, kStars = 100;

struct Stamp {
  orv::MArray<float, 2> image{orv::Range(-kR, kR), orv::Range(-kR, kR)};
  orv::MArray<float, 2> error{orv::Range(-kR, kR), orv::Range(-kR, kR)};
  double dx, dy;
};

// Gaussian stars (sigma 1.5 px) at random sub-pixel offsets on a sky of 0 with noise of 5.
const std::vector<Stamp>& stamps() {
  static const std::vector<Stamp> all = [] {
    std::mt19937 rng(103);
    std::uniform_real_distribution<double> offset(-0.5, 0.5), flux(2000.0, 50000.0);
    std::normal_distribution<double> noise(0.0, 5.0);
    std::vector<Stamp> s(kStars);
    for (Stamp& st : s) {
      st.dx = offset(rng);
      st.dy = offset(rng);
      const double f = flux(rng);
      for (int j = -kR; j <= kR; ++j)
        for (int i = -kR; i <= kR; ++i) {
          const double r2 = (i - st.dx) * (i - st.dx) + (j - st.dy) * (j - st.dy);
          const double v = f / (2 * std::numbers::pi * 2.25) * std::exp(-r2 / 4.5);
          st.image(i, j) = static_cast<float>(v + noise(rng));
          st.error(i, j) = static_cast<float>(std::sqrt(v + 25.0));
        }
    }
    return s;
  }();
  return all;
}

void spreadStamps(benchmark::State& state, double cross) {
  const std::vector<Stamp>& s = stamps();
  psf p(kR, kR, kS, kK);
  const int N = kR * kS + kS / 2;
  orv::MArray<double, 2> out(orv::Range(-N, N), orv::Range(-N, N)),
      eout(orv::Range(-N, N), orv::Range(-N, N));
  for (auto _ : state) {
    for (const Stamp& st : s) {
      const double a[7] = {0.0, kS, cross, -cross, kS, -kS * st.dx, -kS * st.dy};
      p.divvy(st.image, st.error, out, eout, a, 0);
      benchmark::DoNotOptimize(out(0, 0));
    }
  }
}

void BM_DivvyStamps(benchmark::State& state) { spreadStamps(state, 0.0); }
void BM_DivvyStampsRotated(benchmark::State& state) { spreadStamps(state, 0.2); }

BENCHMARK(BM_DivvyStamps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DivvyStampsRotated)->Unit(benchmark::kMillisecond);

}  // namespace
