// Full-frame convolution with the fitted kernel, from the stored basis-convolved references:
// the model of the image, the image side and their difference, or their errors.
#include <cmath>
#include <ctime>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "dia/dia.h"
#include "dia/dia_fatal.h"
#include "dia/parameter_layout.h"
#include "dia/products/names.h"
#include "orv/fits/fits_image.h"
#include "orv/fits/fits_open_file.h"

bool diffima::convolutionAreaOk__(const orv::Range& rx, const orv::Range& ry) const {
  const bool ok = fitCompleted__() && rx.first <= mx0 && rx.last >= mx1 && ry.first <= my0 && ry.last >= my1;
  if (!ok) {
    std::cerr << "wrong area in diffima" << std::endl;
    return false;
  }
  // A fit that fitted no cell (errors -1 in every cell) has no kernel to convolve with.
  for (int c = cell_factor_err.first(1); c <= cell_factor_err.last(1); ++c)
    if (cell_factor_err(c) >= 0) return true;
  std::cerr << "no fitted cell to convolve with in diffima" << std::endl;
  return false;
}

namespace {

// A cell of the grid of the last fit: its number and its pixels [x0 … x1] × [y0 … y1].
struct CellBox {
  int n, x0, x1, y0, y1;
};

// The frames of convolve over the fit area.
struct ConvolutionFrames {
  orv::MArray<float, 2> backgr;    // the background model (image mode)
  orv::MArray<float, 2> image_rk;  // the reference convolved with the kernel, or its variance
  orv::MArray<float, 2> nimage_i;  // the image side: the image, or its error
};

// conv_a and conv_b over the image, cleared.
void clearConvolutionMaps(diffima& e, const orv::Range& ix, const orv::Range& iy) {
  e.conv_a.makeReference(orv::MArray<float, 2>(ix, iy));
  e.conv_a = 0.0f;
  e.conv_b.makeReference(orv::MArray<float, 2>(ix, iy));
  e.conv_b = 0.0f;
}

// Every frame, cleared.
ConvolutionFrames convolutionFrames(const diffima& e) {
  const orv::Range fx(e.mx0, e.mx1), fy(e.my0, e.my1);
  ConvolutionFrames frames{orv::MArray<float, 2>(fx, fy), orv::MArray<float, 2>(fx, fy),
                           orv::MArray<float, 2>(fx, fy)};
  frames.backgr = 0.0f;
  frames.image_rk = 0.0f;
  frames.nimage_i = 0.0f;
  return frames;
}

// Sums over the cells the stored products weighted by the coefficients: the background term
// images into backgr (image mode), the basis-convolved references (or their variances, by the
// squared coefficients) into image_rk.
void sumConvolvedProducts(const diffima& e, bool imageMode, const std::vector<CellBox>& cells,
                          ConvolutionFrames& frames) {
  // Adds weight(n) · file over every used cell, in double, stored as float. Every product
  // is read into the same array, filled in place: no fresh frame per file.
  orv::MArray<float, 2> product;
  auto addWeighted = [&](orv::MArray<float, 2>& target, const std::string& file, auto weight) {
    const orv::FitsOpenFile in(file);
    const orv::FitsHeader& header = in.header();
    if (product.isEmpty() || header.getNaxis() != 2 || header.getNaxis(1) != product.length(1) ||
        header.getNaxis(2) != product.length(2))
      product.makeReference(in.readWhole<float>());
    else
      in.readBox(1, product.length(1), 1, product.length(2), &product(1, 1));
    for (const CellBox& c : cells) {
      const double w = weight(c.n);
      for (int y = c.y0; y <= c.y1; ++y)
        for (int x = c.x0; x <= c.x1; ++x)
          target(x, y) = static_cast<float>(target(x, y) + w * product(x, y));
    }
  };
  const std::vector<dia_detail::BackgroundTerm>& background = e.layout().background();
  if (imageMode)
    for (int p = 1; p <= e.nbg; ++p)
      addWeighted(frames.backgr, dia_detail::parameterFile(e.refpath, background, p),
                  [&](int n) { return e.coef(p, n); });
  for (int p = e.nbg + 1; p <= e.mat; ++p) {
    if (imageMode)
      addWeighted(frames.image_rk, dia_detail::parameterFile(e.refpath, background, p),
                  [&](int n) { return e.coef(p, n); });
    else
      addWeighted(frames.image_rk,
                  dia_detail::parameterFile(e.refpath, background, p, dia_detail::ParameterFile::variance),
                  [&](int n) { return e.coef(p, n) * e.coef(p, n); });
  }
}

// Per cell, the flux factor taken out (or, without norm_kern, the background added) and the
// image side formed; conv_a gets the factor (verbose > 3, kern_order 0).
void applyCellFactors(diffima& e, bool imageMode, const std::vector<CellBox>& cells,
                      ConvolutionFrames& frames) {
  const int V = e.verbose;
  orv::MArray<float, 2>&backgr = frames.backgr, &image_rk = frames.image_rk, &nimage_i = frames.nimage_i;
  for (const CellBox& c : cells) {
    const double f = e.cell_factor(c.n), sf = e.cell_factor_err(c.n);
    const float ff = static_cast<float>(f), f2 = static_cast<float>(f * f);
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) {
        if (V > 3 && e.kern_order == 0) e.conv_a(x, y) = ff;
        if (imageMode && !e.norm_kern) {
          image_rk(x, y) = backgr(x, y) + image_rk(x, y);
          nimage_i(x, y) = e.image_i(x, y);
        } else if (imageMode) {
          image_rk(x, y) = image_rk(x, y) / ff;
          nimage_i(x, y) = static_cast<float>(static_cast<float>(e.image_i(x, y) - backgr(x, y)) / f);
        } else if (!e.norm_kern) {
          nimage_i(x, y) = e.e2image_i(x, y);
        } else {
          image_rk(x, y) = image_rk(x, y) / f2;
          if (!e.conv_flag) {
            const double a = e.e2image_i(x, y) / f, b = e.image_i(x, y) / (f * f) * sf;
            nimage_i(x, y) = static_cast<float>(std::sqrt(a * a + b * b));
          } else {
            nimage_i(x, y) = static_cast<float>(e.e2image_i(x, y) / std::fabs(f));
          }
        }
      }
  }
}

