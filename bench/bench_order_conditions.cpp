// The sweeps behind the bounds on the condition of the polynomial terms that the order checks of
// difference imaging apply (1e9 for the background of the field's kernel fit, 1e4 for the
// surfaces through the stars), to rerun when the fits or the bounds change. Each prints its table
// on the error stream and sums it up in counters.
//
// BM_FieldBackgroundOrders/<field>: the noisy fields of reference/field_orders_reference.py
// (512 x 512 with the default region and over the whole frame, 1024 x 1024 with the default
// region), the reference products of the highest order swept made once under $ORV_BENCH_DIR
// (default /tmp)/order_conditions/. For every background order from -1 to a few above the
// highest that the check admits, the kernel fit's absorption beside an independent
// least-squares solve of the same products (numpy's Householder QR of unit-scaled columns, no normal
// equations), the condition of the order's terms over the fit's pixels, each term scaled to unit
// size, and the change one more improvement step of the solve would make to the flux factor.
// Counters: within_pct, the largest deviation from the independent solve at a condition up to
// 1e9, and beyond_pct, the largest above it.
//
// BM_StarSurfaceOrders: surfaces of orders 0 to 6 fitted (in double, as the method fits them)
// through the values at star tables of several layouts over a 2048 x 2048 image, summed in
// single precision at every 8th pixel as the method sums them, against the same sum in double:
// the largest deviation over the image relative to the surface's largest value at the stars,
// beside the condition of the terms at the stars. Counter: within_pct, the largest deviation at a condition
// up to 1e4.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/polyfit.h"
#include "numerics/random.h"
#include "orv/fits/fits_image.h"
#include "tarvole/dia_engine.h"
#include "tarvole/dia_product_check.h"
#include "tarvole/run_state.h"
#include "tarvole/term_condition.h"

