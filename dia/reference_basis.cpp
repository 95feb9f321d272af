// The reference driver: basis-convolved references of every kernel parameter and the
// background term images, on disk under the reference path or in memory per stamp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dia/basis_correlation.h"
#include "dia/dia.h"
#include "dia/engine_area.h"
#include "dia/parameter_layout.h"
#include "dia/products/names.h"
#include "dia/products/origin.h"
#include "dia/products/own_products.h"
#include "dia/reference_masks.h"
#include "dia/usable_values.h"
#include "orv/fits/fits_band_writer.h"
#include "orv/fresh_image.h"

namespace {

void printReferenceModel(const diffima& e) {
  std::cout << "nbg: " << e.nbg << std::endl << std::endl;
  std::cout << "mat: " << e.mat << std::endl << std::endl;
  std::cout << "quad:\n" << e.quad << std::endl << std::endl;
  std::cout << "NB:\n" << e.NB << std::endl << std::endl;
  std::cout << "positiv:\n " << e.positiv << std::endl << std::endl;
}

// True when the stamp box of image holds only finite values.
bool allFinite(const orv::MArray<float, 2>& image, int x0, int x1, int y0, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (!std::isfinite(image(x, y))) return false;
  return true;
}

// The product files of the reference step, filled a band of rows at a time: each is made at its
// full size, with the cards of its origin, before the first band, and takes its name when the last
// band is in. A failure before then leaves every earlier product of the name as it was.
class BandedProducts {
 public:
  // The files of parameters 1 … the layout's last, with variances the kernel parameters' variance
  // files, made in the order of the reference products; none when onDisk is false.
  BandedProducts(bool onDisk, const std::string& refpath, const dia_detail::ParameterLayout& layout,
                 bool variances, const dia_detail::ProductOrigin& origin, const orv::Range& rx,
                 const orv::Range& ry)
      : rx_(rx), ry_(ry) {
    if (!onDisk) return;
    auto make = [&](const std::string& name) {
      return std::make_unique<orv::FitsBandWriter>(
          name, rx.length, ry.length, [&](orv::FitsHeader& h) { dia_detail::addOriginCards(h, origin); });
    };
    for (int p = 1; p <= layout.parameterCount(); ++p) {
      images_.push_back(make(dia_detail::parameterFile(refpath, layout.background(), p)));
      variances_.push_back(p > layout.backgroundCount() && variances
                               ? make(dia_detail::parameterFile(refpath, layout.background(), p,
                                                                dia_detail::ParameterFile::variance))
                               : nullptr);
    }
  }

  // Rows b0..b1 of work, in image coordinates, into the file of parameter p.
  void write(int p, dia_detail::ParameterFile file, const orv::MArray<float, 2>& work, int b0, int b1) {
    auto& out = file == dia_detail::ParameterFile::image ? images_[p - 1] : variances_[p - 1];
    out->write(b0 - ry_.first + 1, work(rx_, orv::Range(b0, b1)));
  }

  void finish() {
    for (std::size_t k = 0; k < images_.size(); ++k) {
      images_[k]->finish();
      if (variances_[k]) variances_[k]->finish();
    }
  }

