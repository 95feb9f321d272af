// Folding on a period, ordering by date, phase binning and weights.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "lightcurve/lightcurve_detail.h"
#include "lightcurve/pellib.h"

namespace {

struct KeyIndex {
  double key;
  int index;  // point number, from 1
};

// Ascending keys, NaN after every number, equal keys by point number: the
// order of a stable sort, and a strict weak order even with NaN keys.
bool keyBefore(const KeyIndex& a, const KeyIndex& b) {
  const bool aNan = std::isnan(a.key);
  const bool bNan = std::isnan(b.key);
  if (aNan != bNan) return bNan;
  if (!aNan && a.key != b.key) return a.key < b.key;
  return a.index < b.index;
}

// Keyed point numbers put in ascending order of their keys, the order of a stable sort.
void sortByKey(std::vector<KeyIndex>& order) { std::sort(order.begin(), order.end(), keyBefore); }

// A new array of the elements of src in the given order.
template <typename T>
orv::MArray<T, 1> gathered(const orv::MArray<T, 1>& src, const std::vector<KeyIndex>& order) {
  const int n = static_cast<int>(order.size());
  orv::MArray<T, 1> out(n);
  T* o = out.firstElement();
  for (int i = 0; i < n; ++i) o[i] = src(order[i].index);
  return out;
}

// Puts the elements 1..n of a into the given order, in place.
template <typename T>
void reorder(orv::MArray<T, 1>& a, const std::vector<KeyIndex>& order) {
  std::vector<T> tmp(order.size());
  for (size_t i = 0; i < order.size(); ++i) tmp[i] = std::move(a(order[i].index));
  for (size_t i = 0; i < order.size(); ++i) a(static_cast<int>(i) + 1) = std::move(tmp[i]);
}

}  // namespace

// The points ordered by phase; equal phases keep their stored order.
bool Lightcurve::foldPoints__(const std::vector<int>& points, double period_, double t0_, bool quick) {
  const double epoch = (t0_ == 0.0) ? JD(points.front()) + period_ * 0.5 : t0_;
  const int n = static_cast<int>(points.size());
  std::vector<KeyIndex> order(n);
  for (int m = 0; m < n; ++m) {
    order[m] = {lightcurve_detail::foldedPhase(JD(points[m]), epoch, period_), points[m]};
    // A date so far from the epoch in periods that the offset overflows (a denormal period) has
    // no phase; the fold is refused rather than made of phases that are not numbers.
    if (std::isnan(order[m].key)) {
      lightcurve_detail::reportPhasesNotFinite(period_, epoch);
      return false;
    }
  }
  folded = true;
  period = period_;
  t0 = epoch;
  sortByKey(order);
  orv::MArray<double, 1> sortedPhases(n);
  for (int m = 0; m < n; ++m) sortedPhases(m + 1) = order[m].key;
  phase.makeReference(sortedPhases);
  phased_flux.makeReference(gathered(flux, order));
  phased_error.makeReference(gathered(error, order));
  phased_weights.makeReference(gathered(weights, order));
  phased_boxval.makeReference(gathered(boxval, order));
  if (!quick) {
    phased_nchi.makeReference(gathered(nchi, order));
    phased_filename.makeReference(gathered(filename, order));
  }
  phased_length = n;
  return true;
}

bool Lightcurve::requireEphemeris__(double period_, double t0_) const {
  if (lightcurve_detail::usableEphemeris(period_, t0_)) return true;
  std::cout << lightcurve_detail::kBadEphemeris << std::endl;
  return false;
}

void Lightcurve::fold(double period_, double t0_) {
  std::vector<int> points;
  if (requireUsablePoints__(points, false) && requireEphemeris__(period_, t0_))
    foldPoints__(points, period_, t0_, false);
}

void Lightcurve::fold(double period_) { fold(period_, 0.0); }

void Lightcurve::fold() { fold(period, t0); }

void Lightcurve::fold_quick(double period_, double t0_) {
  std::vector<int> points;
  if (requireUsablePoints__(points, false) && requireEphemeris__(period_, t0_))
    foldPoints__(points, period_, t0_, true);
}

void Lightcurve::fold_quick(double period_) { fold_quick(period_, 0.0); }

void Lightcurve::fold_quick() { fold_quick(period, t0); }

void Lightcurve::sort() {
  if (!requirePoints__()) return;
  if (length < 2) return;
  std::vector<KeyIndex> order(length);
  for (int i = 1; i <= length; ++i) order[i - 1] = {JD(i), i};
  sortByKey(order);
  reorder(JD, order);
  reorder(flux, order);
  reorder(error, order);
  reorder(weights, order);
  reorder(nchi, order);
  reorder(boxval, order);
  reorder(filename, order);
}

