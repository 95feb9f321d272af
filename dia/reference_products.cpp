// The product files of the reference step: each written with the cards of its origin, and read
// back by the step only when it is its own.
#include "dia/reference_products.h"

#include <iostream>
#include <tuple>

#include "dia/dia.h"
#include "dia/fit_area.h"

// Gathers the cards that tie a product to its run: reference size, pixel checksums, step,
// background order, kernel settings, fit area and mask checksum. The fit area is written as
// "mx0:mx1,my0:my1", so bounds 10, 200, 12 and 190 give "10:200,12:190".
dia_files::ProductOrigin diffima::product_origin(const orv::MArray<float, 2>& ref,
                                                 const orv::MArray<float, 2>& eref, const util::Region& area,
                                                 const orv::MArray<short, 2>& varmask) const {
  dia_files::ProductOrigin origin;
  origin.referenceWidth = ref.length(1);
  origin.referenceHeight = ref.length(2);
  // Without an error image only the reference is checksummed, and the error card records
  // noneRecorded instead.
  if (no_ref_error) {
    origin.referenceChecksum = dia_files::pixelChecksum(ref);
    origin.errorChecksum = dia_files::noneRecorded;
  } else {
    std::tie(origin.referenceChecksum, origin.errorChecksum) = dia_files::pixelChecksums(ref, eref);
  }
  origin.step = product_step;
  origin.backgroundOrder = bg_order;
  origin.kernel = dia_files::kernelSettings(d, sig, hx, hy, kern_order, flux_basis);
  // The area comes from areasFor over the reference's own index bounds, so the card holds the
  // bounds actually fitted, not the region as given.
  const dia_area::Areas a =
      dia_area::areasFor(*this, area, ref.first(1), ref.last(1), ref.first(2), ref.last(2));
  origin.fitArea = std::to_string(a.mx0) + ":" + std::to_string(a.mx1) + "," + std::to_string(a.my0) + ":" +
                   std::to_string(a.my1);
  // An empty mask records noneRecorded, the same as a missing error image.
  origin.maskChecksum = varmask.isEmpty() ? dia_files::noneRecorded : dia_files::pixelChecksum(varmask);
  return origin;
}

namespace dia_files {

// The origin cards go in before the data is streamed, and the bitpix follows the element type T.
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

// The file is read only through readProductOfSet with this run's set. Any false from it prints the
// replacement message, and the caller gets false.
template <class T>
bool readOwnProduct(const std::string& file, const ProductOrigin& origin, orv::MArray<T, 2>& a) {
  if (readProductOfSet(file, origin.set, a)) return true;
  replacedMessage(file);
  return false;
}

// The same for the box x0..x1, y0..y1 alone.
template <class T>
bool readOwnProduct(const std::string& file, const ProductOrigin& origin, int x0, int x1, int y0, int y1,
                    orv::MArray<T, 2>& a) {
  if (readProductOfSet(file, origin.set, x0, x1, y0, y1, a)) return true;
  replacedMessage(file);
  return false;
}

// The templates are defined only in this file, so other files can use only the float and short
// arrays instantiated here.
template void writeProduct(const std::string&, const ProductOrigin&, const orv::MArray<float, 2>&);
template void writeProduct(const std::string&, const ProductOrigin&, const orv::MArray<short, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, orv::MArray<float, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, orv::MArray<short, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, int, int, int, int,
                             orv::MArray<float, 2>&);
template bool readOwnProduct(const std::string&, const ProductOrigin&, int, int, int, int,
                             orv::MArray<short, 2>&);

}  // namespace dia_files