 private:
  std::vector<std::unique_ptr<orv::FitsBandWriter>> images_, variances_;
  orv::Range rx_, ry_;
};

// The stamp box of calc_basis and its inner area, where the footprint centred on a pixel
// stays inside the box.
struct BasisArea {
  int x0, x1, y0, y1;
  int ix0, ix1, iy0, iy1;
};

// Takes parameter p's product (W, and V its variance) over the rows b0..b1 of a band.
using BandSink = std::function<void(int p, const orv::MArray<float, 2>& W, const orv::MArray<float, 2>& V,
                                    int b0, int b1)>;

// Prints the arrays the step reads and the frame of its products (verbose > 3).
void describeBasisInputs(const diffima& e, const orv::MArray<float, 2>& image_r,
                         const orv::MArray<float, 2>& e2image_r, const orv::MArray<short, 2>& rmask_calc,
                         const orv::MArray<short, 2>& rmask_conv, const orv::Range& rx,
                         const orv::Range& ry) {
  std::cout << std::endl << " image_r      =   " << std::endl;
  image_r.describeSelf();
  if (!e.no_ref_error) {
    std::cout << std::endl << " e2image_r    =   " << std::endl;
    e2image_r.describeSelf();
  }
  std::cout << std::endl << " rmask_calc =   " << std::endl;
  rmask_calc.describeSelf();
  std::cout << std::endl << " rmask_conv =   " << std::endl;
  rmask_conv.describeSelf();
  std::cout << std::endl << " cc         =   " << std::endl;
  orv::zeroImage(rx, ry).describeSelf();
}

// Stamp s's box from stampxy, printed at verbose > 2, and its inner area.
BasisArea basisArea(const diffima& e, int s) {
  const int x0 = e.stampxy(1, 0, s), x1 = e.stampxy(1, 1, s), y0 = e.stampxy(2, 0, s),
            y1 = e.stampxy(2, 1, s);
  if (e.verbose > 2) {
    std::cout << "stamp_" << s << ":  x,0 = " << x0 << std::endl;
    std::cout << "stamp_" << s << ":  x,1 = " << x1 << std::endl;
    std::cout << "stamp_" << s << ":  y,0 = " << y0 << std::endl;
    std::cout << "stamp_" << s << ":  y,1 = " << y1 << std::endl;
  }
  return BasisArea{x0, x1, y0, y1, x0 + e.hx, x1 - e.hx, y0 + e.hy, y1 - e.hy};
}

// Which pixels of the inner area count, row by row, 0xff or 0: those the mask marks 1, the
// pixels beyond the mask (it covers the fit area only) counting as masked.
std::vector<std::uint8_t> usablePixels(const BasisArea& area, const orv::MArray<short, 2>& mask) {
  auto usable = [&](int x, int y) {
    return x >= mask.first(1) && x <= mask.last(1) && y >= mask.first(2) && y <= mask.last(2) &&
           mask(x, y) == 1;
  };
  const int innerWidth = std::max(0, area.ix1 - area.ix0 + 1);
  std::vector<std::uint8_t> usableInner(static_cast<std::size_t>(innerWidth) *
                                        std::max(0, area.iy1 - area.iy0 + 1));
  for (int y = area.iy0, k = 0; y <= area.iy1; ++y)
    for (int x = area.ix0; x <= area.ix1; ++x) usableInner[k++] = usable(x, y) ? 0xff : 0;
  return usableInner;
}

// One band of rows b0..b1 of the products: what its stages share. W and V cover the band and the
// rows of the stamp box that the footprints of its inner rows r0..r1 reach (c0..c1), 0 except
// at the usable pixels of the inner area.
struct BasisBand {
  BasisBand(const diffima& engine, const BasisArea& stampArea, const std::vector<std::uint8_t>& usable,
            const orv::Range& columns, int first, int last)
      : e(engine), area(stampArea), usableInner(usable), rx(columns), b0(first), b1(last) {
    if (inner) c0 = std::max(area.y0, r0 - e.hy), c1 = std::min(area.y1, r1 + e.hy);
    const orv::Range wy(std::min(b0, c0), std::max(b1, c1));
    W.makeReference(orv::zeroImage(rx, wy));
    if (variances) V.makeReference(orv::zeroImage(rx, wy));
  }

  const std::uint8_t* usableRow(int y) const {
    return &usableInner[static_cast<std::size_t>(y - area.iy0) * innerWidth];
  }
  // The rows c0..c1 of the stamp box of a, read in place through a view in image coordinates.
  orv::MArray<float, 2> boxRows(const orv::MArray<float, 2>& a) const {
    orv::MArray<float, 2> box = a(orv::Range(area.x0, area.x1), orv::Range(c0, c1));
    box.setBase(area.x0, c0);
    return box;
  }