// image_rk cleared outside the convolution mask and nimage_i where the image has no data; mode
// 0 marks −1 where the reference or the image does.
void maskConvolution(const diffima& e, int mode, const orv::MArray<float, 2>& reference,
                     const orv::MArray<short, 2>& mask, ConvolutionFrames& frames) {
  for (int y = e.my0; y <= e.my1; ++y)
    for (int x = e.mx0; x <= e.mx1; ++x) {
      if (mask(x, y) == 0) frames.image_rk(x, y) = 0.0f;
      if (e.image_i(x, y) == 0.0f) frames.nimage_i(x, y) = 0.0f;
      if (mode == 0) {
        if (reference(x, y) == -1.0f) frames.image_rk(x, y) = -1.0f;
        if (e.image_i(x, y) == -1.0f) frames.nimage_i(x, y) = -1.0f;
      }
    }
}

// The frames as diagnostic images.
void writeConvolutionFrames(bool imageMode, const ConvolutionFrames& frames) {
  orv::writeFitsImage(imageMode ? "image_rk.fits" : "e2.image_rk.fits", frames.image_rk);
  orv::writeFitsImage(imageMode ? "nimage_i.fits" : "e.nimage_i.fits", frames.nimage_i);
  if (imageMode) orv::writeFitsImage("backgr.fits", frames.backgr);
}

// rk and dif over the image from the frames: the model and the difference, or their errors;
// conv_b gets the background (verbose > 3).
void convolutionResults(diffima& e, bool imageMode, const ConvolutionFrames& frames, const orv::Range& ix,
                        const orv::Range& iy, orv::MArray<float, 2>& rk, orv::MArray<float, 2>& dif) {
  const int V = e.verbose;
  rk.makeReference(orv::MArray<float, 2>(ix, iy));
  rk = 0.0f;
  dif.makeReference(orv::MArray<float, 2>(ix, iy));
  dif = 0.0f;
  for (int y = e.my0; y <= e.my1; ++y)
    for (int x = e.mx0; x <= e.mx1; ++x) {
      const float r = frames.image_rk(x, y), s = frames.nimage_i(x, y);
      if (imageMode) {
        rk(x, y) = r;
        dif(x, y) = (s != 0.0f && r != 0.0f) ? s - r : 0.0f;
        if (V > 3) e.conv_b(x, y) = frames.backgr(x, y);
      } else {
        rk(x, y) = r > 0.0f ? std::sqrt(r) : r;
        if (r > 0.0f && s > 0.0f)
          dif(x, y) = std::sqrt(s * s + r);
        else
          dif(x, y) = (s == -1.0f || r == -1.0f) ? -1.0f : 0.0f;
      }
    }
}

}  // namespace

