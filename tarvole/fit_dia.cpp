// Difference imaging over the stars of a table: a kernel with a free flux factor around every
// star gives its absorption, the image is rescaled by the absorption surface, and a kernel with
// the flux held fixed gives each good star's sky; both become constant or polynomial surfaces.
#include "tarvole/fit_dia.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dia/products.h"
#include "numerics/convert.h"
#include "numerics/polyfit.h"
#include "numerics/printf.h"
#include "orv/fits/fits_image.h"
#include "tarvole/block_means.h"
#include "tarvole/dia_reference_step.h"
#include "tarvole/names.h"
#include "tarvole/star_fits.h"
#include "tarvole/term_condition.h"

namespace {

// Per-star values of a set of stars, in table order.
struct Stars {
  std::vector<int> number;  // table number, from 1
  std::vector<double> x, y, value, error;
  // Adds the star when its value and error are both non-zero (a NaN fails).
  void keep_if_measured(int star, double px, double py, double v, double e) {
    if (v == 0.0 || e == 0.0 || std::isnan(v) || std::isnan(e)) return;
    number.push_back(star);
    x.push_back(px);
    y.push_back(py);
    value.push_back(v);
    error.push_back(e);
  }
};

orv::MArray<double, 1> to_array(const std::vector<double>& v) {
  orv::MArray<double, 1> a(static_cast<int>(v.size()));
  for (std::size_t k = 0; k < v.size(); ++k) a(static_cast<int>(k) + 1) = v[k];
  return a;
}

// A surface: a constant or the polynomial sum of coefficient * (x - cx)^i * (y - cy)^j, with the
// powers and the sum in single precision; order < 0 means the constant coef(1).
struct Surface {
  int order = -1;
  orv::MArray<double, 1> coef;
  float at(int x, int y, int cx, int cy) const {
    if (order < 0) return static_cast<float>(coef(1));
    const float dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
    float sum = 0.0f;
    int k = 1;
    for (int j = 0; j <= order; ++j) {
      float py = 1.0f;
      for (int p = 0; p < j; ++p) py *= dy;
      for (int i = 0; i <= order - j; ++i, ++k) {
        float px = 1.0f;
        for (int p = 0; p < i; ++p) px *= dx;
        sum = static_cast<float>(sum + coef(k) * (px * py));
      }
    }
    return sum;
  }
  double gradient_x() const { return order >= 1 ? coef(2) : 0.0; }
  double gradient_y() const { return order >= 1 ? coef(order + 2) : 0.0; }
};

// Mean of the sorted values at positions m/3+1 .. m-m/3 (from 1), and their scatter.
double trimmed_mean(std::vector<double> values, double& scatter) {
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size();
  const std::size_t first = m / 3, last = m - m / 3;  // 0-based [first, last)
  double sum = 0.0;
  for (std::size_t k = first; k < last; ++k) sum += values[k];
  const double t = static_cast<double>(last - first);
  const double mean = sum / t;
  double squares = 0.0;
  for (std::size_t k = first; k < last; ++k) squares += (values[k] - mean) * (values[k] - mean);
  scatter = std::sqrt(squares / (t - 1.0));
  return mean;
}

// The surface of `order` through the stars' values; the cause of a failure (after its line) when
// there are too few stars for it, or when the stars cannot hold its terms: the solve is singular,
// or the terms are too alike at the stars for the surface to keep its values. The trimmed
// scatter goes to `scatter` for order -2.
std::string fit_surface(const Stars& s, int order, int cx, int cy, Surface& out, double& scatter,
                        const std::string& what) {
  const std::size_t m = s.value.size();
  const std::size_t needed = order >= 0 ? static_cast<std::size_t>((order + 1) * (order + 2) / 2) : 1;
  if (m < needed) {
    std::cout << "fit_dia: " << m << " stars for the " << what << " surface of order " << order << ", too few"
              << std::endl;
    return "too few stars for the " + what + " surface";
  }
  out.order = order;
  if (order < 0) {
    out.coef.makeReference(orv::MArray<double, 1>(3));
    out.coef = 0.0;
    out.coef(1) = order == -2 ? trimmed_mean(s.value, scatter) : orv::median_exact(to_array(s.value));
    return "";
  }
  std::vector<double> X(m), Y(m);
  for (std::size_t k = 0; k < m; ++k) X[k] = s.x[k] - cx, Y[k] = s.y[k] - cy;
  const double condition = point_term_condition(order, s.x, s.y, cx, cy);
  orv::MArray<double, 1> coef;
  if (poly2d_nomix(to_array(X), to_array(Y), to_array(s.value), to_array(s.error), order, coef) != 0 ||
      !(condition <= highest_surface_condition)) {
    const std::string cause = "the " + std::to_string(m) + " stars cannot hold the " + what +
                              " surface of order " + std::to_string(order) +
                              ": the condition of its terms there, each scaled to unit size, is " +
                              double2str(condition) + ", above " + double2str(highest_surface_condition);
    std::cout << "fit_dia: " << cause << std::endl;
    return cause;
  }
  out.coef.makeReference(coef);
  int k = 1;
  for (int j = 0; j <= order; ++j)
    for (int i = 0; i <= order - j; ++i, ++k)
      std::cout << std::setw(5) << k << "   x^" << std::setw(2) << i << "   y^" << std::setw(2) << j
                << std::defaultfloat << std::setw(15) << out.coef(k) << std::endl;
  return "";
}

void fill(Image& target, const Surface& surface, const Pliste& P) {
  for (int y = 1; y <= target.last(2); ++y)
    for (int x = 1; x <= target.last(1); ++x) target(x, y) = surface.at(x, y, P.cx, P.cy);
}

// The surface painted with the stars' values in boxes of +-30, their centres marked 0 (+-mark),
// binned 4 x 4 over non-blank pixels and written with `prefix` before the name of P.outname.
void write_diagnostic(const Image& surface, const Stars& s, int mark, const std::string& prefix,
                      const Pliste& P) {
  Image painted(surface.getShape());
  painted = surface;
  const int nx = painted.last(1), ny = painted.last(2);
  const auto paint = [&](int px, int py, int reach, float value) {
    for (int y = std::max(1, py - reach); y <= std::min(ny, py + reach); ++y)
      for (int x = std::max(1, px - reach); x <= std::min(nx, px + reach); ++x) painted(x, y) = value;
  };
  for (std::size_t k = 0; k < s.value.size(); ++k) {
    const int px = static_cast<int>(s.x[k]), py = static_cast<int>(s.y[k]);
    paint(px, py, 30, static_cast<float>(s.value[k]));
    paint(px, py, mark, 0.0f);
  }
  orv::writeFitsImage(newname(P.outname, prefix),
                      block_means(painted, 4, [&](int x, int y) { return painted(x, y) != P.blank; }));
}

// The kernel fits around the stars of one image. I and eI are seen as they are at each pass (the
// absorption rescales them between the passes); every fit reads the products that the run opened
// and checked (or, without them, opens each file once for all stars). A pass fits its stars
// first, down the image with the products read in bands (star_fits.h), then reports each fit in
// the stars' order with the lines that a fit made just then would have printed.
class StarFitter {
 public:
  StarFitter(const Image& R, const Image& I, const Image& eI, const Pliste& P, const RunState& state)
      : R_(R),
        I_(I),
        eI_(eI),
        P_(P),
        products_(state.reference_products ? state.reference_products
                                           : dia_fit_product_set(stars_reference_step(P), P)) {}

