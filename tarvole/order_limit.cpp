// Range checks of the polynomial orders against what the fits of the chosen method can hold.
#include "tarvole/order_limit.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <optional>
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

// One axis of the kernel fit's area, first..last, inclusive.
struct AxisSpan {
  int first, last;
  int pixels() const { return last - first + 1; }
  std::string text() const { return int2str(first) + ":" + int2str(last); }
};

// What one rule allows of an order: the highest order it admits, and why the orders above it are
// refused.
struct OrderLimit {
  int highest;
  std::string reason;
};

// The message refusing `value` of `option` under `limits`, or the empty text when every limit admits
// it. The message names the lowest of the limits, the highest order that every rule admits, with
// the reason of its rule (the first one listed when rules tie), so that the order it names runs.
std::string refusal(const Pliste& P, const char* option, int value, const std::vector<OrderLimit>& limits) {
  const OrderLimit* binding = nullptr;
  for (const OrderLimit& limit : limits)
    if (value > limit.highest && (!binding || limit.highest < binding->highest)) binding = &limit;
  return binding ? refused(P, option, value, binding->highest, binding->reason) : "";
}

// The limit the terms' condition puts on orders up to `cap`: the terms grow alike with the order,
// so the first order n whose condition, condition_of(n), passes `bound` and every one above it is
// refused. Nothing when no order up to cap passes it; orders above cap are not looked at, as
// another rule refuses them.
template <typename ConditionOf, typename Reason>
std::optional<OrderLimit> condition_limit(int cap, double bound, ConditionOf condition_of, Reason reason) {
  for (int n = 1; n <= cap; ++n)
    if (const double condition = condition_of(n); condition > bound)
      return OrderLimit{n - 1, reason(n, condition)};
  return std::nullopt;
}

// The lowest of the limits found so far, capped at `value`: the orders up to which a further rule is
// worth looking at. Counting and the condition go no further, so that no value typed, however large,
// makes them cost more than the lowest fixed limit allows.
int lowest(int value, const std::vector<OrderLimit>& limits) {
  for (const OrderLimit& limit : limits) value = std::min(value, limit.highest);
  return value;
}

// The bound of every fit: orders above highest_fit_order are not examined.
const char* const above_any_fit =
    "a term x^i*y^j of a higher order passes the largest single-precision number once x or y reaches 2";
// That bound as the limit of a rule, where no rule of the reference's own sets a lower one.
OrderLimit any_fit_limit() {
  return {highest_fit_order, std::string(above_any_fit) + ", and no higher order is examined"};
}

std::string background_order_problem(const Pliste& P, const std::string& reference, int nx, int ny) {
  const int order = field_background_order(P);
  const dia::EngineFigures kernel = dia_engine_figures(-1);  // the kernel alone, without background terms
  const int hx = kernel.hx, hy = kernel.hy;
  // The fit area of the field's kernel fit, placed as the engine places it.
  const dia::FitArea fit = dia_engine_fit_area(field_dia_region(P, 1, nx, 1, ny), 1, nx, 1, ny);
  const AxisSpan x{fit.mx0, fit.mx1}, y{fit.my0, fit.my1};
  // A fit area smaller than the kernel's footprint holds no fit of any order: the reference step
  // refuses it, and until then the order is held to the bound of every fit.
  if (x.pixels() < 2 * hx + 1 || y.pixels() < 2 * hy + 1)
    return refusal(P, "ordsky", order, {any_fit_limit()});
  // The basis and background term images are made, and the kernel fit has pixels, only where the
  // footprint centred on a pixel lies inside the fit area.
  const AxisSpan bx{x.first + hx, x.last - hx}, by{y.first + hy, y.last - hy};
  const long long pixels = static_cast<long long>(bx.pixels()) * by.pixels();
  const std::string area = bx.text() + "," + by.text() + " of the fit area " + x.text() + "," + y.text() +
                           " of " + reference + ", the kernel's half size inside its edges";
  if (kernel.mat > pixels)
    return "ordsky " + typed(P, "ordsky", P.ordsky) + " cannot be fitted, nor any other: the " +
           int2str(kernel.mat) + " kernel parameters alone outnumber the " + std::to_string(pixels) +
           " pixels " + area + "; give a larger region (-r)";
  if (order < 0) return "";
  const int reach = std::max(bx.last, by.last);
  std::vector<OrderLimit> limits = {
      {highest_single_precision_order(reach),
       "a background term x^i*y^j of a higher order passes the largest single-precision number where x or y "
       "reaches " +
           int2str(reach) + " in the pixels " + area},
  };
  // Only whether it binds matters: counted no further than the lower orders above allow.
  limits.push_back({highest_order_for(pixels, kernel.mat, lowest(order, limits)),
                    "its " + terms_text(order) + " and the " + int2str(kernel.mat) +
                        " kernel parameters outnumber the " + std::to_string(pixels) + " pixels " + area});
  if (auto limit = condition_limit(
          lowest(order, limits), highest_background_condition,
          [&](int n) { return rectangle_term_condition(n, bx.first, bx.last, by.first, by.last); },
          [&](int n, double condition) {
            return "the background terms x^i*y^j of order " + int2str(n) + " are too alike over the pixels " +
                   area + ": their condition, each term scaled to unit size, is " + double2str(condition) +
                   ", above the " + double2str(highest_background_condition) +
                   " up to which the single-precision term images and the double solve of the kernel fit "
                   "keep the absorption";
          }))
    limits.push_back(std::move(*limit));
  return refusal(P, "ordsky", order, limits);
}

