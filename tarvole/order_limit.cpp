// Range checks of the polynomial orders against what the fits of the chosen method can hold.
#include "tarvole/order_limit.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <tuple>
#include <utility>
#include <vector>

#include "numerics/convert.h"
#include "tarvole/dia_engine.h"
#include "tarvole/method_choice.h"
#include "tarvole/star_table.h"
#include "tarvole/term_condition.h"

namespace {

long long polynomial_terms(int order) {
  return order < 0 ? 0 : (static_cast<long long>(order) + 1) * (static_cast<long long>(order) + 2) / 2;
}

// The highest order n whose largest term reach^n is a finite single-precision number, where every
// coordinate of a term lies within reach of 0; any order when reach is at most 1.
int highest_single_precision_order(long long reach) {
  if (reach <= 1) return INT_MAX;
  int order = 0;
  for (double power = 1.0; power * static_cast<double>(reach) <= FLT_MAX; power *= static_cast<double>(reach))
    ++order;
  return order;
}

// The highest order n, -1 to `cap`, whose terms together with `others` further unknowns do not
// outnumber `points`.
int highest_order_for(long long points, long long others, int cap) {
  int order = -1;
  while (order < cap && polynomial_terms(order + 1) + others <= points) ++order;
  return order;
}

std::string terms_text(int order) {
  const long long terms = polynomial_terms(order);
  return std::to_string(terms) + (terms == 1 ? " term" : " terms");
}

// The option's value as the user typed it (without surrounding blanks), or as the run holds it.
std::string typed(const Pliste& P, const char* option, int value) {
  const auto text = P.int_texts.find(option);
  if (text == P.int_texts.end()) return int2str(value);
  const std::string& t = text->second;
  const std::size_t first = t.find_first_not_of(" \t"), last = t.find_last_not_of(" \t");
  return first == std::string::npos ? t : t.substr(first, last - first + 1);
}

std::string refused(const Pliste& P, const char* option, int value, int limit, const std::string& reason) {
  return std::string(option) + " must be at most " + int2str(limit) + ", not " + typed(P, option, value) +
         ": " + reason;
}

// One axis of the kernel fit's area: the region's first..last clipped to 1..length, then kept
// `margin` pixels inside the image, as difference imaging in the field and its engine make it.
struct AxisSpan {
  int first, last;
  int pixels() const { return last - first + 1; }
  std::string text() const { return int2str(first) + ":" + int2str(last); }
};
AxisSpan fit_span(int first, int last, int length, int margin) {
  AxisSpan span{std::clamp(first, 1, length), std::clamp(last, 1, length)};
  if (span.first - margin < 1) span.first = 1 + margin;
  if (span.last + margin > length) span.last = length - margin;
  return span;
}

std::string background_order_problem(const Pliste& P, const std::string& reference, int nx, int ny) {
  const int order = field_background_order(P);
  const auto kernel = make_dia_engine(-1, 0.0, P);  // the kernel alone, without background terms
  const int hx = kernel->hx, hy = kernel->hy;
  const AxisSpan x = fit_span(P.region.getStart(1), P.region.getEnd(1), nx, hx);
  const AxisSpan y = fit_span(P.region.getStart(2), P.region.getEnd(2), ny, hy);
  // A fit area smaller than the kernel's footprint holds no fit of any order: the reference step
  // refuses it.
  if (x.pixels() < 2 * hx + 1 || y.pixels() < 2 * hy + 1) return "";
  // The basis and background term images are made, and the kernel fit has pixels, only where the
  // footprint centred on a pixel lies inside the fit area.
  const AxisSpan bx{x.first + hx, x.last - hx}, by{y.first + hy, y.last - hy};
  const long long pixels = static_cast<long long>(bx.pixels()) * by.pixels();
  const std::string area = bx.text() + "," + by.text() + " of the fit area " + x.text() + "," + y.text() +
                           " of " + reference + ", the kernel's half size inside its edges";
  if (kernel->mat > pixels)
    return "ordsky " + typed(P, "ordsky", P.ordsky) + " cannot be fitted, nor any other: the " +
           int2str(kernel->mat) + " kernel parameters alone outnumber the " + std::to_string(pixels) +
           " pixels " + area + "; give a larger region (-r)";
  if (order < 0) return "";
  const int reach = std::max(bx.last, by.last);
  const int by_range = highest_single_precision_order(reach);
  if (order > by_range)
    return refused(P, "ordsky", order, by_range,
                   "a background term x^i*y^j of a higher order passes the largest single-precision number "
                   "where x or y reaches " +
                       int2str(reach) + " in the pixels " + area);
  const int by_pixels = highest_order_for(pixels, kernel->mat, by_range);
  if (order > by_pixels)
    return refused(P, "ordsky", order, by_pixels,
                   "its " + terms_text(order) + " and the " + int2str(kernel->mat) +
                       " kernel parameters outnumber the " + std::to_string(pixels) + " pixels " + area);
  // The terms grow alike with the order: the first order whose condition passes the bound, and
  // every one above it, is refused.
  for (int n = 1; n <= order; ++n) {
    const double condition = rectangle_term_condition(n, bx.first, bx.last, by.first, by.last);
    if (condition > highest_background_condition)
      return refused(P, "ordsky", order, n - 1,
                     "the background terms x^i*y^j of order " + int2str(n) +
                         " are too alike over the pixels " + area +
                         ": their condition, each term scaled to "
                         "unit size, is " +
                         double2str(condition) + ", above the " + double2str(highest_background_condition) +
                         " up to which the single-precision term images and the double solve of the kernel "
                         "fit keep the absorption");
  }
  return "";
}

std::string star_surface_order_problem(const Pliste& P, const std::string& reference, int nx, int ny) {
  if (P.ordabs < 0 && P.ordsky < 0) return "";
  // The surfaces are evaluated about the centre (nx / 2, ny / 2) at every pixel of the image.
  const int cx = nx / 2, cy = ny / 2;
  const int reach = std::max({cx - 1, nx - cx, cy - 1, ny - cy});
  const int by_range = highest_single_precision_order(reach);
  orv::MArray<double, 1> x, y;
  if (!P.inputtab.empty()) read_star_table(P.inputtab, x, y);
  const long long stars = P.inputtab.empty() ? 0 : x.numElements();
  const int by_stars = stars > 0 ? highest_order_for(stars, 0, by_range) : by_range;
  for (const auto& [option, value] : {std::pair{"ordabs", P.ordabs}, std::pair{"ordsky", P.ordsky}}) {
    if (value > by_range)
      return refused(P, option, value, by_range,
                     "a term (x-cx)^i*(y-cy)^j of a higher order passes the largest single-precision number "
                     "where x or y lies " +
                         int2str(reach) + " pixels from the centre " + int2str(cx) + ", " + int2str(cy) +
                         " of " + reference);
    if (value > by_stars)
      return refused(
          P, option, value, by_stars,
          "its " + terms_text(value) + " outnumber the " + std::to_string(stars) + " stars of " + P.inputtab);
    if (stars == 0) continue;
    const std::vector<double> sx(x.begin(), x.end()), sy(y.begin(), y.end());
    for (int n = 1; n <= value; ++n) {
      const double condition = point_term_condition(n, sx, sy, cx, cy);
      if (condition > highest_surface_condition)
        return refused(P, option, value, n - 1,
                       "the terms (x-cx)^i*(y-cy)^j of order " + int2str(n) + " are too alike at the " +
                           std::to_string(stars) + " stars of " + P.inputtab +
                           ": their condition, each term scaled to unit size, is " + double2str(condition) +
                           ", above the " + double2str(highest_surface_condition) +
                           " up to which the surface keeps its values in single precision");
    }
  }
  return "";
}

}  // namespace

std::string order_above_any_fit(const Pliste& P) {
  const MethodRow& method = choose_method(P);
  for (const auto& [option, value, read] :
       {std::tuple{"ordabs", P.ordabs, method.orders == OrderUse::starSurfaces},
        std::tuple{"ordsky", P.ordsky, method.orders != OrderUse::none}})
    if (read && value > highest_fit_order)
      return refused(
          P, option, value, highest_fit_order,
          "a term x^i*y^j of a higher order passes the largest single-precision number once x or y "
          "reaches 2");
  return "";
}

std::string order_beyond_fit(const Pliste& P, const std::string& reference, int nx, int ny) {
  switch (choose_method(P).orders) {
    case OrderUse::fieldBackground:
      return background_order_problem(P, reference, nx, ny);
    case OrderUse::starSurfaces:
      return star_surface_order_problem(P, reference, nx, ny);
    case OrderUse::none:
      break;
  }
  return "";
}