  // Whether the star lies inside the image.
  bool inside(double x, double y) const {
    return x >= R_.first(1) && x < R_.last(1) + 1.0 && y >= R_.first(2) && y < R_.last(2) + 1.0;
  }
  // Whether the star can be fitted: it lies inside the image (a line says so when it does not) and
  // its pixel has a positive error.
  bool admits(int star, double x, double y) const {
    if (!inside(x, y)) {
      std::cout << "star " << star << " at " << x << " " << y << " lies outside the image: skipped"
                << std::endl;
      return false;
    }
    return fittable(x, y);
  }
  // Whether the star is fitted, without a line.
  bool fits(double x, double y) const { return inside(x, y) && fittable(x, y); }
  // The kernel fits around the stars with fit[k] set (the others give zeros): scale 0 frees the
  // flux factor, 1 holds it.
  std::vector<StarKernelFit> fit(const Stars& stars, const std::vector<bool>& fit, double scale) const {
    std::vector<util::Region> boxes;
    std::vector<std::size_t> fitted;
    for (std::size_t k = 0; k < fit.size(); ++k)
      if (fit[k]) {
        boxes.push_back(star_box(R_, stars.x[k], stars.y[k]));
        fitted.push_back(k);
      }
    const std::vector<StarKernelFit> made =
        fit_star_boxes(I_, eI_, boxes, scale, P_, products_, star_band_rows);
    std::vector<StarKernelFit> all(fit.size());
    for (std::size_t k = 0; k < made.size(); ++k) all[fitted[k]] = made[k];
    return all;
  }
  // Names the star whose fit is reported; the engine of a fit that ran leaves standard output in
  // general notation.
  static const StarKernelFit& around(int star, const StarKernelFit& fit) {
    std::cout << "difference imaging around star " << star << std::endl;
    if (fit.ran) std::cout << std::defaultfloat;
    return fit;
  }

