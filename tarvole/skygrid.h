// The knot grid of a binned spline surface as the files "skygrid.fits" and "skygrid.tab", fixed
// names in the working directory that every call replaces.
#ifndef TARVOLE_SKYGRID_H
#define TARVOLE_SKYGRID_H

#include "orv/marray.h"

// Writes the knot values z as the double image "skygrid.fits" and as the text "skygrid.tab": one
// line per knot row (the second index; a one-dimensional grid has one knot per line), each value
// right-aligned in 15 columns in the default notation with 6 significant digits and followed by a
// blank. Each file replaces the earlier one whole or not at all (the text through
// util::writeReplacingTextFile, which throws when it cannot be written).
void write_skygrid(const orv::MArray<double, 2>& z);
void write_skygrid(const orv::MArray<double, 1>& z);

#endif
