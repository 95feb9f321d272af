// The product files of the reference step: each written with the cards of its origin, and read
// back by the step only when it is its own.
#include <iostream>
#include <tuple>

#include "dia/dia.h"

dia_files::ProductOrigin diffima::product_origin(const orv::MArray<float, 2>& ref,
                                                 const orv::MArray<float, 2>& eref, const util::Region& area,
                                                 const orv::MArray<short, 2>& varmask) const {
  dia_files::ProductOrigin origin;
  origin.referenceWidth = ref.length(1);
  origin.referenceHeight = ref.length(2);
  if (no_ref_error) {
    origin.referenceChecksum = dia_files::pixelChecksum(ref);
    origin.errorChecksum = dia_files::noneRecorded;
  } else {
    std::tie(origin.referenceChecksum, origin.errorChecksum) = dia_files::pixelChecksums(ref, eref);
  }
  origin.step = product_step;
  origin.backgroundOrder = bg_order;
  origin.kernel = dia_files::kernelSettings(d, sig, hx, hy, kern_order, flux_basis);
  const Areas a = areasFor__(area, ref.first(1), ref.last(1), ref.first(2), ref.last(2));
  origin.fitArea = std::to_string(a.mx0) + ":" + std::to_string(a.mx1) + "," + std::to_string(a.my0) + ":" +
                   std::to_string(a.my1);
  origin.maskChecksum = varmask.isEmpty() ? dia_files::noneRecorded : dia_files::pixelChecksum(varmask);
  return origin;
}

template <class T>
void diffima::writeProduct__(const std::string& file, const orv::MArray<T, 2>& a) const {
  orv::FitsOut out(file);
  dia_files::addOriginCards(out, productOrigin__);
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
bool diffima::readOwnProduct__(const std::string& file, orv::MArray<T, 2>& a) const {
  if (dia_files::readProductOfSet(file, productOrigin__.set, a)) return true;
  replacedMessage(file);
  return false;
}

template <class T>
bool diffima::readOwnProduct__(const std::string& file, int x0, int x1, int y0, int y1,
                               orv::MArray<T, 2>& a) const {
  if (dia_files::readProductOfSet(file, productOrigin__.set, x0, x1, y0, y1, a)) return true;
  replacedMessage(file);
  return false;
}

template void diffima::writeProduct__(const std::string&, const orv::MArray<float, 2>&) const;
template void diffima::writeProduct__(const std::string&, const orv::MArray<short, 2>&) const;
template bool diffima::readOwnProduct__(const std::string&, orv::MArray<float, 2>&) const;
template bool diffima::readOwnProduct__(const std::string&, orv::MArray<short, 2>&) const;
template bool diffima::readOwnProduct__(const std::string&, int, int, int, int, orv::MArray<float, 2>&) const;
template bool diffima::readOwnProduct__(const std::string&, int, int, int, int, orv::MArray<short, 2>&) const;
