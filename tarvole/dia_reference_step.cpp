// The reference steps of the difference-imaging methods.
#include "tarvole/dia_reference_step.h"

#include <malloc.h>

#include <iostream>

#include "dia/products.h"
#include "tarvole/dia_engine.h"

ReferenceStep stars_reference_step(const Pliste&) {
  return ReferenceStep{.name = "stars",
                       .method = "difference imaging of stars",
                       .purpose = "difference imaging of stars (-d)",
                       .bg_order = stars_background_order,
                       .area = util::Region(2),
                       .cut_radius = 0,
                       .varmask = "",
                       .area_text = "whole reference",
                       .announcement = "",
                       .reads_star_table = true};
}

ReferenceStep field_reference_step(const Pliste& P) {
  ReferenceStep step{
      .name = "field",
      .method = "difference imaging in the field",
      .purpose = "difference imaging in the field (--fielddiffima)",
      .bg_order = field_background_order(P),
      .area = util::Region(2),
      .cut_radius = 1,
      .varmask = P.varmask,
      .area_text = "-r " + std::to_string(P.region.getStart(1)) + ":" + std::to_string(P.region.getEnd(1)) +
                   "," + std::to_string(P.region.getStart(2)) + ":" + std::to_string(P.region.getEnd(2)),
      .announcement = " tarvole with difference imaging in field",
      .reads_star_table = false};
  step.area.setRange(1, P.region.getStart(1), P.region.getEnd(1));
  step.area.setRange(2, P.region.getStart(2), P.region.getEnd(2));
  return step;
}

std::unique_ptr<diffima> reference_step_engine(const ReferenceStep& step, const Pliste& P) {
  auto engine = make_dia_engine(step.bg_order, 0.0, P);
  engine->product_step = step.name;
  return engine;
}

std::optional<dia::ProductOrigin> make_dia_reference_products(const ReferenceStep& step, const Image& R,
                                                              const Image& eR, const Pliste& P) {
  if (!step.announcement.empty()) std::cout << step.announcement << std::endl;
  auto engine = reference_step_engine(step, P);
  engine->verbose = P.verbose;
  util::Region area = step.area;
  const int status = engine->calc_reference(R, eR, area, step.cut_radius, step.varmask);
  // The step's bands and correlations were freed, mostly into the heap, where the fit that
  // follows would find them only by luck: they go back to the system, so the fit's peak is its own.
  // This is the one trim of a run that otherwise keeps freed images in the heap for reuse (main).
  malloc_trim(0);
  if (status != 0) {
    std::cerr << "the reference step for " << step.method << " failed" << std::endl;
    return std::nullopt;
  }
  return engine->made_product_origin();
}

std::vector<std::string> dia_reference_products(const ReferenceStep& step, const Pliste& P) {
  return dia::referenceProducts(P.refdir, dia_engine_layout(step.bg_order));
}

std::vector<std::string> dia_fit_products(const ReferenceStep& step, const Pliste& P) {
  // The engines tarvole makes always weigh by the reference's variance.
  return dia::fitProducts(P.refdir, dia_engine_layout(step.bg_order), true);
}

std::shared_ptr<dia::ProductSet> dia_fit_product_set(const ReferenceStep& step, const Pliste& P) {
  return std::make_shared<dia::ProductSet>(P.refdir, dia_engine_layout(step.bg_order));
}
