// The product files of the reference step: each written with the cards of its origin, and read
// back by the step only when it is its own.
#include "dia/products/own_products.h"

#include <iostream>

namespace dia_detail {

template <class T>
void writeProduct(const std::string& file, const ProductOrigin& origin, const orv::MArray<T, 2>& a) {
  orv::FitsOut out(file);
  addOriginCards(out, origin);
  out.setBitpixOut(orv::fitsDefaultBitpix<T>());
  out << a;
}

namespace {

// Another run of the step, made at the same time under the same path, has replaced the file.
void replacedMessage(const std::string& file) {
  std::cerr << "reference product " << file
            << " was replaced by another run of the reference step while this one ran in diffima"
            << std::endl;
}

}  // namespace

template <class T>
bool readOwnProduct(const std::string& file, const ProductOrigin& origin, orv::MArray<T, 2>& a) {
  if (readProductOfSet(file, origin.set, a)) return true;
  replacedMessage(file);
  return false;
}

template <class T>
bool readOwnProduct(const std::string& file, const ProductOrigin& origin, int x0, int x1, int y0, int y1,
                    orv::MArray<T, 2>& a) {
  if (readProductOfSet(file, origin.set, x0, x1, y0, y1, a)) return true;
  replacedMessage(file);
  return false;
}

template void writeProduct(const std::string&, const ProductOrigin&, const orv::MArray<float, 2>&);
template void writeProduct(const std::string&, const ProductOrigin&, const orv::MArray<short, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, orv::MArray<float, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, orv::MArray<short, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, int, int, int, int,
                             orv::MArray<float, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, int, int, int, int,
                             orv::MArray<short, 2>&);

}  // namespace dia_detail
