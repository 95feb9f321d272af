#include "dia/engine_figures.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void refuse__(const std::string& what) {
  throw std::invalid_argument("engine figures: " + what);
}

// The terms of a polynomial of the order, as a double: exact far beyond any count an int holds.
double terms__(int order) {
  return order < 0 ? 0.0 : (static_cast<double>(order) + 1.0) * (static_cast<double>(order) + 2.0) / 2.0;
}

}  // namespace

namespace dia {

EngineFigures engineFigures(const orv::MArray<int, 1>& d, const int* half, int kern_order, int bg_order,
                            int flux_basis) {
  if (d.isEmpty() || d.first(1) != 1) refuse__("the degrees must be indexed from 1, at least one");
  if (half[0] < 0 || half[1] < 0)
    refuse__("the half sizes " + std::to_string(half[0]) + ", " + std::to_string(half[1]) +
             " must not be negative");
  if (kern_order < 0) refuse__("kern_order " + std::to_string(kern_order) + " must not be negative");
  // Every basis function with every spatial term: at least the parameters the layout counts.
  double parameters = terms__(bg_order);
  for (int n = 1; n <= d.last(1); ++n) {
    if (d(n) < 0)
      refuse__("degree " + std::to_string(d(n)) + " of Gaussian " + std::to_string(n) + " is negative");
    parameters += terms__(d(n)) * terms__(kern_order);
  }
  if (parameters > INT_MAX) refuse__("the settings give more parameters than an int counts");
  const ParameterLayout layout(d, kern_order, bg_order, flux_basis);
  if (flux_basis >= 1) {
    bool named = false;
    for (const dia_detail::BasisFunction& f : layout.functions()) named = named || f.flux;
    if (!named) refuse__("flux_basis " + std::to_string(flux_basis) + " names no basis function");
  }
  return EngineFigures{half[0], half[1], layout.backgroundCount(), layout.parameterCount()};
}

}  // namespace dia