// The stages of convolve that reach the engine's private state: the check of the area and the
// cell grid of the last fit.
struct ConvolutionStages {
  // The cells that convolve uses, in cell order: more than 10·mat usable pixels and a non-zero
  // flux factor to divide by.
  static std::vector<CellBox> convolutionCells(const diffima& e) {
    int cells = 0;
    e.forEachCell__([&](int, int, int, int, int) { ++cells; });
    orv::MArray<int, 1> good_pixels(cells);
    good_pixels = 0;
    e.forEachCell__([&](int n, int x0, int x1, int y0, int y1) {
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) good_pixels(n) += e.imask(x, y) ? 1 : 0;
    });
    if (e.verbose > 2)
      std::cout << " AREAS: " << cells << std::endl << " GOOD_PIXELS = " << good_pixels << std::endl;
    std::vector<CellBox> used;
    e.forEachCell__([&](int n, int x0, int x1, int y0, int y1) {
      if (good_pixels(n) > 10 * e.mat && e.cell_factor(n) != 0.0) used.push_back({n, x0, x1, y0, y1});
    });
    return used;
  }

  // The full-frame convolution of convolve, in the order of its stages.
  static int run(diffima& e, const orv::MArray<float, 2>& img, orv::MArray<float, 2>& rk,
                 orv::MArray<float, 2>& dif, int mode) {
    const bool imageMode = mode == 1;
    if (!imageMode && (e.no_ref_error || e.no_image_error)) return -1;
    const orv::Range ix(img.first(1), img.last(1)), iy(img.first(2), img.last(2));
    if (!e.convolutionAreaOk__(ix, iy)) return -1;
    try {
      const int V = e.verbose;
      if (V > 3) clearConvolutionMaps(e, ix, iy);
      ConvolutionFrames frames = convolutionFrames(e);
      const orv::MArray<float, 2> reference =
          orv::FitsOpenFile(e.refpath +
                            (imageMode ? dia_detail::modifiedReference : dia_detail::referenceVariance))
              .read<float>(e.bx0, e.bx1, e.by0, e.by1);
      const orv::MArray<short, 2> mask =
          orv::FitsOpenFile(e.refpath + (imageMode ? dia_detail::convMask : dia_detail::varianceConvMask))
              .read<short>(e.mx0, e.mx1, e.my0, e.my1);
      if (V > 2) {
        std::cout << "convolve: image_r Array" << std::endl;
        reference.describeSelf();
      }
      const long t0 = static_cast<long>(std::time(nullptr));
      if (V > 2) std::cout << "  nbg+1 = " << e.nbg + 1 << "  mat   = " << e.mat << std::endl;

      const std::vector<CellBox> cells = convolutionCells(e);
      sumConvolvedProducts(e, imageMode, cells, frames);
      applyCellFactors(e, imageMode, cells, frames);
      maskConvolution(e, mode, reference, mask, frames);
      if (V > 2) writeConvolutionFrames(imageMode, frames);
      const long t1 = static_cast<long>(std::time(nullptr));
      if (V > 2) std::cout << std::endl << " convolution   ended after " << t1 - t0 << " sec" << std::endl;
      convolutionResults(e, imageMode, frames, ix, iy, rk, dif);
    } catch (const std::bad_alloc&) {
      throw;  // memory ran out: the program says so, naming the image
    } catch (const std::exception& ex) {
      dia_fatal(ex.what(), 1);
    }
    return 0;
  }
};

int diffima::convolve(const orv::MArray<float, 2>& img, orv::MArray<float, 2>& rk, orv::MArray<float, 2>& dif,
                      int mode) {
  return ConvolutionStages::run(*this, img, rk, dif, mode);
}