 private:
  bool fittable(double x, double y) const { return eI_(static_cast<int>(x), static_cast<int>(y)) > 0.0f; }

  const Image& R_;
  const Image& I_;
  const Image& eI_;
  const Pliste& P_;
  std::shared_ptr<dia::ProductSet> products_;
};

void print_value(double v, int width) { std::cout << printF(width, 5, v, 1); }

// A value measured at a star and its error; both 0 when the star was not measured.
struct Measured {
  double value = 0.0, error = 0.0;
};
// What one fit gives a pass's table: a measurement per column, the first the one the surface takes.
using Row = std::array<Measured, 2>;

// A column of a pass's table: the value, 15 wide, then " +/-" and its error, error_width wide.
struct Column {
  const char* name;
  const char* error_name;
  int error_width;
};
constexpr std::string_view kPlusMinus = " +/-";

// A pass of kernel fits over stars that ends in a surface, as its output names it.
struct PassKind {
  std::vector<Column> columns;  // the first names the median and the diagnostic
  std::string surface;          // the surface, in the failure lines
  std::string kept;             // the stars the surface goes through, in the failure lines
  const char* diagnostic;       // prefix of the diagnostic image's name
  int mark;                     // half-size of the zero mark at each star in the diagnostic
  int order;                    // of the surface
};

void print_table_head(const std::vector<Column>& columns) {
  std::cout << std::endl << std::setw(5) << "#" << std::setw(15) << "xpos" << std::setw(15) << "ypos";
  for (const Column& c : columns)
    std::cout << std::setw(15) << c.name << std::setw(static_cast<int>(kPlusMinus.size()) + c.error_width)
              << c.error_name;
  std::cout << std::endl;
}

void print_table_row(int star, double x, double y, const std::vector<Column>& columns, const Row& row) {
  std::cout << std::setw(5) << star;
  print_value(x, 15);
  print_value(y, 15);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    print_value(row[k].value, 15);
    std::cout << kPlusMinus;
    print_value(row[k].error, columns[k].error_width);
  }
  std::cout << std::endl;
}

// The pass of both the absorption and the sky: measure(k, row) fits candidate k and fills its row
// (or leaves it 0), the rows are printed as the pass's table, and the stars whose first value and
// error are both non-zero go to `kept`. The surface of the pass's order through them fills
// `target`, after settle(kept, surface, scatter) has taken the error it wants; with verbose > 1 the
// diagnostic image follows. Returns the cause of a failure (after its line): no star kept, or too
// few for the surface.
template <class Measure, class Settle>
std::optional<std::string> surface_pass(const PassKind& pass, const Stars& candidates, Measure measure,
                                        Settle settle, Image& target, const Pliste& P, Stars& kept,
                                        Surface& surface) {
  std::vector<Row> rows(candidates.number.size());
  for (std::size_t k = 0; k < rows.size(); ++k) measure(k, rows[k]);
  print_table_head(pass.columns);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    print_table_row(candidates.number[k], candidates.x[k], candidates.y[k], pass.columns, rows[k]);
    kept.keep_if_measured(candidates.number[k], candidates.x[k], candidates.y[k], rows[k][0].value,
                          rows[k][0].error);
  }
  std::cout << std::endl;
  if (kept.value.empty()) {
    std::cout << "fit_dia: no " << pass.kept << " star, no " << pass.surface << std::endl;
    return "no " + pass.kept + " star";
  }
  std::cout << " median(" << pass.columns.front().name << ") = " << orv::median_exact(to_array(kept.value))
            << std::endl;
  double scatter = 0.0;
  if (const std::string cause = fit_surface(kept, pass.order, P.cx, P.cy, surface, scatter, pass.surface);
      !cause.empty())
    return cause;
  settle(kept, surface, scatter);
  fill(target, surface, P);
  if (P.verbose > 1) write_diagnostic(target, kept, pass.mark, pass.diagnostic, P);
  return std::nullopt;
}

