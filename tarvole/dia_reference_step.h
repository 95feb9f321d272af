// The reference steps of the difference-imaging methods: what each is given, the products it
// makes and those the fits after it read, and the step run.
#ifndef TARVOLE_DIA_REFERENCE_STEP_H
#define TARVOLE_DIA_REFERENCE_STEP_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dia/dia.h"
#include "dia/products.h"
#include "tarvole/method_contract.h"
#include "util/region.h"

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

// The reference steps of difference imaging of stars and in the field under P. The note that a
// step runs in place of another is the method table's (reference_step in method_choice.h).
ReferenceStep stars_reference_step(const Pliste& P);
ReferenceStep field_reference_step(const Pliste& P);

// The engine of the step, as it runs the step: its products carry the step's name.
std::unique_ptr<diffima> reference_step_engine(const ReferenceStep& step, const Pliste& P);

// The reference step, run on R and eR (verbosity P.verbose) after its announcement: the origin
// that its products record, or none, after a message, when the engine refused the reference.
std::optional<dia::ProductOrigin> make_dia_reference_products(const ReferenceStep& step, const Image& R,
                                                              const Image& eR, const Pliste& P);

// The files the reference step writes under P.refdir: the modified reference and its variance,
// the masks, the background term images and the basis-convolved references with their variances.
std::vector<std::string> dia_reference_products(const ReferenceStep& step, const Pliste& P);

// The reference products that the fits after the step read under P.refdir, and the only ones a
// run checks: the calculation mask, the reference variance, the background terms and the basis
// images. The other products of the step (the modified reference, the convolution masks and the
// basis images' variances) no run reads.
std::vector<std::string> dia_fit_products(const ReferenceStep& step, const Pliste& P);
// The same products as a set that opens each when the fits first read it, unchecked.
std::shared_ptr<dia::ProductSet> dia_fit_product_set(const ReferenceStep& step, const Pliste& P);

#endif
