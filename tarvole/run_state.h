// What a run of the sky program keeps beside its options: the reference products its fits read and
// the outcome of the current image's fit.
#ifndef TARVOLE_RUN_STATE_H
#define TARVOLE_RUN_STATE_H

#include <memory>
#include <string>

#include "dia/products.h"

// Handed to each fitting method with its arguments; main resets the fit's outcome before each
// image.
struct RunState {
  // The reference products of difference imaging, opened and checked by main before the first
  // output or after the run's own reference step; the fits read their pixels through these open
  // files only. Null when the method reads no products.
  std::shared_ptr<dia::ProductSet> reference_products;
  // Set by a fitting method, with its cause, when its fit failed (a singular system, too few
  // usable points, a spline that could not be built). A failed image is reported on the error
  // stream, gets no output, and makes the run end with status 1 after the other images.
  bool fit_failed = false;
  std::string fail_cause;
  // Set by a method whose sky error is undefined by its nature (the scatter of the sky values of a
  // single star), not by a failed fit.
  bool sky_error_undefined = false;

  // The outcome of a fit not yet made, for the next image.
  void startFit() {
    fit_failed = false;
    fail_cause.clear();
    sky_error_undefined = false;
  }
};

// Marks the current image's fit as failed; the first cause given is the one reported.
inline void fail_fit(RunState& state, const std::string& cause) {
  if (!state.fit_failed) state.fail_cause = cause;
  state.fit_failed = true;
}

#endif