std::string star_surface_order_problem(const Pliste& P, const std::string& reference, int nx, int ny) {
  if (P.ordabs < 0 && P.ordsky < 0) return "";
  // The surfaces are evaluated about the centre (nx / 2, ny / 2) at every pixel of the image.
  const int cx = nx / 2, cy = ny / 2;
  const int reach = std::max({cx - 1, nx - cx, cy - 1, ny - cy});
  orv::MArray<double, 1> x, y;
  if (!P.inputtab.empty()) read_star_table(P.inputtab, x, y);
  const long long stars = P.inputtab.empty() ? 0 : x.numElements();
  const std::vector<double> sx(x.begin(), x.end()), sy(y.begin(), y.end());
  for (const auto& [option, value] : {std::pair{"ordabs", P.ordabs}, std::pair{"ordsky", P.ordsky}}) {
    if (value < 0) continue;
    // A reference of at most two pixels a side holds terms of every order; the bound of every fit
    // then keeps the examination (and the fit) finite.
    std::vector<OrderLimit> limits = {
        {highest_single_precision_order(reach),
         "a term (x-cx)^i*(y-cy)^j of a higher order passes the largest single-precision number where x or y "
         "lies " +
             int2str(reach) + " pixels from the centre " + int2str(cx) + ", " + int2str(cy) + " of " +
             reference},
        any_fit_limit()};
    if (stars > 0) {
      limits.push_back({highest_order_for(stars, 0, lowest(value, limits)),
                        "its " + terms_text(value) + " outnumber the " + std::to_string(stars) +
                            " stars of " + P.inputtab});
      if (auto limit = condition_limit(
              lowest(value, limits), highest_surface_condition,
              [&](int n) { return point_term_condition(n, sx, sy, cx, cy); },
              [&](int n, double condition) {
                return "the terms (x-cx)^i*(y-cy)^j of order " + int2str(n) + " are too alike at the " +
                       std::to_string(stars) + " stars of " + P.inputtab +
                       ": their condition, each term scaled to unit size, is " + double2str(condition) +
                       ", above the " + double2str(highest_surface_condition) +
                       " up to which the surface keeps its values in single precision";
              }))
        limits.push_back(std::move(*limit));
    }
    if (const std::string problem = refusal(P, option, value, limits); !problem.empty()) return problem;
  }
  return "";
}

}  // namespace

std::string order_above_any_fit(const Pliste& P) {
  const OrderUse orders = orders_read(choose_method(P), P);
  for (const auto& [option, value, read] : {std::tuple{"ordabs", P.ordabs, orders == OrderUse::starSurfaces},
                                            std::tuple{"ordsky", P.ordsky, orders != OrderUse::none}})
    if (read && value > highest_fit_order) return refused(P, option, value, highest_fit_order, above_any_fit);
  return "";
}

std::string order_beyond_fit(const Pliste& P, const std::string& reference, int nx, int ny) {
  switch (orders_read(choose_method(P), P)) {
    case OrderUse::fieldBackground:
      return background_order_problem(P, reference, nx, ny);
    case OrderUse::starSurfaces:
      return star_surface_order_problem(P, reference, nx, ny);
    case OrderUse::none:
      break;
  }
  return "";
}