// The stars of the table, numbered from 1.
Stars table_stars(const orv::MArray<double, 1>& x, const orv::MArray<double, 1>& y) {
  Stars stars;
  for (int i = 1; i <= x.length(1); ++i) {
    stars.number.push_back(i);
    stars.x.push_back(x(i));
    stars.y.push_back(y(i));
  }
  return stars;
}

// The method's title and the centre of its surfaces, the middle of the image (set in P); with
// verbose > 0 the stars' positions.
void announce(const Image& R, const Stars& stars, Pliste& P) {
  std::cout << std::endl << "fitting with difference imaging .... " << std::endl;
  P.cx = R.last(1) / 2;
  P.cy = R.last(2) / 2;
  std::cout << " cx = " << P.cx << std::endl << " cy = " << P.cy << std::endl << std::endl;
  if (P.verbose > 0)
    for (std::size_t k = 0; k < stars.number.size(); ++k) {
      std::cout << std::setw(5) << stars.number[k];
      print_value(stars.x[k], 15);
      print_value(stars.y[k], 15);
      std::cout << std::endl;
    }
}

// The absorption pass over the table's stars: each fittable star's kernel with a free flux factor
// f gives abs = 1/f and sky = k/f with their errors (all 0 when f is 0). The surface of order
// P.ordabs fills A; for order -2 its trimmed scatter becomes P.abserr.
std::optional<std::string> absorption_pass(const Stars& table, const StarFitter& fitter, Image& A, Pliste& P,
                                           Stars& good, Surface& absorption) {
  std::vector<bool> fitted(table.number.size());
  for (std::size_t k = 0; k < fitted.size(); ++k) fitted[k] = fitter.fits(table.x[k], table.y[k]);
  const std::vector<StarKernelFit> fits = fitter.fit(table, fitted, 0.0);
  const auto measure = [&](std::size_t k, Row& row) {
    if (!fitter.admits(table.number[k], table.x[k], table.y[k])) return;
    const StarKernelFit& r = StarFitter::around(table.number[k], fits[k]);
    if (r.f == 0.0) return;
    row[0] = {1.0 / r.f, r.ef / (r.f * r.f)};
    row[1] = {r.k / r.f, std::sqrt((r.ek / r.f) * (r.ek / r.f) +
                                   ((r.k / (r.f * r.f)) * r.ef) * ((r.k / (r.f * r.f)) * r.ef))};
  };
  const auto settle = [&P](const Stars&, const Surface&, double scatter) {
    if (P.ordabs != -2) return;
    P.abserr = scatter;
    std::cout << "stw to abs = " << P.abserr << std::endl;
  };
  const PassKind pass{
      {{"abs", "eabs", 9}, {"sky", "esky", 11}}, "absorption", "good", "abs_dia-", 1, P.ordabs};
  return surface_pass(pass, table, measure, settle, A, P, good, absorption);
}

// I first, then eI tested against the rescaled I: each pixel with a value and a positive error
// times the absorption, every other one blank.
void rescale_by_absorption(Image& I, Image& eI, const Image& A, const Pliste& P) {
  for (int py = 1; py <= I.last(2); ++py)
    for (int px = 1; px <= I.last(1); ++px)
      I(px, py) = (I(px, py) != 0.0f && eI(px, py) > 0.0f) ? A(px, py) * I(px, py) : P.blank;
  for (int py = 1; py <= I.last(2); ++py)
    for (int px = 1; px <= I.last(1); ++px)
      eI(px, py) = (I(px, py) != 0.0f && eI(px, py) > 0.0f) ? A(px, py) * eI(px, py) : P.blank;
}