  const diffima& e;
  const BasisArea& area;
  const std::vector<std::uint8_t>& usableInner;
  const orv::Range& rx;
  const int b0, b1;
  const bool variances = !e.no_ref_error;
  const int innerWidth = std::max(0, area.ix1 - area.ix0 + 1);
  const int r0 = std::max(b0, area.iy0), r1 = std::min(b1, area.iy1);
  const bool inner = r0 <= r1;
  int c0 = b0, c1 = b1;
  orv::MArray<float, 2> W, V;
};

// The background term images of the band, parameters 1 … nbg; p ends at the last of them.
void backgroundTerms(BasisBand& band, const dia_detail::ParameterLayout& layout, bool first,
                     const BandSink& sink, int& p) {
  const BasisArea& area = band.area;
  for (const dia_detail::BackgroundTerm& t : layout.background()) {
    ++p;
    for (int y = band.r0; y <= band.r1; ++y) {
      const std::uint8_t* ok = band.usableRow(y);
      for (int x = area.ix0; x <= area.ix1; ++x)
        if (ok[x - area.ix0]) band.W(x, y) = t.pixelValue(x, y);
    }
    if (first && band.e.verbose > 3) std::cout << p << " ";
    std::cout.flush();
    sink(p, band.W, band.V, band.b0, band.b1);
  }
}

// What the step correlates: the whole stamp box of the reference and of its variance, of which
// each band reads some rows.
void describeStampBox(const BasisBand& band, const orv::MArray<float, 2>& image_r,
                      const orv::MArray<float, 2>& e2image_r) {
  auto stampBox = [&](const orv::MArray<float, 2>& a) {
    orv::MArray<float, 2> box =
        a(orv::Range(band.area.x0, band.area.x1), orv::Range(band.area.y0, band.area.y1));
    box.setBase(band.area.x0, band.area.y0);
    return box;
  };
  std::cout << std::endl << " image_r_trim =   " << std::endl;
  stampBox(image_r).describeSelf();
  if (band.variances) {
    std::cout << " e2image_r_trim = " << std::endl;
    stampBox(e2image_r).describeSelf();
  }
}

// The band's rows of one spatial term x^a·y^b of a basis function into W and V, from its
// correlations G and H: row by row through plain pointers, x running along memory in every
// image. The plain term (a power 0 in both) is the masked correlation itself.
void spatialTerm(BasisBand& band, const orv::MArray<float, 2>& G, const orv::MArray<float, 2>& H, int a,
                 int b) {
  const int ix0 = band.area.ix0, n = band.innerWidth;
  for (int y = band.r0; y <= band.r1; ++y) {
    const std::uint8_t* ok = band.usableRow(y);
    float* w = &band.W(ix0, y);
    float* v = band.variances ? &band.V(ix0, y) : nullptr;
    const float* g = &G(ix0, y);
    const float* h = band.variances ? &H(ix0, y) : nullptr;
    if (a == 0 && b == 0) {
      dia_detail::keepUsable(g, ok, w, n);
      if (band.variances) dia_detail::keepUsable(h, ok, v, n);
      continue;
    }
    for (int k = 0; k < n; ++k) {
      const double m = dia_detail::monomial(ix0 + k, a, y, b);
      w[k] = ok[k] ? static_cast<float>(g[k] * m) : 0.0f;
      if (band.variances) v[k] = ok[k] ? static_cast<float>(h[k] * (m * m)) : 0.0f;
    }
  }
}

// The basis-convolved references of the band, every spatial term of every basis function, after
// the background terms (p is their last parameter).
//
// The correlations run in one-dimensional passes, sharing the row passes of a Gaussian and x
// exponent between the basis functions. A basis function with one spatial term has its
// correlation made straight in the box rows of W and V and masked there, W and V being 0
// outside the inner area anyway; with several terms the correlations G and H keep their storage
// from one basis function to the next.
void basisFunctionTerms(BasisBand& band, const dia_detail::ParameterLayout& layout,
                        const orv::MArray<float, 2>& image_r, const orv::MArray<float, 2>& e2image_r,
                        bool imageFinite, bool varianceFinite, bool first, const BandSink& sink, int p) {
  const bool variances = band.variances, inner = band.inner;
  // The stamp box is described before the band's views are made, so that the holders of the
  // storage it counts are the reference and the stamp box alone.
  if (first && band.e.verbose > 2) describeStampBox(band, image_r, e2image_r);
  orv::MArray<float, 2> image_r_trim, e2image_r_trim;
  if (inner) {
    image_r_trim.makeReference(band.boxRows(image_r));
    if (variances) e2image_r_trim.makeReference(band.boxRows(e2image_r));
  }

  std::unique_ptr<dia_detail::BasisCorrelator> correlations;
  if (inner)
    correlations = std::make_unique<dia_detail::BasisCorrelator>(band.e, image_r_trim, e2image_r_trim,
                                                                 imageFinite, varianceFinite);
  const bool inWork = band.area.x0 >= band.rx.first && band.area.x1 <= band.rx.last;
  const orv::MArray<float, 2> Wbox = inner && inWork ? band.boxRows(band.W) : orv::MArray<float, 2>();
  const orv::MArray<float, 2> Vbox =
      inner && inWork && variances ? band.boxRows(band.V) : orv::MArray<float, 2>();
  orv::MArray<float, 2> G, H;
  for (const dia_detail::BasisFunction& f : layout.functions()) {
    // One correlation serves every spatial term of the basis function.
    if (inner) {
      const bool direct = inWork && f.spatial.size() == 1;
      if (direct) {
        G.makeReference(Wbox);
        if (variances) H.makeReference(Vbox);
      } else if (G.getData() == Wbox.getData()) {
        G.free();
        H.free();
      }
      correlations->image(p + 1, G);
      if (variances) correlations->variance(p + 1, H);
    }
    for (const auto [a, b] : f.spatial) {
      ++p;
      spatialTerm(band, G, H, a, b);
      if (first && band.e.verbose > 0) std::cout << p - band.e.nbg << " " << std::flush;
      sink(p, band.W, band.V, band.b0, band.b1);
    }
  }
}

// Every product of calc_basis over the rows b0..b1, handed to sink in parameter order; first
// says whether this is the first band, which prints what the whole step prints once.
void basisBand(const diffima& e, const orv::MArray<float, 2>& image_r, const orv::MArray<float, 2>& e2image_r,
               const dia_detail::ParameterLayout& layout, const BasisArea& area,
               const std::vector<std::uint8_t>& usableInner, bool imageFinite, bool varianceFinite,
               const orv::Range& rx, int b0, int b1, bool first, const BandSink& sink) {
  BasisBand band(e, area, usableInner, rx, b0, b1);
  int p = 0;
  backgroundTerms(band, layout, first, sink, p);
  basisFunctionTerms(band, layout, image_r, e2image_r, imageFinite, varianceFinite, first, sink, p);
}

}  // namespace

