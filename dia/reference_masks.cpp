// The reference side of difference imaging, first steps: the inputs checked, the modified
// reference with its variance, and the three reference masks.
#include "dia/reference_masks.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <new>
#include <stdexcept>

#include "dia/dia.h"
#include "dia/engine_area.h"
#include "dia/footprint_spread.h"
#include "dia/products/names.h"
#include "dia/products/own_products.h"
#include "orv/fits/fits_image.h"
#include "orv/fresh_image.h"

namespace {

void printArea(int b0, int m0, const char* bName, const char* mName) {
  std::cout << bName << std::setw(6) << b0 << mName << std::setw(6) << m0 << std::endl;
}

void printAreas(const diffima& e) {
  printArea(e.bx0, e.mx0, "bx0 ", "   mx0 ");
  printArea(e.bx1, e.mx1, "bx1 ", "   mx1 ");
  printArea(e.by0, e.my0, "by0 ", "   my0 ");
  printArea(e.by1, e.my1, "by1 ", "   my1 ");
}

// False, after "wrong area in diffima", for an empty fit area or one smaller than the kernel
// footprint: basis images are made only where the footprint centred on a pixel of the fit area
// stays inside it, and such an area would leave none.
bool fitAreaHoldsFootprint(const diffima& e, bool areaOk) {
  if (!areaOk) {
    std::cerr << "wrong area in diffima" << std::endl;
    return false;
  }
  if (e.mx1 - e.mx0 < 2 * e.hx || e.my1 - e.my0 < 2 * e.hy) {
    std::cerr << "wrong area in diffima: the fit area " << e.mx0 << ":" << e.mx1 << "," << e.my0 << ":"
              << e.my1 << " is smaller than the kernel footprint of " << 2 * e.hx + 1 << " x " << 2 * e.hy + 1
              << " pixels (the fit area keeps " << e.hx << " pixels inside the reference in x and " << e.hy
              << " in y: a whole reference needs at least " << 4 * e.hx + 1 << " x " << 4 * e.hy + 1 << ")"
              << std::endl;
    return false;
  }
  return true;
}

// False, after a message, when the fit area holds no more pixels that may enter a fit (finite
// non-zero data with a finite positive error) than the 10 per parameter a fit needs: no cell of
// any later fit could be fitted (a reference of no data, or orders the pixels cannot hold), and
// no product is made.
bool fitAreaHoldsParameters(const diffima& e, const orv::MArray<float, 2>& ref,
                            const orv::MArray<float, 2>& eref) {
  const long long needed = 10LL * e.mat;
  long long usable = 0;
  for (int y = e.my0; y <= e.my1 && usable <= needed; ++y)
    for (int x = e.mx0; x <= e.mx1; ++x) {
      const float p = ref(x, y);
      if (p == 0.0f || !std::isfinite(p)) continue;
      if (!e.no_ref_error) {
        const float s = eref(x, y);
        if (!(s > 0.0f) || !std::isfinite(s)) continue;
      }
      ++usable;
    }
  if (usable > needed) return true;
  std::cerr << "the reference holds " << usable << " usable pixels in the fit area " << e.mx0 << ":" << e.mx1
            << "," << e.my0 << ":" << e.my1 << ", no more than the " << needed
            << " (10 per parameter) that a fit of " << e.mat << " parameters needs, in diffima" << std::endl;
  return false;
}

// The modified reference without an error image: the finite non-zero data of the basis area,
// scaled when a scale is given.
void dataWithoutErrors(const diffima& e, const orv::MArray<float, 2>& ref, orv::MArray<float, 2>& image_r) {
  for (int y = e.by0; y <= e.by1; ++y)
    for (int x = e.bx0; x <= e.bx1; ++x) {
      const float p = ref(x, y);
      if (p != 0.0f && std::isfinite(p)) image_r(x, y) = e.scale > 0 ? p * e.scale : p;
    }
}

// The modified reference and its variance over the basis area. A non-finite value or error
// counts as no data, so that the masks exclude the pixel; an error of −1 stays a mark of −1.
void dataWithVariances(const diffima& e, const orv::MArray<float, 2>& ref, const orv::MArray<float, 2>& eref,
                       orv::MArray<float, 2>& image_r, orv::MArray<float, 2>& e2image_r) {
  for (int y = e.by0; y <= e.by1; ++y)
    for (int x = e.bx0; x <= e.bx1; ++x) {
      const float p = ref(x, y), s = eref(x, y);
      if (s == -1.0f) {
        e2image_r(x, y) = -1.0f;
      } else if (p != 0.0f && std::isfinite(p) && std::isfinite(s)) {
        if (s > 0.0f) {
          image_r(x, y) = p;
          e2image_r(x, y) = static_cast<float>(static_cast<double>(s) * s);
        } else if (s == 0.0f && e.keep_zero_var) {
          image_r(x, y) = p;
        }
      }
    }
  if (e.scale > 0) {
    const double scale2 = static_cast<double>(e.scale) * e.scale;
    for (int y = e.by0; y <= e.by1; ++y)
      for (int x = e.bx0; x <= e.bx1; ++x) {
        if (image_r(x, y) != 0.0f) image_r(x, y) *= e.scale;
        if (e2image_r(x, y) > 0.0f) e2image_r(x, y) = static_cast<float>(e2image_r(x, y) * scale2);
      }
  }
}

// Every variance within the radius k (dx² + dy² ≤ k·(k + 1)) of a mark of −1 marked −1 too,
// inside the basis area. Marks are read from a copy, so that the marks set here do not spread
// further.
void cutAroundMarks(const diffima& e, int k, orv::MArray<float, 2>& e2image_r) {
  if (e.verbose > 1) std::cout << " cut saturation radius = " << k << std::endl;
  orv::MArray<float, 2> marks(orv::Range(e2image_r.first(1), e2image_r.last(1)),
                              orv::Range(e2image_r.first(2), e2image_r.last(2)));
  marks = e2image_r;
  const double reach = static_cast<double>(k) * (k + 1);
  for (int y = e.by0; y <= e.by1; ++y)
    for (int x = e.bx0; x <= e.bx1; ++x) {
      if (marks(x, y) != -1.0f) continue;
      for (int dy = std::max(-k, e.by0 - y); dy <= std::min(k, e.by1 - y); ++dy)
        for (int dx = std::max(-k, e.bx0 - x); dx <= std::min(k, e.bx1 - x); ++dx)
          if (static_cast<double>(dx * dx + dy * dy) <= reach) e2image_r(x + dx, y + dy) = -1.0f;
    }
}

// The modified reference (and its variance when there is one) as getpicsR describes them at
// verbose > 9.
void describeModifiedReference(const orv::MArray<float, 2>& image_r, const orv::MArray<float, 2>* e2image_r) {
  std::cout << "getpicsR: image_r.fits" << std::endl;
  image_r.describeSelf();
  if (e2image_r != nullptr) {
    std::cout << "getpicsR: e2.image_r.fits" << std::endl;
    e2image_r->describeSelf();
  }
  std::cout << std::endl;
}

// The b-area mask: 0 where the image of the mask file (read when the step began, whose checksum
// the products record) holds 0, 1 elsewhere and without a mask file.
orv::MArray<short, 2> basisAreaMask(const diffima& e, const std::string& varmask,
                                    const orv::MArray<short, 2>& file) {
  orv::MArray<short, 2> mask(orv::Range(e.bx0, e.bx1), orv::Range(e.by0, e.by1));
  mask = 1;
  if (!varmask.empty()) {
    if (e.verbose > 1) std::cout << " use varmask: " << varmask << std::endl;
    for (int y = e.by0; y <= e.by1; ++y)
      for (int x = e.bx0; x <= e.bx1; ++x)
        if (file(x, y) == 0) mask(x, y) = 0;
  }
  return mask;
}

// rmask cleared but over the fit area, where it is 1.
void markFitArea(const diffima& e, orv::MArray<short, 2>& rmask) {
  rmask = 0;
  for (int y = e.my0; y <= e.my1; ++y)
    for (int x = e.mx0; x <= e.mx1; ++x) rmask(x, y) = 1;
}

// rmask_calc: the fit area with the footprint of every bad pixel cleared.
template <class Bad>
void calculationMask(const diffima& e, const dia_detail::Box& mArea, const dia_detail::Box& bArea, Bad bad,
                     orv::MArray<short, 2>& rmask) {
  rmask = 0;
  if (e.verbose > 9) {
    std::cout << "getpicsR: rmask_calc.fits" << std::endl;
    rmask.describeSelf();
  }
  long good = 0;
  for (int y = e.my0; y <= e.my1; ++y)
    for (int x = e.mx0; x <= e.mx1; ++x) good += !bad(x, y);
  const long half = (static_cast<long>(e.mx1 - e.mx0 + 1) * (e.my1 - e.my0 + 1)) / 2;
  if (e.verbose > 1) std::cout << " good = " << good << std::endl << " half = " << half << std::endl;

  // With bad pixels rare only those of the fit area are spread; with bad pixels common every
  // fit-area pixel scans its footprint, which also meets bad pixels of the border band
  // between fit and basis area. The scan equals a spread of the whole basis area.
  markFitArea(e, rmask);
  const int V = e.verbose;
  if (good > half)
    dia_detail::spreadBad(rmask, mArea, mArea, bad, e.quad, V > 3 ? " " : nullptr);
  else
    dia_detail::spreadBad(rmask, mArea, bArea, bad, e.quad, V > (e.no_ref_error ? 3 : 4) ? " " : nullptr);
}

}  // namespace

