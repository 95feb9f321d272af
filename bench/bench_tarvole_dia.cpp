// Difference imaging over stars and over the field on a 2048 x 2048 pair: fit_dia with 100 stars
// beside the 200 bare kernel fits it makes (both passes, the same boxes), in the same run, so that
// the method's own overhead shows; fit_dia with 1,000 stars for the whole-run time; and
// fit_fielddia beside its one kernel fit over the default region; and the whole program's
// --fielddiffima run over the whole frame beside one cfitsio read of every image that the run
// reads (the reference, the image and the 53 products of its fit); and the program's -d run over
// the stars of the demonstration's sample field and of its 2 x 2 tiling beside the same reads
// (the make_sample program is taken from the build beside this benchmark).
//
// The reference products (about 1.7 GB per step) take a minute or more each to build. They are
// built once, on first use, under $ORV_BENCH_DIR (default /tmp)/tarvole_bench_dia/ and kept for
// later runs: a run finds them by the stamp file written after each step. Remove that directory
// after a change to the engine's reference step.
//
// Times are wall-clock times of the measured call alone (the copies of the image that a call
// rescales in place are made outside the measurement). Counters: per_star_ms (the call's time
// over its stars), bare_ms (the bare kernel fits of one call, timed in the same iterations),
// overhead_pct and overhead_cpu_pct (the call against them in wall-clock and in thread CPU
// time, the median over the iterations).
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dia/products.h"
#include "numerics/random.h"
#include "orv/fits/fits_image.h"
#include "tarvole/dia_engine.h"
#include "tarvole/dia_product_check.h"
#include "tarvole/fit_dia.h"
#include "tarvole/fit_fielddia.h"
#include "tarvole/masking.h"

