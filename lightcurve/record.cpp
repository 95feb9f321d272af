// The light-curve record: constructors, the checked getters and the shared
// precondition checks.

#include <iostream>

#include "lightcurve/lightcurve_detail.h"
#include "lightcurve/pellib.h"

using lightcurve_detail::filled;
using lightcurve_detail::kNoBox;
using lightcurve_detail::kNoData;
using lightcurve_detail::kNoFileInformation;
using lightcurve_detail::rebased;

Lightcurve::Lightcurve() { clear__(); }

// Calls clear__ first, so a refused set of lengths leaves an empty record rather than a
// half-filled one. Only flux and error are compared with the length of JD. The missing nchi column
// is filled with zeros, and the file names with kNoFileInformation.
Lightcurve::Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error) {
  clear__();
  const int n = JD.length(1);
  if (flux.length(1) != n || error.length(1) != n) {
    std::cout << lightcurve_detail::kDifferentLengths << std::endl;
    return;
  }
  init__(JD, flux, error, filled(n, 0.0), filled(n, std::string(kNoFileInformation)));
}

// Same pattern as above, with all five arrays compared with the length of JD before any is shared.
Lightcurve::Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
                       orv::MArray<double, 1> nchi, orv::MArray<std::string, 1> filename) {
  clear__();
  const int n = JD.length(1);
  if (flux.length(1) != n || error.length(1) != n || nchi.length(1) != n || filename.length(1) != n) {
    std::cout << lightcurve_detail::kDifferentLengths << std::endl;
    return;
  }
  init__(JD, flux, error, nchi, filename);
}

Lightcurve::Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
                       orv::MArray<std::string, 1> filename) {
  clear__();
  const int n = JD.length(1);
  if (flux.length(1) != n || error.length(1) != n || filename.length(1) != n) {
    std::cout << lightcurve_detail::kDifferentLengths << std::endl;
    return;
  }
  init__(JD, flux, error, filled(n, 0.0), filename);
}

Lightcurve::Lightcurve(orv::MArray<double, 1> JD, orv::MArray<double, 1> flux, orv::MArray<double, 1> error,
                       orv::MArray<double, 1> nchi) {
  clear__();
  const int n = JD.length(1);
  if (flux.length(1) != n || error.length(1) != n || nchi.length(1) != n) {
    std::cout << lightcurve_detail::kDifferentLengths << std::endl;
    return;
  }
  init__(JD, flux, error, nchi, filled(n, std::string(kNoFileInformation)));
}

Lightcurve::~Lightcurve() = default;

// Touches only the flags and scalars; the array handles keep whatever they referred to. The two
// counts start at -1, which getNumber_transit_box and getNumber_box read as "unknown".
void Lightcurve::clear__() {
  has_data = weighted = folded = boxfitted = false;
  removed_ok = nonoise_ok = magnitudes = analytical = false;
  length = 0;
  phased_length = 0;
  number_transit_points = -1;
  number_transits = -1;
  rednoise = noise = renorm_offset = 0.0;
  period = tau = t0 = drop = SNR = 0.0;
  inclination = M_star = R_star = R_planet = gamma1 = gamma2 = 0.0;
}

// length comes from JD alone, because the callers have already checked that the other lengths
// match. weights and boxval get fresh zero-filled storage of that length. has_data is set last,
// after every handle is in place.
void Lightcurve::init__(orv::MArray<double, 1> JD_, orv::MArray<double, 1> flux_,
                        orv::MArray<double, 1> error_, orv::MArray<double, 1> nchi_,
                        orv::MArray<std::string, 1> filename_) {
  length = JD_.length(1);
  // The record's handles count the points from 1 whatever the base of the given arrays; they
  // share the arrays' storage, and the caller's handles keep their own indices.
  JD.makeReference(rebased(JD_));
  flux.makeReference(rebased(flux_));
  error.makeReference(rebased(error_));
  nchi.makeReference(rebased(nchi_));
  filename.makeReference(rebased(filename_));
  weights.makeReference(filled(length, 0.0));
  boxval.makeReference(filled(length, 0.0));
  has_data = true;
}

// Both conditions are needed: has_data can be true for a record whose length is 0.
bool Lightcurve::requirePoints__() const {
  if (has_data && length > 0) return true;
  std::cout << kNoData << std::endl;
  return false;
}

