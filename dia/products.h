// What a program needs of the reference products of difference imaging: their names, the set of
// them that a kernel fit reads held open, and their origin (the cards that tie each product to the
// reference, the settings and the run of the step that made it) with the comparison by which a
// reader decides whether a product serves it. The names are dia's public ones; the files behind
// them are the engine's own.
//
// Typical use, before a run reads products of an earlier reference step (engine: a diffima with
// the run's settings; ref, eref: the reference and its error image):
//
//   const dia::ProductOrigin wanted = engine.product_origin(ref, eref, area, mask);  // set empty
//   for (const std::string& name : dia::fitProducts(refpath, engine.layout(), true)) {
//     dia::ProductFile file(name);                     // throws dia::ProductReadError
//     const auto recorded = dia::readOriginCards(file.header());
//     if (!recorded) ... dia::missingOriginCard(file.header()) names the first card missing
//     if (const auto field = dia::firstOriginDifference(*recorded, wanted)) ... not this run's
//   }
#ifndef DIA_PRODUCTS_H
#define DIA_PRODUCTS_H

#include <optional>

#include "dia/engine_figures.h"
#include "dia/products/bands.h"
#include "dia/products/names.h"
#include "dia/products/origin.h"
#include "dia/products/set.h"

namespace dia {

// The product files and their lists (dia/products/names.h): every file of a reference step, and
// the files a kernel fit reads, for a parameter layout.
using dia_detail::fitProducts;
using dia_detail::referenceProducts;

// A product held open, and the failure of the system to open or read one (dia/products/bands.h);
// the products a kernel fit reads, held open, and a box a sweep of fits reads (dia/products/set.h).
using ProductFile = dia_detail::ProductFile;
using ProductReadError = dia_detail::ProductReadError;
using ProductSet = dia_detail::ProductSet;
using SweepBox = dia_detail::SweepBox;

// The origin a product records, its cards read, and the checksum of an image as the cards hold
// it (dia/products/origin.h).
using ProductOrigin = dia_detail::ProductOrigin;
using dia_detail::missingOriginCard;
using dia_detail::noneRecorded;
using dia_detail::pixelChecksum;
using dia_detail::readOriginCards;

// A field of an origin, in the order firstOriginDifference compares them.
enum class OriginField {
  reference,        // referenceWidth, referenceHeight and referenceChecksum: the reference itself
  step,             // the step that made it
  backgroundOrder,  // the background order
  kernel,           // the kernel settings
  fitArea,          // the fit area
  mask,             // maskChecksum: the mask file
  errorImage,       // errorChecksum: the reference's error image
  set,              // the run of the step
};

// The first field, in the order of OriginField, in which the origin a product records differs
// from the origin a reader wants; none when it wants that product. The set is compared only when
// `wanted` names one: an empty set wants a product of any one run of the step (whether several
// products share one run is the reader's to ask). Both origins' values are the caller's to read.
std::optional<OriginField> firstOriginDifference(const ProductOrigin& recorded, const ProductOrigin& wanted);

}  // namespace dia

#endif