namespace {

constexpr int side = 2048;
constexpr int lattice = 32;  // 32 x 32 positions, 62 px apart, of which the first 1,000 hold stars
constexpr int all_stars = 1000;
// The scene's name in the cache: a change of the scene below needs a new name.
constexpr const char* scene_name = "scene2048_1000_seed77_v1";

using Clock = std::chrono::steady_clock;

// Standard output swallowed while the methods print their tables (the benchmark's own report
// goes to standard output too, so the stream is restored afterwards).
class Quiet {
 public:
  Quiet() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~Quiet() { std::cout.rdbuf(saved_); }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  std::ostringstream sink_;
  std::streambuf* saved_;
};

// R: stars of sigma 1.5 on a sky of 200; I: R convolved with sigma 1.2, / 0.8, + 50; Poisson-like
// noise on both. Every star of the lattice lies at least 40 px from the edge. The absorption comes
// out about 1 % high on this scene (its reference is as noisy as the image): the check after each
// call only guards against a broken fit (the tests check the accuracy).
struct Scene {
  Image R, eR, I, eI;
  orv::MArray<double, 1> x, y;
};

const Scene& scene() {
  static const Scene s = [] {
    Scene f;
    f.R.makeReference(Image(side, side));
    f.I.makeReference(Image(side, side));
    f.R = 0.0f;
    f.I = 0.0f;
    f.x.makeReference(orv::MArray<double, 1>(all_stars));
    f.y.makeReference(orv::MArray<double, 1>(all_stars));
    long seed = -77;
    for (int k = 1; k <= all_stars; ++k) {
      f.x(k) = 40.0 + 62.0 * ((k - 1) % lattice) + 10.0 * ran3(seed);
      f.y(k) = 40.0 + 62.0 * ((k - 1) / lattice) + 10.0 * ran3(seed);
      const double flux = 20000.0 + 40000.0 * ran3(seed);
      const int cx = static_cast<int>(f.x(k)), cy = static_cast<int>(f.y(k));
      for (int py = cy - 12; py <= cy + 12; ++py)
        for (int px = cx - 12; px <= cx + 12; ++px) {
          const double r2 = (px - f.x(k)) * (px - f.x(k)) + (py - f.y(k)) * (py - f.y(k));
          f.R(px, py) += static_cast<float>(flux / (2 * M_PI * 2.25) * std::exp(-r2 / 4.5));
          f.I(px, py) += static_cast<float>(flux / (2 * M_PI * 3.69) * std::exp(-r2 / 7.38));
        }
    }
    for (int py = 1; py <= side; ++py)
      for (int px = 1; px <= side; ++px) {
        const double r = 200.0 + f.R(px, py);
        f.R(px, py) = static_cast<float>(r + std::sqrt(r) * rangau(seed));
        const double i = (200.0 + f.I(px, py)) / 0.8 + 50.0;
        f.I(px, py) = static_cast<float>(i + std::sqrt(i) * rangau(seed));
      }
    f.eR.makeReference(error_from_values(f.R));
    f.eI.makeReference(error_from_values(f.I));
    return f;
  }();
  return s;
}

// The run parameters of a method row (1 stars, 2 field), with the products of that row's
// reference step under the cache; the step runs when its stamp is missing. The fits open the
// products themselves, as they do on a run with the cache in place.
Pliste prepared(int row) {
  const char* root = std::getenv("ORV_BENCH_DIR");
  const std::filesystem::path base =
      std::filesystem::path(root != nullptr ? root : "/tmp") / "tarvole_bench_dia";
  const std::string dir = (base / scene_name / (row == 1 ? "stars" : "field")).string() + "/";
  Pliste P;
  P.refdir = dir;
  P.outname = dir + "bI.fits";
  P.prefix = "b";
  P.ordsky = 0;
  P.region.setRange(1, 270, 1870);  // the default sampling region
  P.region.setRange(2, 280, 1880);
  const std::string stamp = dir + "complete";
  if (!std::filesystem::exists(stamp)) {
    std::filesystem::create_directories(dir);
    const Scene& s = scene();
    std::cerr << "building the reference products under " << dir << " (once)" << std::endl;
    bool done;
    {
      Quiet quiet;
      RunState state;
      done = run_dia_reference_step(row == 1 ? stars_reference_step(P) : field_reference_step(P), "reference",
                                    s.R, s.eR, P, state);
    }
    if (!done) {
      std::cerr << "the reference step failed" << std::endl;
      std::abort();
    }
    std::ofstream(stamp) << scene_name << "\n";
  }
  return P;
}

const Pliste& star_params() {
  static const Pliste P = prepared(1);
  return P;
}

const Pliste& field_params() {
  static const Pliste P = prepared(2);
  return P;
}

// Wall-clock and thread CPU seconds of a span.
struct Took {
  double wall = 0.0, cpu = 0.0;
};
class Span {
 public:
  Span() : wall_(Clock::now()), cpu_(thread_cpu()) {}
  Took took() const {
    return {std::chrono::duration<double>(Clock::now() - wall_).count(), thread_cpu() - cpu_};
  }