// The stages of the reference step in this file that reach the engine's private state.
struct ReferenceBasisStages {
  // Reads back the modified reference over the basis area and the masks over the fit area;
  // false, after a message, when one of them is not this run's own.
  static bool readReferenceProducts(const diffima& e, orv::MArray<float, 2>& image_r,
                                    orv::MArray<float, 2>& e2image_r, orv::MArray<short, 2>& rmask_calc,
                                    orv::MArray<short, 2>& rmask_conv) {
    if (e.verbose > 2)
      std::cout << " mx0 = " << e.mx0 << std::endl
                << " mx1 = " << e.mx1 << std::endl
                << " my0 = " << e.my0 << std::endl
                << " my1 = " << e.my1 << std::endl
                << std::endl;
    if (!dia_detail::readOwnProduct(e.refpath + dia_detail::modifiedReference, e.productOrigin__, e.bx0,
                                    e.bx1, e.by0, e.by1, image_r))
      return false;
    if (!e.no_ref_error &&
        !dia_detail::readOwnProduct(e.refpath + dia_detail::referenceVariance, e.productOrigin__, e.bx0,
                                    e.bx1, e.by0, e.by1, e2image_r))
      return false;
    if (!dia_detail::readOwnProduct(e.refpath + dia_detail::calcMask, e.productOrigin__, e.mx0, e.mx1, e.my0,
                                    e.my1, rmask_calc))
      return false;
    if (!dia_detail::readOwnProduct(e.refpath + dia_detail::convMask, e.productOrigin__, e.mx0, e.mx1, e.my0,
                                    e.my1, rmask_conv))
      return false;
    if (e.verbose > 2) {
      std::cout << "calc_reference: image_r Array:" << std::endl;
      image_r.describeSelf();
      if (!e.no_ref_error) {
        std::cout << "calc_reference: e2image_r Array:" << std::endl;
        e2image_r.describeSelf();
      }
      std::cout << "calc_reference: rmask_calc Array:" << std::endl;
      rmask_calc.describeSelf();
    }
    return true;
  }

