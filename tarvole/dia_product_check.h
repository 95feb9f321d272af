// The check of the reference products that the fits of a difference-imaging run read: opened
// before the run's first output, and read only through the files opened.
#ifndef TARVOLE_DIA_PRODUCT_CHECK_H
#define TARVOLE_DIA_PRODUCT_CHECK_H

#include <memory>
#include <string>

#include "dia/products.h"
#include "tarvole/dia_reference_step.h"
#include "tarvole/method_contract.h"

// The reference products that the fits of a run read, opened and checked before its first
// output, and the checksums of the reference and its error image they were checked against.
struct CheckedDiaProducts {
  // The open files; null when the run reads no products of an earlier reference step.
  std::shared_ptr<dia::ProductSet> files;
  std::string reference_checksum;
  std::string error_checksum;
  // The reference and error image that the checksums were taken of: a run that reads the same
  // bits again needs neither the error image nor the checksums anew.
  Image reference, reference_error;
  bool error_derived = false;  // reference_error is the square root of the reference (no -e)
};

// The run's error image of R without -e: the checked one when that was derived from the
// reference and R holds the checked reference's bits, else the square root of R
// (error_from_values).
Image derived_reference_error(const CheckedDiaProducts& checked, const Image& R);

// The reference step, run once before the images when P.ref is set. Then the products that the
// fits read are opened and state.reference_products is set to them: the step's own products, whatever
// another step replaces meanwhile. Returns false, after a message, when the engine refuses the
// reference or a product is no longer the step's own (another step replaced it before it was
// opened).
bool run_dia_reference_step(const ReferenceStep& step, const std::string& reference_name, const Image& R,
                            const Image& eR, const Pliste& P, RunState& state);

// Why the reference products under P.refdir cannot serve a run under P with the method of the
// step, as a message that names the first product at fault, says what does not match (a setting:
// its value in the product and in this run) and says to run the reference step again; empty when
// every product that the fits of the method read is there and belongs to one run of that
// method's step, made from the reference reference_name (read here) and its error image, and
// made with every setting of the step that changes a product's bytes as this run would run the
// step: the background order (--ordsky), the kernel, the fit area (-r), the mask file
// (--varmask). Those products are then held open in `checked`, and the fits read them only.
// A product that the system fails to open or read is named with the system's reason, and a
// limit of open files too low to hold the products open beside the run's other files is
// told with the limit the run needs, for a run that makes its own products (P.ref) too.
// Empty, with nothing opened, as well when the run makes its own products, for difference imaging of stars
// without a star table, which ends before its first fit, and for an error image (-e) of another extent than
// the reference, which the run refuses itself.
std::string dia_product_problem(const ReferenceStep& step, const Pliste& P, const std::string& reference_name,
                                CheckedDiaProducts& checked);

// Why the reference and error image that the run has read are not those that its products were
// checked against (a file replaced between the check and the run), as a message naming the file;
// empty when they are, or when no products were checked.
std::string dia_reference_changed(const CheckedDiaProducts& checked, const std::string& reference_name,
                                  const Image& R, const Image& eR, const Pliste& P);

#endif