namespace {

const std::string field_script = ORV_SOURCE_DIR "/reference/field_orders_reference.py";
constexpr int half = 17;  // the kernel's half size

struct Field {
  int side, seed;
  int x1, x2, y1, y2;  // the region (-r)
  int top;             // the highest order swept
};
const Field fields[] = {
    {512, 1, 270, 1870, 280, 1880, 9},
    {512, 1, 1, 512, 1, 512, 14},
    {1024, 2, 270, 1870, 280, 1880, 12},
};

std::string region_text(const Field& f) {
  return std::to_string(f.x1) + ":" + std::to_string(f.x2) + "," + std::to_string(f.y1) + ":" +
         std::to_string(f.y2);
}

// The field, its error images and the products of the reference step at order f.top, made once.
std::string field_dir(const Field& f) {
  const char* root = std::getenv("ORV_BENCH_DIR");
  const std::filesystem::path base =
      std::filesystem::path(root != nullptr ? root : "/tmp") / "order_conditions";
  const std::string dir = (base / (std::to_string(f.side) + "_" + std::to_string(f.seed) + "_" +
                                   std::to_string(f.x1) + "_" + std::to_string(f.x2) + "_v1"))
                              .string() +
                          "/";
  if (std::filesystem::exists(dir + "complete")) return dir;
  std::filesystem::create_directories(dir);
  std::cerr << "making the field and its products of order " << f.top << " under " << dir << " (once)"
            << std::endl;
  if (std::system(("/usr/bin/python3 " + field_script + " make " + std::to_string(f.side) + " " +
                   std::to_string(f.seed) + " '" + dir + "'")
                      .c_str()) != 0)
    return "";
  Pliste P;
  P.fielddiffima = true;
  P.ordsky = f.top;
  P.error = true;
  P.refdir = dir;
  P.region.setRange(1, f.x1, f.x2);
  P.region.setRange(2, f.y1, f.y2);
  const Image R = orv::readFitsImage<float>(dir + "ref.fits");
  const Image eR = orv::readFitsImage<float>(dir + "e.ref.fits");
  std::ostringstream quiet;
  std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
  RunState run;
  const bool done = run_dia_reference_step(field_reference_step(P), "ref.fits", R, eR, P, run);
  std::cout.rdbuf(out);
  if (!done) return "";
  std::ofstream(dir + "complete") << f.top << "\n";
  return dir;
}

// The independent solve's absorption per order.
std::map<int, double> independent_absorption(const std::string& dir, const Field& f) {
  std::string command = "/usr/bin/python3 " + field_script + " solve '" + dir + "' " + region_text(f);
  // The separator is appended on its own: g++ 12 at -O3 warns (-Wrestrict) on " " + a temporary.
  for (int order = -1; order <= f.top; ++order) {
    command += ' ';
    command += std::to_string(order);
  }
  std::map<int, double> absorption;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return absorption;
  int order = 0;
  double value = 0.0;
  while (std::fscanf(pipe, "%d %lf", &order, &value) == 2) absorption[order] = value;
  pclose(pipe);
  return absorption;
}

void BM_FieldBackgroundOrders(benchmark::State& state) {
  const Field& f = fields[state.range(0)];
  const std::string dir = field_dir(f);
  if (dir.empty()) {
    state.SkipWithError("the field or its products could not be made");
    return;
  }
  const std::map<int, double> expected = independent_absorption(dir, f);
  if (static_cast<int>(expected.size()) != f.top + 2) {
    state.SkipWithError("the independent solve gave no absorption for every order");
    return;
  }
  const Image I = orv::readFitsImage<float>(dir + "img.fits");
  const Image eI = orv::readFitsImage<float>(dir + "e.img.fits");
  Pliste P;
  P.refdir = dir;
  P.region.setRange(1, f.x1, f.x2);
  P.region.setRange(2, f.y1, f.y2);
  // The region and the fit area of the field's kernel fit, as the run places them.
  const util::Region fit_region = field_dia_region(P, 1, f.side, 1, f.side);
  const dia::FitArea fit = dia_engine_fit_area(fit_region, 1, f.side, 1, f.side);
  const int mx0 = fit.mx0, mx1 = fit.mx1, my0 = fit.my0, my1 = fit.my1;
  double within = 0.0, beyond = 0.0;
  for (auto _ : state) {
    std::cerr << "\n"
              << f.side << " x " << f.side << ", region " << region_text(f) << ", fit pixels " << mx0 + half
              << ":" << mx1 - half << "," << my0 + half << ":" << my1 - half << "\n"
              << " order     condition    absorption   independent  deviation_%  solve_change\n";
    for (int order = -1; order <= f.top; ++order) {
      util::Region region(fit_region);
      auto engine = make_dia_engine(order, 0.0, P);
      set_dia_stamp(*engine, region.getStart(1), region.getEnd(1), region.getStart(2), region.getEnd(2));
      const int boxlen =
          std::max(region.getEnd(1) - region.getStart(1), region.getEnd(2) - region.getStart(2)) + 1;
      engine->calc_kern(I, eI, region, boxlen, false, 0, 0);
      const double absorption = 1.0 / engine->factor;
      const double change = engine->cell_solve_change.isEmpty() ? 0.0 : engine->cell_solve_change(1);
      const double condition =
          order < 0 ? 1.0 : rectangle_term_condition(order, mx0 + half, mx1 - half, my0 + half, my1 - half);
      const double deviation = 100.0 * std::fabs(absorption / expected.at(order) - 1.0);
      (condition <= highest_background_condition ? within : beyond) =
          std::max(condition <= highest_background_condition ? within : beyond, deviation);
      std::cerr << std::setw(6) << order << std::setw(14) << std::setprecision(4) << condition
                << std::setw(14) << std::setprecision(8) << absorption << std::setw(14) << expected.at(order)
                << std::setw(13) << std::setprecision(3) << deviation << std::setw(14) << change << "\n";
    }
  }
  state.counters["within_pct"] = within;
  state.counters["beyond_pct"] = beyond;
}

// A star table: `count` stars over the image, spread evenly, on a lattice, or in one patch.
enum class Layout { spread, lattice, patch };
void star_table(Layout layout, int count, long seed, std::vector<double>& x, std::vector<double>& y) {
  x.clear();
  y.clear();
  const int side = static_cast<int>(std::ceil(std::sqrt(count)));
  for (int k = 0; k < count; ++k) {
    switch (layout) {
      case Layout::spread:
        x.push_back(1.0 + 2047.0 * ran3(seed));
        y.push_back(1.0 + 2047.0 * ran3(seed));
        break;
      case Layout::lattice:
        x.push_back(110.5 + 1800.0 * (k % side) / std::max(1, side - 1));
        y.push_back(110.5 + 1800.0 * (k / side) / std::max(1, side - 1));
        break;
      case Layout::patch:
        x.push_back(1400.0 + 400.0 * ran3(seed));
        y.push_back(300.0 + 400.0 * ran3(seed));
        break;
    }
  }
}

void BM_StarSurfaceOrders(benchmark::State& state) {
  const int cx = 1024, cy = 1024;
  struct Table {
    const char* name;
    Layout layout;
    int count;
  };
  const Table tables[] = {{"spread", Layout::spread, 30},
                          {"spread", Layout::spread, 300},
                          {"lattice", Layout::lattice, 100},
                          {"patch", Layout::patch, 40},
                          {"patch", Layout::patch, 400}};
  double within = 0.0;
  for (auto _ : state) {
    std::cerr << "\n  table  stars order     condition  deviation_%\n";
    long seed = -4711;
    for (const Table& t : tables) {
      std::vector<double> x, y;
      star_table(t.layout, t.count, seed, x, y);
      const int m = static_cast<int>(x.size());
      orv::MArray<double, 1> X(m), Y(m), value(m), error(m);
      for (int k = 0; k < m; ++k) {
        X(k + 1) = x[k] - cx;
        Y(k + 1) = y[k] - cy;
        // A sky of 50 with a gentle gradient and curvature, and noise of 0.5.
        value(k + 1) =
            50.0 + 0.004 * X(k + 1) - 0.002 * Y(k + 1) + 1e-6 * X(k + 1) * Y(k + 1) + 0.5 * rangau(seed);
        error(k + 1) = 0.5;
      }
      for (int order = 0; order <= 6; ++order) {
        if ((order + 1) * (order + 2) / 2 > m) break;
        orv::MArray<double, 1> coef;
        if (poly2d_nomix(X, Y, value, error, order, coef) != 0) continue;
        const double condition = point_term_condition(order, x, y, cx, cy);
        // The surface at every 8th pixel: powers and sum in single precision, as the method sums
        // it, and in double.
        // Relative to the largest value of the surface at the stars: the sky it measures.
        double largest = 0.0, worst = 0.0;
        for (int k = 0; k < m; ++k) {
          double at = 0.0;
          int term = 1;
          for (int j = 0; j <= order; ++j)
            for (int i = 0; i <= order - j; ++i, ++term)
              at += coef(term) * std::pow(X(k + 1), i) * std::pow(Y(k + 1), j);
          largest = std::max(largest, std::fabs(at));
        }
        for (int py = 1; py <= 2048; py += 8)
          for (int px = 1; px <= 2048; px += 8) {
            const float dx = static_cast<float>(px - cx), dy = static_cast<float>(py - cy);
            float single = 0.0f;
            double exact = 0.0;
            int k = 1;
            for (int j = 0; j <= order; ++j)
              for (int i = 0; i <= order - j; ++i, ++k) {
                single = static_cast<float>(single + coef(k) * (std::pow(dx, i) * std::pow(dy, j)));
                exact += coef(k) * std::pow(static_cast<double>(px - cx), i) *
                         std::pow(static_cast<double>(py - cy), j);
              }
            worst = std::max(worst, std::fabs(single - exact));
          }
        const double deviation = 100.0 * worst / largest;
        if (condition <= highest_surface_condition) within = std::max(within, deviation);
        std::cerr << std::setw(7) << t.name << std::setw(7) << m << std::setw(6) << order << std::setw(14)
                  << std::setprecision(4) << condition << std::setw(13) << std::setprecision(3) << deviation
                  << "\n";
      }
    }
  }
  state.counters["within_pct"] = within;
}

}  // namespace

BENCHMARK(BM_FieldBackgroundOrders)->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StarSurfaceOrders)->Unit(benchmark::kMillisecond)->Iterations(1);