  // The basis-convolved references and background term images of stamp s over rx × ry, made
  // band by band of rows into their files or into cc and e2cc. Stamp s must hold the kernel
  // footprint: its inner area is not empty.
  static int calcBasis(diffima& e, const orv::MArray<float, 2>& image_r,
                       const orv::MArray<float, 2>& e2image_r, const orv::MArray<short, 2>& rmask_calc,
                       const orv::MArray<short, 2>& rmask_conv, const orv::Range& rx, const orv::Range& ry,
                       int s) {
    if (e.verbose > 0) std::cout << "###################### calc_basis ###################### " << std::endl;
    const bool variances = !e.no_ref_error;
    if (e.verbose > 3) describeBasisInputs(e, image_r, e2image_r, rmask_calc, rmask_conv, rx, ry);
    const BasisArea area = basisArea(e, s);
    const std::vector<std::uint8_t> usableInner =
        usablePixels(area, e.use_calc_mask ? rmask_calc : rmask_conv);

    // Every band of rows takes the path of the whole stamp box: the two-dimensional routine
    // when the box holds a value that is not finite.
    const bool imageFinite = allFinite(image_r, area.x0, area.x1, area.y0, area.y1);
    const bool varianceFinite = !variances || allFinite(e2image_r, area.x0, area.x1, area.y0, area.y1);

    const dia_detail::ParameterLayout& layout = e.layout();
    // Where each product goes as its bands are made: the files, whole size from the start and
    // named when the last band is in, or cc and e2cc of this stamp.
    BandedProducts products(!e.basis_in_memory, e.refpath, layout, variances, e.productOrigin__, rx, ry);
    auto store = [&](orv::MArray<float, 4>& target, const orv::MArray<float, 2>& work, int p, int b0,
                     int b1) {
      for (int y = b0; y <= b1; ++y)
        for (int x = 0; x < rx.length; ++x) target(x + 1, y - ry.first + 1, p, s) = work(rx.first + x, y);
    };
    BandSink sink = [&](int p, const orv::MArray<float, 2>& W, const orv::MArray<float, 2>& V, int b0,
                        int b1) {
      if (!e.basis_in_memory) {
        // The background terms, then each basis function's image and variance.
        products.write(p, dia_detail::ParameterFile::image, W, b0, b1);
        if (p > e.nbg && variances) products.write(p, dia_detail::ParameterFile::variance, V, b0, b1);
      } else {
        store(e.cc, W, p, b0, b1);
        if (p > e.nbg && variances) store(e.e2cc, V, p, b0, b1);
      }
    };

    const int bandRows = e.basis_in_memory ? ry.length : std::max(1, e.basis_band_rows);
    for (int b0 = ry.first; b0 <= ry.last; b0 += bandRows) {
      const int b1 = std::min(ry.last, b0 + bandRows - 1);
      basisBand(e, image_r, e2image_r, layout, area, usableInner, imageFinite, varianceFinite, rx, b0, b1,
                b0 == ry.first, sink);
    }
    products.finish();
    if (e.verbose > 0) std::cout << std::endl;
    return 0;
  }
};