bool ReferenceMaskStages::checkReferenceInputs(diffima& e, const orv::MArray<float, 2>& ref,
                                               const orv::MArray<float, 2>& eref,
                                               const std::string& varmask) {
  e.varmaskImage__.free();
  // Product files index pixels from 1, as image coordinates: so must the reference.
  if (ref.first(1) != 1 || ref.first(2) != 1) {
    std::cerr << "the reference must be indexed from 1 in diffima" << std::endl;
    return false;
  }
  if (!e.no_ref_error && (eref.first(1) != ref.first(1) || eref.last(1) != ref.last(1) ||
                          eref.first(2) != ref.first(2) || eref.last(2) != ref.last(2))) {
    std::cerr << "eref does not match the reference in diffima" << std::endl;
    return false;
  }
  if (!varmask.empty()) {
    // A missing or malformed file is refused here, before any write, with the reader's reason.
    try {
      orv::FitsIn mask(varmask);
      if (mask.getNaxis() != 2 || mask.getNaxis(1) != ref.length(1) || mask.getNaxis(2) != ref.length(2)) {
        std::cerr << "varmask " << varmask << " does not match the reference in diffima" << std::endl;
        return false;
      }
      mask >> e.varmaskImage__;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& failure) {
      e.varmaskImage__.free();
      std::cerr << "cannot read varmask " << varmask << " in diffima: " << failure.what() << std::endl;
      return false;
    }
  }
  return true;
}