// The skies' scatter about their surface as P.skyerr; one star leaves it undefined (and says so),
// its sky still the measurement.
void sky_scatter(const Stars& skies, const Surface& sky, Pliste& P, RunState& state) {
  double squares = 0.0;
  for (std::size_t k = 0; k < skies.value.size(); ++k) {
    const double d =
        skies.value[k] - sky.at(static_cast<int>(skies.x[k]), static_cast<int>(skies.y[k]), P.cx, P.cy);
    squares += d * d;
  }
  P.skyerr = std::sqrt(squares / (static_cast<double>(skies.value.size()) - 1.0));
  std::cout << "stw to plane = " << P.skyerr << std::endl;
  if (skies.value.size() == 1) {
    state.sky_error_undefined = true;
    std::cerr << "warning: the sky error of " << P.outname << " cannot be estimated from one star"
              << std::endl;
  }
}

// The sky pass over the good stars of the absorption, in the rescaled image: with the flux held
// fixed the kernel's background constant and its error are the star's sky. The surface of order
// P.ordsky fills S, and the skies' scatter about it becomes P.skyerr.
std::optional<std::string> sky_pass(const Stars& good, const StarFitter& fitter, Image& S, Pliste& P,
                                    RunState& state, Stars& skies, Surface& sky) {
  const std::vector<StarKernelFit> fits = fitter.fit(good, std::vector<bool>(good.number.size(), true), 1.0);
  const auto measure = [&](std::size_t k, Row& row) {
    const StarKernelFit& r = StarFitter::around(good.number[k], fits[k]);
    row[0] = {r.k, r.ek};
  };
  const auto settle = [&](const Stars& s, const Surface& surface, double) {
    sky_scatter(s, surface, P, state);
  };
  const PassKind pass{{{"sky", "esky", 11}}, "sky", "sky", "sky_dia-", 4, P.ordsky};
  std::cout << std::endl;  // the fits of this pass apart from the absorption's lines
  return surface_pass(pass, good, measure, settle, S, P, skies, sky);
}

// The six coefficients from the surfaces (no sky gradient for a constant sky), then the result line.
void report_coefficients(const Surface& absorption, const Surface& sky, Coefficients& c, const Pliste& P) {
  c(1) = absorption.coef(1);
  c(2) = sky.coef(1);
  c(3) = sky.gradient_x();
  c(4) = sky.gradient_y();
  c(5) = 0.0;
  c(6) = 0.0;
  std::cout << std::endl
            << "    abs=Ima/Ref"
            << "        sky/abs"
            << "  skygrad x/abs"
            << "  skygrad y/abs"
            << "   diffima     " << std::endl
            << std::fixed << std::setprecision(5) << std::setw(15) << 1.0 / c(1) << std::setprecision(1)
            << std::setw(15) << c(2) * c(1) << std::setprecision(4) << std::setw(15) << c(3) * c(1)
            << std::setw(15) << c(4) * c(1) << "   " << P.outname << std::endl;
}

}  // namespace

void fit_dia(const Image& R, const Image& /*eR*/, Image& I, Image& eI, Image& A, Image& S,
             const orv::MArray<double, 1>& x, const orv::MArray<double, 1>& y, Coefficients& c, Pliste& P,
             RunState& state) {
  const Stars table = table_stars(x, y);
  announce(R, table, P);
  const StarFitter fitter(R, I, eI, P, state);
  // A failed fit leaves A and S blank (A may hold the absorption by then) and c at 0.
  const auto fail = [&](const std::string& cause) {
    A = P.blank;
    fail_fit(state, cause);
    c = 0.0;
  };
  Stars good, skies;
  Surface absorption, sky;
  if (const auto cause = absorption_pass(table, fitter, A, P, good, absorption)) return fail(*cause);
  rescale_by_absorption(I, eI, A, P);
  if (const auto cause = sky_pass(good, fitter, S, P, state, skies, sky)) return fail(*cause);
  report_coefficients(absorption, sky, c, P);
}

void fit_dia_outputs(const Pliste& P, std::vector<std::string>& names) {
  if (P.verbose > 1) {
    names.push_back(newname(P.outname, "abs_dia-"));
    names.push_back(newname(P.outname, "sky_dia-"));
  }
}
