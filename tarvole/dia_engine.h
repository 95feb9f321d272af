// The kernel set-up shared by the difference-imaging methods, and their reference steps.
#ifndef TARVOLE_DIA_ENGINE_H
#define TARVOLE_DIA_ENGINE_H

#include <memory>
#include <string>
#include <vector>

#include "dia/dia.h"
#include "dia/product_set.h"
#include "tarvole/method_contract.h"
#include "util/region.h"

// An engine with the kernel of both methods: degrees (6, 4, 2, 0), sigmas (1, 3, 9, 0.1),
// half-sizes 17, spatial order 0, flux basis 1, products under P.refdir; the given background
// order and reference scale; verbosity 0.
std::unique_ptr<diffima> make_dia_engine(int bg_order, double scale, const Pliste& P);

// The background order of difference imaging in the field, of its reference step and of its
// kernel fits alike: --ordsky, a negative one as -1 (no background term), which is what the step
// does with every negative order, so that the products of all of them record the same order. Difference
// imaging of stars fits one constant background term (order 0) and leaves --ordsky to its sky surface.
int field_background_order(const Pliste& P);
inline constexpr int stars_background_order = 0;

// The largest relative change that one more improvement step of a kernel fit's solve may make
// to the result read from it (diffima::cell_solve_change) for the fit to count as held. The change
// measures the solve's own error: on noisy 512 x 512 and 1024 x 1024 fields it stayed below 6e-4
// where the absorption agreed with an independent least-squares solve to 0.02 %, and reached
// 2.5e-3 and more where it was off by 0.4 % and more.
inline constexpr double highest_solve_change = 1.0e-3;

// The engine's stamp list: the one area x1..x2, y1..y2; its fit and basis areas cleared, so that
// the next calc_kern places them as on a new engine (an engine whose stamp moves from box to box
// fits each box as a new engine would).
void set_dia_stamp(diffima& engine, int x1, int x2, int y1, int y2);

// The reference products that the fits of a run read, opened and checked before its first
// output, and the checksums of the reference and its error image they were checked against.
struct CheckedDiaProducts {
  // The open files; null when the run reads no products of an earlier reference step.
  std::shared_ptr<dia_products::ProductSet> files;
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

// The reference step whose products a difference-imaging method reads, as a run under P runs it.
struct ReferenceStep {
  const char* name;     // its name in the products' cards
  const char* method;   // the method it serves, in messages
  const char* purpose;  // the method with its option, in messages
  int bg_order;
  // What the step is given besides the reference and its error image: the stars' step takes the
  // whole reference, no cut and no mask file; the field's step the region of -r, a saturation
  // cut of one pixel and the mask file of --varmask.
  util::Region area{2};
  int cut_radius = 0;
  std::string varmask;
  std::string area_text;     // the area in a message: "whole reference" or "-r x1:x2,y1:y2"
  std::string announcement;  // printed with a line end before the step; empty for none
  bool reads_star_table;     // the method ends before its first fit without a star table
};

// The reference steps of difference imaging of stars and in the field under P.
ReferenceStep stars_reference_step(const Pliste& P);
ReferenceStep field_reference_step(const Pliste& P);

// The reference step, run once before the images when P.ref is set. Then the products that the
// fits read are opened and state.reference_products is set to them: the step's own products, whatever
// another step replaces meanwhile. Returns false, after a message, when the engine refuses the
// reference or a product is no longer the step's own (another step replaced it before it was
// opened).
bool run_dia_reference_step(const ReferenceStep& step, const std::string& reference_name, const Image& R,
                            const Image& eR, const Pliste& P, RunState& state);

// The files the reference step writes under P.refdir: the modified reference and its variance,
// the masks, the background term images and the basis-convolved references with their variances.
std::vector<std::string> dia_reference_products(const ReferenceStep& step, const Pliste& P);

// The reference products that the fits after the step read under P.refdir, and the only ones a
// run checks: the calculation mask, the reference variance, the background terms and the basis
// images. The other products of the step (the modified reference, the convolution masks and the
// basis images' variances) no run reads.
std::vector<std::string> dia_fit_products(const ReferenceStep& step, const Pliste& P);
// The same products as a set that opens each when the fits first read it, unchecked.
std::shared_ptr<dia_products::ProductSet> dia_fit_product_set(const ReferenceStep& step, const Pliste& P);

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