namespace {

// An empty curve counts as held. Otherwise the array must cover 1 .. length. For example, removed
// indexed 1..100 after a reader has grown the curve to 120 points gives false.
bool holdsPoints(const orv::MArray<double, 1>& a, int length) {
  return length <= 0 || (!a.isEmpty() && a.first(1) <= 1 && a.last(1) >= length);
}

}  // namespace

bool Lightcurve::removedHeld__() const { return removed_ok && holdsPoints(removed, length); }

bool Lightcurve::nonoiseHeld__() const { return nonoise_ok && holdsPoints(nonoise, length); }

// withWeight selects usablePoint, which tests date, flux and error; without it, foldable tests
// date and flux only. The result is in ascending order and empty when there is no data.
std::vector<int> Lightcurve::usablePoints__(bool withWeight) const {
  std::vector<int> points;
  if (!has_data || length < 1) return points;
  points.reserve(length);
  // By index: the arrays may be views whose elements are not adjacent.
  for (int i = 1; i <= length; ++i)
    if (withWeight ? lightcurve_detail::usablePoint(JD(i), flux(i), error(i))
                   : lightcurve_detail::foldable(JD(i), flux(i)))
      points.push_back(i);
  return points;
}

// Replaces the eight search tables with empty arrays and clears boxfitted. points_per_transit and
// the two counts are left as they were.
void Lightcurve::forgetSearch__() {
  boxfitted = false;
  for (orv::MArray<double, 1>* table :
       {&SR, &frequency, &SDE, &period_box, &H_box, &L_box, &tau_box, &t0_box})
    table->makeReference(orv::MArray<double, 1>());
}

// The message is the same as for a curve with no points, so callers cannot tell "no points" from
// "no usable points".
bool Lightcurve::requireUsablePoints__(std::vector<int>& points, bool withWeight) const {
  points = usablePoints__(withWeight);
  if (!points.empty()) return true;
  std::cout << kNoData << std::endl;
  return false;
}

// boxfitted is tested before the range, so before any search even an out-of-range i prints the
// no-box message.
bool Lightcurve::requirePeak__(int i) const {
  if (!boxfitted) {
    std::cout << kNoBox << std::endl;
    return false;
  }
  if (i < 1 || i > 10) {
    std::cout << "error: number(" << i << ") out of range (1,10)!" << std::endl;
    return false;
  }
  return true;
}

double Lightcurve::getSDE(int i) const {
  if (!requirePeak__(i)) return -1.0;
  return SDE(i);
}

double Lightcurve::getPeriod_box(int i) const {
  if (!requirePeak__(i)) return -1.0;
  return period_box(i);
}

// Bounds come from the array's own first and last index; it does not depend on boxfitted.
int Lightcurve::getPoints_per_transit(int i) const {
  if (points_per_transit.isEmpty() || i < points_per_transit.first(1) || i > points_per_transit.last(1)) {
    std::cout << "number of points in-transit not available!" << std::endl;
    return -1;
  }
  return points_per_transit(i);
}

// For example, H_box(i) = 1.0 and L_box(i) = 0.99 give a relative depth of 0.01.
double Lightcurve::getDrop_box(int i) const {
  if (!requirePeak__(i)) return -1.0;
  return (H_box(i) - L_box(i)) / H_box(i);
}

double Lightcurve::getT0_box(int i) const {
  if (!requirePeak__(i)) return -1.0;
  return t0_box(i);
}

double Lightcurve::getTau_box(int i) const {
  if (!requirePeak__(i)) return -1.0;
  return tau_box(i);
}

int Lightcurve::getNumber_transit_box() const {
  if (number_transit_points == -1) {
    std::cout << "number of points in-transit not available!" << std::endl;
    return -1;
  }
  return number_transit_points;
}

// Unknown gives 0 here, unlike the -1 of getNumber_transit_box.
int Lightcurve::getNumber_box() const {
  if (number_transits == -1) {
    std::cout << "number of transits not available!" << std::endl;
    return 0;
  }
  return number_transits;
}

// Same value and message as getNumber_box.
int Lightcurve::getNumber_transits() const { return getNumber_box(); }