int diffima::calc_reference(const orv::MArray<float, 2>& ref, const orv::MArray<float, 2>& eref,
                            util::Region& area, int k, std::string varmask) {
  if (verbose > 2) printReferenceModel(*this);
  if (!ReferenceMaskStages::checkReferenceInputs(*this, ref, eref, varmask)) return -1;
  productOrigin__ = product_origin(ref, eref, area, varmaskImage__);
  productOrigin__.set = dia_detail::newProductSet();
  if (!ReferenceMaskStages::getpicsR(*this, ref, eref, area, k)) return -1;
  if (!ReferenceMaskStages::getpicsRmasks(*this, area, varmask)) return -1;

  orv::MArray<float, 2> image_r, e2image_r;
  orv::MArray<short, 2> rmask_calc, rmask_conv;
  if (!ReferenceBasisStages::readReferenceProducts(*this, image_r, e2image_r, rmask_calc, rmask_conv))
    return -1;

  // Products on disk cover the whole reference; in memory only the fit area, so that
  // cc(1, 1, ·, 1) is the pixel (mx0, my0).
  orv::Range rx(ref.first(1), ref.last(1)), ry(ref.first(2), ref.last(2));
  if (basis_in_memory) rx = orv::Range(mx0, mx1), ry = orv::Range(my0, my1);

  numberofstamps = 1;
  stampxy.makeReference(orv::MArray<int, 3>(orv::Range(1, 2), orv::Range(0, 1), orv::Range(1, 1)));
  stampxy(1, 0, 1) = mx0;
  stampxy(1, 1, 1) = mx1;
  stampxy(2, 0, 1) = my0;
  stampxy(2, 1, 1) = my1;
  if (verbose > 1) std::cout << " numberofstamps = " << numberofstamps << std::endl;

  if (basis_in_memory) {
    const orv::Range cx(1, rx.length), cy(1, ry.length), params(1, mat), stamps(1, 1);
    cc.makeReference(orv::MArray<float, 4>(cx, cy, params, stamps));
    cc = 0.0f;
    if (!no_ref_error) {
      e2cc.makeReference(orv::MArray<float, 4>(cx, cy, params, stamps));
      e2cc = 0.0f;
    }
    cc.describeSelf();
  }
  return ReferenceBasisStages::calcBasis(*this, image_r, e2image_r, rmask_calc, rmask_conv, rx, ry, 1);
}

