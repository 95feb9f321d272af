// The choice table of the fitting methods: one row per method, in the order main tests them.
#include "tarvole/method_choice.h"

#include <iterator>

#include "tarvole/dia_reference_step.h"
#include "tarvole/fit_abs_binspline.h"
#include "tarvole/fit_abs_sky.h"
#include "tarvole/fit_dia.h"
#include "tarvole/fit_fielddia.h"
#include "tarvole/row_sky.h"
#include "tarvole/sky_new.h"
#include "tarvole/very_new.h"

namespace {

// Each adapter spreads FitArguments over its method's parameters, so every row's `call` has the
// same type. fit_dia is the only method given the star positions starX and starY; the others take
// the same order without them.
void call_fit_dia(FitArguments& a) {
  fit_dia(a.R, a.eR, a.I, a.eI, a.A, a.S, a.starX, a.starY, a.c, a.P, a.state);
}
void call_fit_fielddia(FitArguments& a) { fit_fielddia(a.R, a.eR, a.I, a.eI, a.A, a.S, a.c, a.P, a.state); }

void call_fit_abs_sky(FitArguments& a) { fit_abs_sky(a.R, a.eR, a.I, a.eI, a.A, a.S, a.c, a.P, a.state); }
void call_fit_fielddiaY(FitArguments& a) { fit_fielddiaY(a.R, a.eR, a.I, a.eI, a.A, a.S, a.c, a.P, a.state); }
void call_sky_new(FitArguments& a) { sky_new(a.R, a.eR, a.I, a.eI, a.A, a.S, a.c, a.P, a.state); }
void call_fit_abs_binspline(FitArguments& a) {
  fit_abs_binspline(a.R, a.eR, a.I, a.eI, a.A, a.S, a.c, a.P, a.state);
}
void call_very_new(FitArguments& a) { very_new(a.R, a.eR, a.I, a.eI, a.A, a.S, a.c, a.P, a.state); }

// The rows, in the order of their tests: constant data, ready before any code runs.
constexpr MethodRow method_rows__[] = {
    {.number = 1,
     .name = "fit_dia",
     .chosen = [](const Pliste& P) { return P.diffima; },
     .announcement = " tarvole with difference imaging of stars",
     .call = call_fit_dia,
     .outputs = fit_dia_outputs,
     .readsSamplingGrid = false,
     .readsBinRadius = false,
     .orders = OrderUse::starSurfaces,
     .differenceImaging = true,
     .reference_step = stars_reference_step,
     .reads_products = true},
    {.number = 2,
     .name = "fit_fielddia",
     .chosen = [](const Pliste& P) { return P.fielddiffima; },
     .announcement = " tarvole with difference imaging in field",
     .call = call_fit_fielddia,
     .outputs = fit_fielddia_outputs,
     .readsSamplingGrid = false,
     .readsBinRadius = true,
     .orders = OrderUse::fieldBackground,
     .differenceImaging = true,
     .reference_step = field_reference_step,
     .reads_products = true},
    {.number = 3,
     .name = "fit_fielddiaY",
     .chosen = [](const Pliste& P) { return P.fielddiffimaY; },
     .announcement = " tarvole with difference imaging in field and spline in Y",
     .call = call_fit_fielddiaY,
     .outputs = fit_fielddiaY_outputs,
     .readsSamplingGrid = false,
     .readsBinRadius = true,
     .orders = OrderUse::none,
     .differenceImaging = true,
     .reference_step = field_reference_step,
     .reads_products = false},
    {.number = 4,
     .name = "sky_new",
     .chosen = [](const Pliste& P) { return P.skynew; },
     .announcement = nullptr,
     .call = call_sky_new,
     .outputs = sky_new_outputs,
     .readsSamplingGrid = true,
     .readsBinRadius = false,
     .orders = OrderUse::none,
     .differenceImaging = false,
     .reference_step = nullptr,
     .reads_products = false},
    {.number = 5,
     .name = "fit_abs_binspline",
     .chosen = [](const Pliste& P) { return P.binspline || P.binsplinedez; },
     .announcement = nullptr,
     .call = call_fit_abs_binspline,
     .outputs = fit_abs_binspline_outputs,
     .readsSamplingGrid = true,
     .readsBinRadius = false,
     .orders = OrderUse::none,
     .differenceImaging = false,
     .reference_step = nullptr,
     .reads_products = false},
    {.number = 6,
     .name = "very_new",
     .chosen = [](const Pliste& P) { return P.verynew || P.fitnew || P.const_abs || P.const_sky; },
     .announcement = nullptr,
     .call = call_very_new,
     .outputs = very_new_outputs,
     .readsSamplingGrid = true,
     .readsBinRadius = true,
     .orders = OrderUse::none,
     .differenceImaging = false,
     .reference_step = nullptr,
     .reads_products = false},
    {.number = 7,
     .name = "fit_abs_sky",
     .chosen = [](const Pliste&) { return true; },
     .announcement = "\nbintarvole with free absorption:",
     .call = call_fit_abs_sky,
     .outputs = nullptr,
     .readsSamplingGrid = true,
     .readsBinRadius = false,
     .orders = OrderUse::none,
     .differenceImaging = false,
     .reference_step = nullptr,
     .reads_products = false},
};

// The reference step of a later row whose test also holds under P, when it is not the method's
// own: --ref runs the chosen row's step alone, since both write the same product names.
std::optional<ReferenceStep> step_left_out__(const MethodRow& method, const Pliste& P) {
  // method.number is the row's 1-based place, so rows.begin() + number is the row just after the
  // method's own. For fit_dia (1) with --fielddiffima also set, the scan reaches fit_fielddia,
  // whose field_reference_step differs from stars_reference_step, and returns that step. For
  // fit_fielddia (2), row 3 shares its step and is passed over.
  const auto& rows = method_table();
  for (auto row = rows.begin() + method.number; row != rows.end(); ++row)
    if (row->reference_step != nullptr && row->reference_step != method.reference_step && row->chosen(P))
      return row->reference_step(P);
  // Also reached for the last row, where begin() + 7 is already end().
  return std::nullopt;
}

}  // namespace