void Lightcurve::binning_phased(int n) {
  if (!folded) {
    std::cout << "lightcurve is not folded!" << std::endl;
    return;
  }
  if (n < 1) {
    std::cout << "error: number of bins must be at least 1!" << std::endl;
    return;
  }
  // Weighted sums per bin; the walk over the phase-sorted points only moves
  // forward. Entries that take no part add nothing, as if they were not there.
  // Only bins that some entry reaches are kept, in ascending order, so the
  // work does not grow with n (the bins outnumber the entries when n is large).
  const double w = 1.0 / n;
  struct BinSums {
    double P = 0.0, F = 0.0, W = 0.0;
  };
  std::vector<BinSums> reached;
  int b = 1;
  int lastReached = 0;
  for (int k = 1; k <= phased_length; ++k) {
    if (!lightcurve_detail::usablePoint(phase(k), phased_flux(k), phased_error(k))) continue;
    const double ph = phase(k);
    // The walk up the boundaries from the last bin reached, in one step.
    b = std::max(b, lightcurve_detail::phaseBin(ph, n, w));
    if (b != lastReached) {
      reached.emplace_back();
      lastReached = b;
    }
    const double e = phased_error(k);
    const double v = 1.0 / (e * e);
    reached.back().P += v * ph;
    reached.back().F += v * phased_flux(k);
    reached.back().W += v;
  }
  // Bins without weight are dropped; a bin of points at phase 0 keeps its place.
  int filledBins = 0;
  for (const BinSums& sums : reached)
    if (sums.W != 0.0) ++filledBins;
  orv::MArray<double, 1> binPhase(filledBins), binFlux(filledBins), binError(filledBins);
  int m = 0;
  for (const BinSums& sums : reached) {
    if (sums.W == 0.0) continue;
    ++m;
    binPhase(m) = sums.P / sums.W;
    binFlux(m) = sums.F / sums.W;
    binError(m) = 1.0 / std::sqrt(sums.W);
  }
  phase.makeReference(binPhase);
  phased_flux.makeReference(binFlux);
  phased_error.makeReference(binError);
  phased_length = filledBins;
}

namespace {

// Whether errors(1..n) give normalised weights: each weight 1 / error^2 finite and > 0, and
// their sum finite. Prints the refusal of the first that does not, naming the array and entry.
bool weightsUsable(const orv::MArray<double, 1>& errors, int n, const char* call, const char* name) {
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (!lightcurve_detail::usableWeight(errors(i))) {
      std::cout << "error: " << call << " needs errors whose weight 1 / error^2 is finite and > 0, not "
                << name << "(" << i << ") = " << errors(i) << "!" << std::endl;
      return false;
    }
    sum += lightcurve_detail::inverseVariance(errors(i));
  }
  if (std::isfinite(sum)) return true;
  std::cout << "error: " << call << ": the weights 1 / error^2 add up beyond the largest number!"
            << std::endl;
  return false;
}

}  // namespace

void Lightcurve::calc_weights() {
  if (!requirePoints__() || !weightsUsable(error, length, "calc_weights", "error")) return;
  weighAllPoints__();
}

void Lightcurve::weighAllPoints__() {
  if (!requirePoints__()) return;
  weighPoints__(lightcurve_detail::pointNumbers(length));
}

void Lightcurve::weighPoints__(const std::vector<int>& points) {
  weighted = true;
  const std::vector<double> w = lightcurve_detail::normalisedWeights(error, points);
  if (static_cast<int>(points.size()) < length)
    for (int i = 1; i <= length; ++i) weights(i) = 0.0;
  for (std::size_t m = 0; m < points.size(); ++m) weights(points[m]) = w[m];
}

void Lightcurve::calc_phased_weights() {
  if (!requirePoints__()) return;
  if (!folded) {
    std::cout << "lightcurve not folded yet!" << std::endl;
    return;
  }
  if (!weightsUsable(phased_error, phased_length, "calc_phased_weights", "phased_error")) return;
  const std::vector<double> w =
      lightcurve_detail::normalisedWeights(phased_error, lightcurve_detail::pointNumbers(phased_length));
  orv::MArray<double, 1> pw(phased_length);
  for (int k = 1; k <= phased_length; ++k) pw(k) = w[k - 1];
  phased_weights.makeReference(pw);
}
