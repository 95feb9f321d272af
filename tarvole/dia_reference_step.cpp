// The reference steps of the difference-imaging methods.
#include "tarvole/dia_reference_step.h"

#include <malloc.h>

#include <iostream>

#include "dia/products/names.h"
#include "tarvole/dia_engine.h"

ReferenceStep stars_reference_step(const Pliste& P) {
  return ReferenceStep{"stars",
                       "difference imaging of stars",
                       "difference imaging of stars (-d)",
                       stars_background_order,
                       util::Region(2),
                       0,
                       "",
                       "whole reference",
                       P.fielddiffima || P.fielddiffimaY
                           ? " note: the field reference step is left out, the stars' step runs"
                           : "",
                       true};
}

ReferenceStep field_reference_step(const Pliste& P) {
  ReferenceStep step{"field",
                     "difference imaging in the field",
                     "difference imaging in the field (--fielddiffima)",
                     field_background_order(P),
                     util::Region(2),
                     1,
                     P.varmask,
                     "-r " + std::to_string(P.region.getStart(1)) + ":" + std::to_string(P.region.getEnd(1)) +
                         "," + std::to_string(P.region.getStart(2)) + ":" +
                         std::to_string(P.region.getEnd(2)),
                     " tarvole with difference imaging in field",
                     false};
  step.area.setRange(1, P.region.getStart(1), P.region.getEnd(1));
  step.area.setRange(2, P.region.getStart(2), P.region.getEnd(2));
  return step;
}

std::string reference_step_purpose(const std::string& step_name, const Pliste& P) {
  for (const auto step : {stars_reference_step, field_reference_step})
    if (step_name == step(P).name) return step(P).purpose;
  return "'" + step_name + "'";
}

std::unique_ptr<diffima> reference_step_engine(const ReferenceStep& step, const Pliste& P) {
  auto engine = make_dia_engine(step.bg_order, 0.0, P);
  engine->product_step = step.name;
  return engine;
}

std::optional<dia_detail::ProductOrigin> make_dia_reference_products(const ReferenceStep& step,
                                                                     const Image& R, const Image& eR,
                                                                     const Pliste& P) {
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
  return dia_detail::referenceProducts(P.refdir, dia_engine_layout(step.bg_order));
}

std::vector<std::string> dia_fit_products(const ReferenceStep& step, const Pliste& P) {
  // The engines tarvole makes always weigh by the reference's variance.
  return dia_detail::fitProducts(P.refdir, dia_engine_layout(step.bg_order), true);
}

std::shared_ptr<dia_detail::ProductSet> dia_fit_product_set(const ReferenceStep& step, const Pliste& P) {
  return std::make_shared<dia_detail::ProductSet>(P.refdir, dia_engine_layout(step.bg_order));
}