bool ReferenceMaskStages::getpicsR(diffima& e, const orv::MArray<float, 2>& ref,
                                   const orv::MArray<float, 2>& eref, util::Region& region, int k) {
  if (e.verbose > 0) std::cout << "############ create modified reference frame ########### " << std::endl;
  const bool areaOk = dia_detail::fixArea(e, region, ref.first(1), ref.last(1), ref.first(2), ref.last(2));
  if (e.verbose > 2) printAreas(e);
  if (!fitAreaHoldsFootprint(e, areaOk)) return false;
  if (!fitAreaHoldsParameters(e, ref, eref)) return false;
  const orv::Range rx(ref.first(1), ref.last(1)), ry(ref.first(2), ref.last(2));
  orv::MArray<float, 2> image_r = orv::zeroImage(rx, ry);
  e.cut_radius = k;

  if (e.no_ref_error) {
    dataWithoutErrors(e, ref, image_r);
    dia_detail::writeProduct(e.refpath + dia_detail::modifiedReference, e.productOrigin__, image_r);
    if (e.verbose > 9) describeModifiedReference(image_r, nullptr);
    return true;
  }

  orv::MArray<float, 2> e2image_r = orv::zeroImage(rx, ry);
  dataWithVariances(e, ref, eref, image_r, e2image_r);
  if (k > 0) cutAroundMarks(e, k, e2image_r);
  dia_detail::writeProduct(e.refpath + dia_detail::modifiedReference, e.productOrigin__, image_r);
  dia_detail::writeProduct(e.refpath + dia_detail::referenceVariance, e.productOrigin__, e2image_r);
  if (e.verbose > 9) describeModifiedReference(image_r, &e2image_r);
  return true;
}