 private:
  static double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
  Clock::time_point wall_;
  double cpu_;
};

// The first n stars of the scene, every 10th for n = 100 so that they spread over the image.
void star_subset(int n, orv::MArray<double, 1>& x, orv::MArray<double, 1>& y) {
  const Scene& s = scene();
  const int step = all_stars / n;
  x.makeReference(orv::MArray<double, 1>(n));
  y.makeReference(orv::MArray<double, 1>(n));
  for (int k = 1; k <= n; ++k) x(k) = s.x(k * step), y(k) = s.y(k * step);
}

// The image and its error rescaled by the true absorption, as the second pass sees them (how
// long a kernel fit takes depends on how well the kernel fits).
struct Rescaled {
  Image I, eI;
};
const Rescaled& rescaled() {
  static const Rescaled r = [] {
    const Scene& s = scene();
    Rescaled out{Image(s.I.getShape()), Image(s.eI.getShape())};
    out.I = s.I * 0.8f;
    out.eI = s.eI * 0.8f;
    return out;
  }();
  return r;
}

// Seconds of the kernel fits fit_dia makes, bare: both passes on the same boxes, one engine per
// pass, the second on the rescaled image; like fit_dia, the engines share the product files,
// opened once.
Took bare_star_fits(const orv::MArray<double, 1>& x, const orv::MArray<double, 1>& y, const Pliste& P) {
  const Scene& s = scene();
  const Rescaled& r = rescaled();
  const Span span;
  const auto products = dia_fit_product_set(stars_reference_step(P), P);
  for (double scale : {0.0, 1.0}) {
    // Its stamp moves from star to star.
    auto engine = make_dia_engine(0, scale, P);
    engine->products = products;
    for (int k = 1; k <= x.length(1); ++k) {
      util::Region box(2);
      box.setRange(1, static_cast<int>(x(k) - 50.0), static_cast<int>(x(k) + 50.0));
      box.setRange(2, static_cast<int>(y(k) - 50.0), static_cast<int>(y(k) + 50.0));
      set_dia_stamp(*engine, box.getStart(1), box.getEnd(1), box.getStart(2), box.getEnd(2));
      if (scale == 0.0)
        engine->calc_kern(s.I, s.eI, box, 1000, true, 0, 0);
      else
        engine->calc_kern(r.I, r.eI, box, 1000, true, 0, 0);
      benchmark::DoNotOptimize(engine->factor);
    }
  }
  return span.took();
}

// Seconds of the one kernel fit of fit_fielddia, bare: the region 270:1870,280:1880, box
// length 1601.
Took bare_field_fit(const Pliste& P) {
  const Scene& s = scene();
  const Span span;
  util::Region region(2);
  region.setRange(1, 270, 1870);
  region.setRange(2, 280, 1880);
  auto engine = make_dia_engine(P.ordsky, 0.0, P);
  set_dia_stamp(*engine, 270, 1870, 280, 1880);
  engine->calc_kern(s.I, s.eI, region, 1601, false, 0, 0);
  benchmark::DoNotOptimize(engine->factor);
  engine.reset();
  return span.took();
}

// The method's and the bare fits' times per iteration; with bare fits, iterations alternate
// which of the two runs first, so that neither always finds the other's files in the cache. The
// overhead is the median over the iterations of the method's time against the bare fits' time
// of the same iteration, which keeps the load of a shared machine out of the comparison.
struct Timing {
  std::vector<Took> method, bare;
  void report(benchmark::State& state, int stars) const {
    double wall = 0.0, bare_wall = 0.0;
    for (const Took& t : method) wall += t.wall;
    for (const Took& t : bare) bare_wall += t.wall;
    const double n = static_cast<double>(method.size());
    if (stars > 0) state.counters["per_star_ms"] = 1e3 * wall / n / stars;
    if (bare.size() != method.size() || bare.empty()) return;
    state.counters["bare_ms"] = 1e3 * bare_wall / n;
    state.counters["overhead_pct"] = 100.0 * median_ratio([](const Took& t) { return t.wall; });
    state.counters["overhead_cpu_pct"] = 100.0 * median_ratio([](const Took& t) { return t.cpu; });
  }
  template <class Of>
  double median_ratio(Of of) const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < method.size(); ++i) ratios.push_back(of(method[i]) / of(bare[i]) - 1.0);
    std::sort(ratios.begin(), ratios.end());
    const std::size_t m = ratios.size();
    return m % 2 == 1 ? ratios[m / 2] : 0.5 * (ratios[m / 2 - 1] + ratios[m / 2]);
  }
};

