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
// surface of a reference of more than two pixels a side reaches.
inline constexpr int highest_fit_order = 127;

// A message naming the first order that the chosen method reads (--ordabs, then --ordsky) and
// that is above highest_fit_order, with its value and that limit, or the empty text. Needs no
// file: the bound of a run that has no reference to examine its orders against. With a reference,
// order_beyond_fit examines every value instead, and names the highest order of that reference.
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
//   precision; the stars are not counted without a table or when it holds none. A reference of at
//   most two pixels a side, whose terms stay single-precision numbers at every order, is held to
//   highest_fit_order.
// Every value is examined, however large: each rule looks at no order above the lowest limit that
// the rules before it set, and the first ones (single precision, and highest_fit_order for the
// stars) admit at most highest_fit_order, so the examination costs no more than that order's,
// whatever was typed.
std::string order_beyond_fit(const Pliste& P, const std::string& reference, int nx, int ny);

#endif
