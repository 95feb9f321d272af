// The figures of a difference-imaging engine that its settings alone fix: the kernel's half sizes
// and the counts of its parameters, known without building an engine (whose constructor forms the
// kernel basis, tens of thousands of exponentials), and the parameter layout they come from.
#ifndef DIA_ENGINE_FIGURES_H
#define DIA_ENGINE_FIGURES_H

#include "dia/parameter_layout.h"
#include "orv/marray.h"

namespace dia {

// The order of the fitted parameters of an engine's settings (background terms, then kernel
// parameters), as diffima::layout() gives it.
using ParameterLayout = dia_detail::ParameterLayout;

// What an engine built with the settings holds in hx, hy, nbg and mat.
struct EngineFigures {
  int hx = 0, hy = 0;  // kernel half sizes: the kernel covers −hx … hx × −hy … hy
  int nbg = 0;         // background parameters, 1 … nbg
  int mat = 0;         // every parameter: the kernel's are nbg + 1 … mat
  bool operator==(const EngineFigures&) const = default;
};

// The figures of diffima(d, sig, half, kern_order, bg_order, flux_basis, …), equal to the members
// of that engine for every setting its constructor takes; the widths sig change none of them.
//
// Takes: d, the polynomial degree of each Gaussian, indexed from 1, at least one, each >= 0;
// half, hx then hy, each >= 0; kern_order >= 0; bg_order any (below 0: no background term);
// flux_basis as the constructor takes it. Throws std::invalid_argument, naming the setting, for
// what the constructor would refuse of these (where it ends the process), and for settings with
// more parameters than an int counts; reads no file and forms no basis either way.
EngineFigures engineFigures(const orv::MArray<int, 1>& d, const int* half, int kern_order, int bg_order,
                            int flux_basis);

}  // namespace dia

#endif