// fit_dia over n stars; for 100 stars beside the 200 bare kernel fits it makes.
void BM_FitDia(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool with_bare = n <= 100;
  const Scene& s = scene();
  Pliste P = star_params();
  orv::MArray<double, 1> x, y;
  star_subset(n, x, y);
  Image I(s.I.getShape()), eI(s.eI.getShape()), A(s.I.getShape()), S(s.I.getShape());
  orv::MArray<double, 1> c(6);
  Timing timing;
  bool bare_first = true;
  for (auto _ : state) {
    if (with_bare && bare_first) timing.bare.push_back(bare_star_fits(x, y, P));
    I = s.I;
    eI = s.eI;
    A = blank_value;
    S = blank_value;
    RunState run;
    const Span span;
    {
      Quiet quiet;
      fit_dia(s.R, s.eR, I, eI, A, S, x, y, c, P, run);
    }
    const Took t = span.took();
    state.SetIterationTime(t.wall);
    timing.method.push_back(t);
    if (with_bare && !bare_first) timing.bare.push_back(bare_star_fits(x, y, P));
    bare_first = !bare_first;
    if (run.fit_failed || std::abs(c(1) - 0.8) > 0.02)
      state.SkipWithError(
          ("fit_dia gave the absorption " + std::to_string(c(1)) + (run.fit_failed ? ", failed" : ""))
              .c_str());
  }
  timing.report(state, n);
}

// fit_fielddia beside its one bare kernel fit.
void BM_FitFielddia(benchmark::State& state) {
  const Scene& s = scene();
  Pliste P = field_params();
  Image A(s.I.getShape()), S(s.I.getShape());
  orv::MArray<double, 1> c(6);
  Timing timing;
  bool bare_first = true;
  for (auto _ : state) {
    if (bare_first) timing.bare.push_back(bare_field_fit(P));
    A = blank_value;
    S = blank_value;
    RunState run;
    const Span span;
    {
      Quiet quiet;
      fit_fielddia(s.R, s.eR, s.I, s.eI, A, S, c, P, run);
    }
    const Took t = span.took();
    state.SetIterationTime(t.wall);
    timing.method.push_back(t);
    if (!bare_first) timing.bare.push_back(bare_field_fit(P));
    bare_first = !bare_first;
    if (run.fit_failed || std::abs(c(1) - 0.8) > 0.02)
      state.SkipWithError(
          ("fit_fielddia gave the absorption " + std::to_string(c(1)) + (run.fit_failed ? ", failed" : ""))
              .c_str());
  }
  timing.report(state, 0);
}

}  // namespace

BENCHMARK(BM_FitDia)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_FitDia)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FitFielddia)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

