// The highest polynomial orders that the fits of the difference-imaging methods can hold. An order
// n asks for (n + 1)(n + 2)/2 terms x^i·y^j (i + j <= n); a fit holds it only when it has at least
// as many points as unknowns and every term is a finite single-precision number wherever it is
// evaluated.
#ifndef TARVOLE_ORDER_LIMIT_H
#define TARVOLE_ORDER_LIMIT_H

#include <string>

#include "tarvole/pliste.h"
#include "tarvole/term_condition.h"

// The highest order any fit can hold: a term of a higher order passes the largest
// single-precision number as soon as x or y reaches 2, which every fit area and every star
// surface of an image of more than three pixels a side reaches.
inline constexpr int highest_fit_order = 127;

// A message naming the first order that the chosen method reads (--ordabs, then --ordsky) and
// that is above highest_fit_order, with its value and that limit, or the empty text. Needs no
// file: it comes before the sizes of every other check.
std::string order_above_any_fit(const Pliste& P);

// A message naming the first order that the chosen method reads and that its fit cannot hold with
// the reference `reference` of nx × ny pixels, with its value, the highest order that every check
// below admits and the check that sets that order, or the empty text:
// - difference imaging in the field (--ordsky, the background of the kernel fit): the background
//   terms and the kernel parameters must not outnumber the pixels that the kernel fit uses (those
//   of the fit area, the region clipped to the reference and kept the kernel's half size inside
//   it, that lie the half size inside the fit area's own edges, where the basis images are made),
//   and every term must stay a single-precision number at the far corner of those pixels, since
//   the terms are stored as single-precision images; not checked when the fit area is smaller
//   than the kernel's footprint, which no order can fit;
// - difference imaging of stars (--ordabs, --ordsky, the surfaces through the stars): the terms
//   must not outnumber the stars of the star table (read here), and every term (x - cx)^i·(y - cy)^j
//   must stay a single-precision number over the reference, as the surfaces are summed in single
//   precision; the stars are not counted without a table or when it holds none.
std::string order_beyond_fit(const Pliste& P, const std::string& reference, int nx, int ny);

#endif