bool ReferenceMaskStages::getpicsRmasks(diffima& e, util::Region& region, std::string varmask) {
  if (e.verbose > 0) std::cout << "############### calculate reference masks ##############" << std::endl;
  orv::MArray<float, 2> image_r;
  if (!dia_detail::readOwnProduct(e.refpath + dia_detail::modifiedReference, e.productOrigin__, image_r))
    return false;
  const orv::Range rx(image_r.first(1), image_r.last(1)), ry(image_r.first(2), image_r.last(2));
  if (!dia_detail::fixArea(e, region, image_r.first(1), image_r.last(1), image_r.first(2), image_r.last(2))) {
    std::cerr << "wrong area in diffima" << std::endl;
    return false;
  }
  const dia_detail::Box mArea{e.mx0, e.mx1, e.my0, e.my1}, bArea{e.bx0, e.bx1, e.by0, e.by1};
  orv::MArray<short, 2> mask = basisAreaMask(e, varmask, e.varmaskImage__);

  // Without an error image the data stand in for the variance: no data is bad.
  orv::MArray<float, 2> e2;
  if (e.no_ref_error) {
    e2.makeReference(image_r);
  } else {
    orv::MArray<float, 2> variance;
    if (!dia_detail::readOwnProduct(e.refpath + dia_detail::referenceVariance, e.productOrigin__, variance))
      return false;
    e2.makeReference(variance);
    image_r.free();
  }
  auto noVariance = [&](int x, int y) { return e.no_ref_error ? e2(x, y) == 0.0f : e2(x, y) <= 0.0f; };
  auto bad = [&](int x, int y) { return noVariance(x, y) || mask(x, y) != 1; };
  if (e.verbose > 1) std::cout << std::endl << "####### create rmask_calc..." << std::endl;
  orv::MArray<short, 2> rmask(rx, ry);
  calculationMask(e, mArea, bArea, bad, rmask);
  dia_detail::writeProduct(e.refpath + dia_detail::calcMask, e.productOrigin__, rmask);
  mask.free();
  e.varmaskImage__.free();

  // rmask_conv: valid where no pixel without variance (with keep_zero_var: without data)
  // lies in the footprint; e.rmask_conv: the same from the variance alone.
  if (e.verbose > 1) std::cout << std::endl << "####### create rmask_conv..." << std::endl;
  markFitArea(e, rmask);
  if (e.keep_zero_var && !e.no_ref_error) {
    orv::MArray<float, 2> data;
    if (!dia_detail::readOwnProduct(e.refpath + dia_detail::modifiedReference, e.productOrigin__, data))
      return false;
    dia_detail::spreadBad(
        rmask, mArea, mArea, [&](int x, int y) { return data(x, y) == 0.0f; }, e.quad,
        e.verbose > 3 ? "." : nullptr);
  } else {
    dia_detail::spreadBad(rmask, mArea, mArea, noVariance, e.quad, e.verbose > 3 ? "." : nullptr);
  }
  dia_detail::writeProduct(e.refpath + dia_detail::convMask, e.productOrigin__, rmask);

  if (e.verbose > 1) std::cout << std::endl << "### create ermask_conv..." << std::endl;
  markFitArea(e, rmask);
  dia_detail::spreadBad(rmask, mArea, mArea, noVariance, e.quad, e.verbose > 3 ? " " : nullptr);
  dia_detail::writeProduct(e.refpath + dia_detail::varianceConvMask, e.productOrigin__, rmask);
  if (e.verbose > 1) std::cout << std::endl;
  return true;
}
