// The kernel set-up shared by the difference-imaging methods: their engines and the parameters of
// their products.
#ifndef TARVOLE_DIA_ENGINE_H
#define TARVOLE_DIA_ENGINE_H

#include <memory>

#include "dia/dia.h"
#include "dia/engine_figures.h"
#include "dia/fit_area.h"
#include "tarvole/pliste.h"
#include "util/region.h"

// An engine with the kernel of both methods: degrees (6, 4, 2, 0), sigmas (1, 3, 9, 0.1),
// half-sizes 17, spatial order 0, flux basis 1, products under P.refdir; the given background
// order and reference scale; verbosity 0.
std::unique_ptr<diffima> make_dia_engine(int bg_order, double scale, const Pliste& P);

// The parameters of an engine of make_dia_engine with the given background order, for the names
// of its products, and its figures (half sizes, parameter counts): no engine needs to be built to
// learn them.
dia::ParameterLayout dia_engine_layout(int bg_order);
dia::EngineFigures dia_engine_figures(int bg_order);

// The region that difference imaging in the field fits: -r clipped to the image [x0 … x1] ×
// [y0 … y1], each bound on its own. The kernel fit places its fit area in it by dia::fitArea, as
// the order check does before the run (dia_engine_fit_area).
util::Region field_dia_region(const Pliste& P, int x0, int x1, int y0, int y1);

// The fit area that a kernel fit of an engine of make_dia_engine (its fit and basis areas
// cleared) places over `region` on the image [x0 … x1] × [y0 … y1].
dia::FitArea dia_engine_fit_area(const util::Region& region, int x0, int x1, int y0, int y1);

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

#endif