int diffima::calc_reference_stamps(orv::MArray<float, 2>& ref, orv::MArray<float, 2>& eref,
                                   util::Region& area, const orv::MArray<int, 3>& stamps, int k,
                                   std::string varmask) {
  if (verbose > 1) std::cout << " calc_reference_stamps ... " << std::endl;
  if (!basis_in_memory) std::cerr << " calc_reference_stamps wors only with basis_in_memory" << std::endl;
  if (verbose > 2) printReferenceModel(*this);
  if (stamps.first(1) != 1 || stamps.last(1) != 2 || stamps.first(2) != 0 || stamps.last(2) != 1 ||
      stamps.first(3) != 1) {
    std::cerr << "wrong stampxy in diffima" << std::endl;
    return -1;
  }
  if (!ReferenceMaskStages::checkReferenceInputs(*this, ref, eref, varmask)) return -1;
  productOrigin__ = product_origin(ref, eref, area, varmaskImage__);
  productOrigin__.set = dia_detail::newProductSet();
  if (!ReferenceMaskStages::getpicsR(*this, ref, eref, area, k)) return -1;

  // Each stamp is clipped to the basis area, the only part of the reference read back.
  numberofstamps = stamps.last(3);
  stampxy.makeReference(
      orv::MArray<int, 3>(orv::Range(1, 2), orv::Range(0, 1), orv::Range(1, numberofstamps)));
  int widest = 0, highest = 0;
  for (int s = 1; s <= numberofstamps; ++s) {
    stampxy(1, 0, s) = std::max(stamps(1, 0, s), bx0);
    stampxy(1, 1, s) = std::min(stamps(1, 1, s), bx1);
    stampxy(2, 0, s) = std::max(stamps(2, 0, s), by0);
    stampxy(2, 1, s) = std::min(stamps(2, 1, s), by1);
    std::cout << " stampxy(1,0," << s << ")" << stampxy(1, 0, s) << std::endl;
    std::cout << " stampxy(1,1," << s << ")" << stampxy(1, 1, s) << std::endl;
    std::cout << " stampxy(2,0," << s << ")" << stampxy(2, 0, s) << std::endl;
    std::cout << " stampxy(2,1," << s << ")" << stampxy(2, 1, s) << std::endl;
    widest = std::max(widest, stampxy(1, 1, s) - stampxy(1, 0, s));
    highest = std::max(highest, stampxy(2, 1, s) - stampxy(2, 0, s));
  }
  if (verbose > 2) std::cout << " stampxy = " << stampxy << std::endl;
  ref.free();
  eref.free();

  if (!ReferenceMaskStages::getpicsRmasks(*this, area, varmask)) return -1;
  orv::MArray<float, 2> image_r, e2image_r;
  orv::MArray<short, 2> rmask_calc, rmask_conv;
  if (!ReferenceBasisStages::readReferenceProducts(*this, image_r, e2image_r, rmask_calc, rmask_conv))
    return -1;

  const orv::Range cx(1, widest + 1), cy(1, highest + 1), params(1, mat), all(1, numberofstamps);
  cc.makeReference(orv::MArray<float, 4>(cx, cy, params, all));
  if (!no_ref_error) e2cc.makeReference(orv::MArray<float, 4>(cx, cy, params, all));
  cc.describeSelf();
  cc = 0.0f;
  if (!no_ref_error) e2cc = 0.0f;

  for (int s = 1; s <= numberofstamps; ++s) {
    std::cout << " ####################### STAMP " << s << " #######################" << std::endl;
    const int x0 = stampxy(1, 0, s), x1 = stampxy(1, 1, s), y0 = stampxy(2, 0, s), y1 = stampxy(2, 1, s);
    if (x0 > x1 || y0 > y1) {
      std::cout << " stamp " << s << " lies outside the basis area: skipped" << std::endl;
      continue;
    }
    if (x1 - x0 < 2 * hx || y1 - y0 < 2 * hy) {
      std::cout << " stamp " << s << " is smaller than the kernel footprint: skipped" << std::endl;
      continue;
    }
    ReferenceBasisStages::calcBasis(*this, image_r, e2image_r, rmask_calc, rmask_conv, orv::Range(x0, x1),
                                    orv::Range(y0, y1), s);
  }
  if (verbose > 1) std::cout << " calc_reference_stamps done! " << std::endl;
  return 0;
}

// The origin recorded in the products of a reference step on this engine, but for the run's identifier.
dia_detail::ProductOrigin diffima::product_origin(const orv::MArray<float, 2>& ref,
                                                  const orv::MArray<float, 2>& eref, const util::Region& area,
                                                  const orv::MArray<short, 2>& varmask) const {
  dia_detail::ProductOrigin origin;
  origin.referenceWidth = ref.length(1);
  origin.referenceHeight = ref.length(2);
  if (no_ref_error) {
    origin.referenceChecksum = dia_detail::pixelChecksum(ref);
    origin.errorChecksum = dia_detail::noneRecorded;
  } else {
    std::tie(origin.referenceChecksum, origin.errorChecksum) = dia_detail::pixelChecksums(ref, eref);
  }
  origin.step = product_step;
  origin.backgroundOrder = bg_order;
  origin.kernel = dia_detail::kernelSettings(d, sig, hx, hy, kern_order, flux_basis);
  const dia::FitArea a =
      dia_detail::areasFor(*this, area, ref.first(1), ref.last(1), ref.first(2), ref.last(2));
  origin.fitArea = std::to_string(a.mx0) + ":" + std::to_string(a.mx1) + "," + std::to_string(a.my0) + ":" +
                   std::to_string(a.my1);
  origin.maskChecksum = varmask.isEmpty() ? dia_detail::noneRecorded : dia_detail::pixelChecksum(varmask);
  return origin;
}