namespace {

// The program beside this benchmark's: build/bench/.. /tarvole/tarvole, or $ORV_BENCH_TARVOLE.
std::string tarvole_program() {
  if (const char* given = std::getenv("ORV_BENCH_TARVOLE")) return given;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tarvole" / "tarvole";
}

// Runs the program (or `program` when given) in dir with the arguments, its output to run.log;
// false unless status 0. The child's resource usage (its peak resident memory) goes to `usage`
// when given.
bool run_tarvole(const std::string& dir, const std::vector<std::string>& args, rusage* usage = nullptr,
                 const char* program_name = nullptr) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    FILE* log = std::freopen("run.log", "w", stdout);
    if (log == nullptr || dup2(fileno(stdout), 2) < 0) _exit(127);
    const std::string program = program_name != nullptr ? program_name : tarvole_program();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage own{};
  return child > 0 && wait4(child, &status, 0, usage != nullptr ? usage : &own) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The scene as files, with the products of the program's reference step over the whole frame,
// made once under the cache like the products above.
const std::string& field_run_dir() {
  static const std::string dir = [] {
    const char* root = std::getenv("ORV_BENCH_DIR");
    const std::filesystem::path base =
        std::filesystem::path(root != nullptr ? root : "/tmp") / "tarvole_bench_dia" / scene_name / "run";
    const std::string d = base.string() + "/";
    if (!std::filesystem::exists(d + "complete")) {
      std::filesystem::create_directories(d);
      const Scene& s = scene();
      orv::writeFitsImage(d + "ref.fits", s.R);
      orv::writeFitsImage(d + "img.fits", s.I);
      std::cerr << "building the reference products under " << d << " (once)" << std::endl;
      if (!run_tarvole(d, {"--ref", "--fielddiffima", "--ordsky", "0", "-r", "1:2048,1:2048", "ref.fits",
                           "img.fits"})) {
        std::cerr << "the reference step failed: see " << d << "run.log" << std::endl;
        std::abort();
      }
      std::ofstream(d + "complete") << scene_name << "\n";
    }
    return d;
  }();
  return dir;
}

// Seconds of one cfitsio read of every image the run reads, the last measured.
double cfitsio_seconds = 0.0;

// Reads every file whole as floats into the buffer (of one image's size) with cfitsio.
void read_by_cfitsio(const std::vector<std::string>& files, std::vector<float>& buffer,
                     benchmark::State& state) {
  for (const std::string& f : files) {
    fitsfile* fits = nullptr;
    int status = 0, anynul = 0;
    float nulval = 0;
    fits_open_file(&fits, f.c_str(), READONLY, &status);
    fits_read_img(fits, TFLOAT, 1, static_cast<long>(buffer.size()), &nulval, buffer.data(), &anynul,
                  &status);
    fits_close_file(fits, &status);
    if (status != 0) state.SkipWithError(("cfitsio cannot read " + f).c_str());
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_FieldRunImagesByCfitsio(benchmark::State& state) {
  const std::string& dir = field_run_dir();
  std::vector<std::string> files{dir + "ref.fits", dir + "img.fits"};
  for (const std::string& f : dia::fitProducts(dir, 0, 50, true)) files.push_back(f);
  std::vector<float> buffer(static_cast<std::size_t>(side) * side);
  for (auto _ : state) {
    const Span span;
    read_by_cfitsio(files, buffer, state);
    cfitsio_seconds = span.took().wall;
    state.SetIterationTime(cfitsio_seconds);
  }
  state.counters["images"] = static_cast<double>(files.size());
}

// The program's run: wall-clock time of the process, its peak resident memory, and the time
// over that of the cfitsio reads above.
void BM_FieldRunWholeFrame(benchmark::State& state) {
  const std::string& dir = field_run_dir();
  double wall = 0.0;
  for (auto _ : state) {
    const Span span;
    if (!run_tarvole(dir, {"--fielddiffima", "--ordsky", "0", "-r", "1:2048,1:2048", "ref.fits", "img.fits"}))
      state.SkipWithError(("the run failed: see " + dir + "run.log").c_str());
    const double t = span.took().wall;
    wall += t;
    state.SetIterationTime(t);
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (cfitsio_seconds > 0.0)
    state.counters["x_cfitsio"] = wall / static_cast<double>(state.iterations()) / cfitsio_seconds;
}

}  // namespace

BENCHMARK(BM_FieldRunImagesByCfitsio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FieldRunWholeFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// Difference imaging over stars as the program runs it (-d with a star table), on the sample
// field of demo/make_sample (the demonstration's generator, 2048 x 2048) and on that field
// tiled 2 x 2 (4096 x 4096), with the sample's lattice of 10 x 10 stars per tile (100 and 400
// stars) and with dense tables of one star per ~2,000 pixels (2,000 and 8,000 stars at random
// positions over the image); each beside one cfitsio read of every image that the run reads (the
// reference, the image and the 53 products its fits read). The field, its star tables and the
// products of the reference step are made once under the cache, like those above; the --ref run
// remakes the products in place.
//
// Counters: x_cfitsio (the run's time over that of the cfitsio reads of the same side, measured
// just before), peak_MB (the run's peak resident memory, MB of 2^20 bytes), and for the 2048 x
// 2048 field with 2,000 stars round_start_MB, the peak that the run had before its products were
// read in bands (174). With $ORV_BENCH_TARVOLE_BASELINE naming another build of the program, each
// iteration runs it too, alternating which runs first, and adds base_ms and base_peak_MB; a
// baseline whose corrected image differs from this program's (its DATE card aside) stops the
// benchmark with an error.
std::string make_sample_program() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "demo" / "make_sample";
}

const std::string& star_run_dir(int field_side) {
  static std::string dirs[2];
  std::string& dir = dirs[field_side == 4096 ? 1 : 0];
  if (!dir.empty()) return dir;
  const char* root = std::getenv("ORV_BENCH_DIR");
  const std::filesystem::path base = std::filesystem::path(root != nullptr ? root : "/tmp") /
                                     "tarvole_bench_dia" /
                                     ("sample_stars_" + std::to_string(field_side) + "_v1");
  const std::string d = base.string() + "/";
  if (!std::filesystem::exists(d + "complete")) {
    std::filesystem::create_directories(d);
    std::cerr << "building the sample field and its reference products under " << d << " (once)" << std::endl;
    const std::string sample = d + "sample";
    std::filesystem::create_directories(sample);
    if (std::system((make_sample_program() + " " + sample + " > /dev/null").c_str()) != 0) {
      std::cerr << "make_sample failed" << std::endl;
      std::abort();
    }
    const int tiles = field_side / 2048;
    for (const char* name : {"ref.fits", "img.fits"}) {
      const Image tile = orv::readFitsImage<float, 2>(sample + "/" + name);
      Image field(field_side, field_side);
      for (int y = 1; y <= field_side; ++y)
        for (int x = 1; x <= field_side; ++x) field(x, y) = tile((x - 1) % 2048 + 1, (y - 1) % 2048 + 1);
      orv::writeFitsImage(d + name, field);
    }
    std::ofstream table(d + "stars.tab");
    int number = 0;
    for (int ty = 0; ty < tiles; ++ty)
      for (int tx = 0; tx < tiles; ++tx)
        for (int j = 0; j < 10; ++j)
          for (int i = 0; i < 10; ++i)
            table << ++number << " " << 2048 * tx + 110.5 + 200 * i + 7 * ((3 * i + j) % 4) << " "
                  << 2048 * ty + 110.5 + 200 * j + 5 * ((i + 2 * j) % 5) << "\n";
    table.close();
    if (!run_tarvole(d, {"--ref", "-d", "-t", "stars.tab", "ref.fits", "img.fits"})) {
      std::cerr << "the reference step failed: see " << d << "run.log" << std::endl;
      std::abort();
    }
    std::ofstream(d + "complete") << field_side << "\n";
  }
  dir = d;
  return dir;
}

// The star table of `count` stars in the field's directory: the sample's lattice (100 per 2048 x
// 2048 tile) as stars.tab, any other count as stars_<count>.tab at random positions over the
// image, made once.
std::string star_table(const std::string& dir, int field_side, int count) {
  const int tiles = field_side / 2048;
  if (count == 100 * tiles * tiles) return "stars.tab";
  const std::string name = "stars_" + std::to_string(count) + ".tab";
  if (!std::filesystem::exists(dir + name)) {
    long seed = -2024 - count;
    std::ofstream table(dir + name + ".part");
    table.precision(7);
    for (int k = 1; k <= count; ++k) {
      const double x = 1.0 + (field_side - 1) * ran3(seed), y = 1.0 + (field_side - 1) * ran3(seed);
      table << k << " " << x << " " << y << "\n";
    }
    table.close();
    std::filesystem::rename(dir + name + ".part", dir + name);
  }
  return name;
}

// The corrected image's bytes without its DATE card, which tells the runs apart.
std::string bytes_without_date(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t card = 0; card + 80 <= bytes.size() && card < 2880 * 8; card += 80)
    if (bytes.compare(card, 8, "DATE    ") == 0) {
      bytes.erase(card, 80);
      break;
    }
  return bytes;
}

// Seconds of one cfitsio read of every image the -d run reads, per side, the last measured.
double star_cfitsio_seconds[2] = {0.0, 0.0};

void BM_StarRunImagesByCfitsio(benchmark::State& state) {
  const int field_side = static_cast<int>(state.range(0));
  const std::string& dir = star_run_dir(field_side);
  Pliste P;
  P.refdir = dir;
  std::vector<std::string> files{dir + "ref.fits", dir + "img.fits"};
  for (const std::string& f : dia_fit_products(stars_reference_step(P), P)) files.push_back(f);
  std::vector<float> buffer(static_cast<std::size_t>(field_side) * field_side);
  for (auto _ : state) {
    const Span span;
    read_by_cfitsio(files, buffer, state);
    star_cfitsio_seconds[field_side == 4096 ? 1 : 0] = span.took().wall;
    state.SetIterationTime(span.took().wall);
  }
  state.counters["images"] = static_cast<double>(files.size());
}

// The program's -d run over state.range(2) stars (state.range(1) = 1: --ref -d, which makes the
// products anew first).
void BM_StarRun(benchmark::State& state) {
  const int field_side = static_cast<int>(state.range(0));
  const bool with_reference = state.range(1) == 1;
  const int stars = static_cast<int>(state.range(2));
  const std::string& dir = star_run_dir(field_side);
  std::vector<std::string> args{"-d", "-t", star_table(dir, field_side, stars), "ref.fits", "img.fits"};
  if (with_reference) args.insert(args.begin(), "--ref");
  const char* baseline = std::getenv("ORV_BENCH_TARVOLE_BASELINE");
  double wall = 0.0, peak = 0.0, base_wall = 0.0, base_peak = 0.0;
  bool base_first = false;
  for (auto _ : state) {
    // The baseline, then or before this program; its image is kept to compare.
    const auto run_baseline = [&] {
      rusage usage{};
      const Span span;
      if (!run_tarvole(dir, args, &usage, baseline))
        state.SkipWithError(("the baseline run failed: see " + dir + "run.log").c_str());
      base_wall += span.took().wall;
      base_peak = std::max(base_peak, static_cast<double>(usage.ru_maxrss) / 1024.0);
      std::filesystem::rename(dir + "bimg.fits", dir + "base.bimg.fits");
    };
    if (baseline != nullptr && base_first) run_baseline();
    rusage usage{};
    const Span span;
    if (!run_tarvole(dir, args, &usage))
      state.SkipWithError(("the run failed: see " + dir + "run.log").c_str());
    const double t = span.took().wall;
    wall += t;
    peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);
    state.SetIterationTime(t);
    if (baseline != nullptr) {
      if (!base_first) {
        std::filesystem::rename(dir + "bimg.fits", dir + "own.bimg.fits");
        run_baseline();
        std::filesystem::rename(dir + "own.bimg.fits", dir + "bimg.fits");
      }
      if (bytes_without_date(dir + "bimg.fits") != bytes_without_date(dir + "base.bimg.fits"))
        state.SkipWithError("the baseline's corrected image differs from this program's");
      base_first = !base_first;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["peak_MB"] = peak;
  if (field_side == 2048 && stars == 2000 && !with_reference) state.counters["round_start_MB"] = 174.0;
  if (baseline != nullptr) {
    state.counters["base_ms"] = 1e3 * base_wall / n;
    state.counters["base_peak_MB"] = base_peak;
  }
  const double cfitsio = star_cfitsio_seconds[field_side == 4096 ? 1 : 0];
  if (cfitsio > 0.0) state.counters["x_cfitsio"] = wall / n / cfitsio;
}

}  // namespace

BENCHMARK(BM_StarRunImagesByCfitsio)
    ->Arg(2048)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_StarRun)
    ->Args({2048, 0, 100})
    ->Args({2048, 0, 2000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_StarRunImagesByCfitsio)
    ->Arg(4096)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_StarRun)
    ->Args({4096, 0, 400})
    ->Args({4096, 0, 8000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_StarRun)->Args({4096, 1, 400})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