// The vector is built from the constexpr array on the first call and then returned by reference
// every time, so MethodRow references handed out stay valid for the whole run.
const std::vector<MethodRow>& method_table() {
  static const std::vector<MethodRow> rows(std::begin(method_rows__), std::end(method_rows__));
  return rows;
}

// Rows are tested in table order and the first whose test holds wins, so -d with -s chooses
// fit_dia. Row 7's test always holds, so it catches every flag set the earlier rows refuse.
// rows.back() is that same row.
const MethodRow& choose_method(const Pliste& P) {
  const auto& rows = method_table();
  for (const MethodRow& row : rows)
    if (row.chosen(P)) return row;
  return rows.back();
}

// The method's own step function is called with P. Only its announcement changes when a later row
// that P also chooses has a different step. For example, -d together with --fielddiffima announces
// that the field step is left out.
std::optional<ReferenceStep> reference_step(const MethodRow& method, const Pliste& P) {
  if (method.reference_step == nullptr) return std::nullopt;
  ReferenceStep step = method.reference_step(P);
  if (const auto left_out = step_left_out__(method, P))
    step.announcement = std::string(" note: the ") + left_out->name + " reference step is left out, the " +
                        step.name + "' step runs";
  return step;
}

// A method without a reference step never reads the star table. Otherwise the step's own flag
// decides.
bool reads_star_table(const MethodRow& method, const Pliste& P) {
  const auto step = reference_step(method, P);
  return step && step->reads_star_table;
}

// Each row's step function is called with P and matched by name. Rows 2 and 3 share
// field_reference_step, so either match gives the same purpose. An unknown name comes back quoted,
// so "x" becomes "'x'".
std::string reference_step_purpose(const std::string& step_name, const Pliste& P) {
  for (const MethodRow& row : method_table())
    if (row.reference_step != nullptr && step_name == row.reference_step(P).name)
      return row.reference_step(P).purpose;
  return "'" + step_name + "'";
}

// Only rows with reads_products set give a step here, which are fit_dia and fit_fielddia.
// fit_fielddiaY has a step but gets none.
std::optional<ReferenceStep> products_read(const MethodRow& method, const Pliste& P) {
  if (!method.reads_products) return std::nullopt;
  return reference_step(method, P);
}

// With --ref, the step is given even when the fits read none of its products. For example,
// fit_fielddiaY under --ref gives the field step, while without --ref it gives nothing.
std::optional<ReferenceStep> run_products(const MethodRow& method, const Pliste& P) {
  return P.ref ? reference_step(method, P) : products_read(method, P);
}

// With these rows this case is only fit_fielddiaY under --ref. That row reads no orders itself,
// but the field step it runs fits a background with --ordsky, so that order gets checked too.
OrderUse orders_read(const MethodRow& method, const Pliste& P) {
  if (method.orders == OrderUse::none && P.ref && method.reference_step == field_reference_step)
    return OrderUse::fieldBackground;
  return method.orders;
}
