// The product files of the reference step: each written with the cards of its origin, and read
// back by the step only when it is its own.
#ifndef DIA_PRODUCTS_OWN_PRODUCTS_H
#define DIA_PRODUCTS_OWN_PRODUCTS_H

#include <string>

#include "dia/products/origin.h"
#include "orv/marray.h"

namespace dia_detail {

// Writes a product of the run of the reference step with this origin, with the cards of it.
template <class T>
void writeProduct(const std::string& file, const ProductOrigin& origin, const orv::MArray<T, 2>& a);

// Reads back a product that the run of the step with this origin wrote, whole or over the box
// [x0 … x1] × [y0 … y1] (indexed in image coordinates); false, after a message, when the file is
// another run's: the products made from it would not be this run's.
template <class T>
bool readOwnProduct(const std::string& file, const ProductOrigin& origin, orv::MArray<T, 2>& a);
template <class T>
bool readOwnProduct(const std::string& file, const ProductOrigin& origin, int x0, int x1, int y0, int y1,
                    orv::MArray<T, 2>& a);

}  // namespace dia_detail

#endif
