// Full-frame convolution with the fitted kernel, from the stored basis-convolved references:
// the model of the image, the image side and their difference, or their errors.
#include <cmath>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "dia/dia.h"
#include "dia/parameter_layout.h"
#include "dia/product_names.h"
#include "orv/fits/fits_image.h"
#include "orv/fits/fits_open_file.h"

bool diffima::convolutionAreaOk__(const orv::Range& rx, const orv::Range& ry) const {
  const bool ok = fitCompleted__() && rx.first <= mx0 && rx.last >= mx1 && ry.first <= my0 && ry.last >= my1;
  if (!ok) std::cerr << "wrong area in diffima" << std::endl;
  return ok;
}

int diffima::convolve(const orv::MArray<float, 2>& img, orv::MArray<float, 2>& rk, orv::MArray<float, 2>& dif,
                      int mode) {
  const bool imageMode = mode == 1;
  if (!imageMode && (no_ref_error || no_image_error)) return -1;
  const orv::Range ix(img.first(1), img.last(1)), iy(img.first(2), img.last(2));
  if (!convolutionAreaOk__(ix, iy)) return -1;
  try {
    const int V = verbose;
    if (V > 3) clearConvolutionMaps__(ix, iy);
    ConvolutionFrames frames = convolutionFrames__();
    const orv::MArray<float, 2> reference =
        orv::FitsOpenFile(refpath + (imageMode ? dia_files::modifiedReference : dia_files::referenceVariance))
            .read<float>(bx0, bx1, by0, by1);
    const orv::MArray<short, 2> mask =
        orv::FitsOpenFile(refpath + (imageMode ? dia_files::convMask : dia_files::varianceConvMask))
            .read<short>(mx0, mx1, my0, my1);
    if (V > 2) {
      std::cout << "convolve: image_r Array" << std::endl;
      reference.describeSelf();
    }
    const long t0 = static_cast<long>(std::time(nullptr));
    if (V > 2) std::cout << "  nbg+1 = " << nbg + 1 << "  mat   = " << mat << std::endl;

    const std::vector<CellBox> cells = convolutionCells__();
    sumConvolvedProducts__(imageMode, cells, frames);
    applyCellFactors__(imageMode, cells, frames);
    maskConvolution__(mode, reference, mask, frames);
    if (V > 2) writeConvolutionFrames__(imageMode, frames);
    const long t1 = static_cast<long>(std::time(nullptr));
    if (V > 2) std::cout << std::endl << " convolution   ended after " << t1 - t0 << " sec" << std::endl;
    convolutionResults__(imageMode, frames, ix, iy, rk, dif);
  } catch (const std::exception& e) {
    dia_fatal(e.what(), 1);
  }
  return 0;
}

void diffima::clearConvolutionMaps__(const orv::Range& ix, const orv::Range& iy) {
  conv_a.makeReference(orv::MArray<float, 2>(ix, iy));
  conv_a = 0.0f;
  conv_b.makeReference(orv::MArray<float, 2>(ix, iy));
  conv_b = 0.0f;
}

diffima::ConvolutionFrames diffima::convolutionFrames__() const {
  const orv::Range fx(mx0, mx1), fy(my0, my1);
  ConvolutionFrames frames{orv::MArray<float, 2>(fx, fy), orv::MArray<float, 2>(fx, fy),
                           orv::MArray<float, 2>(fx, fy)};
  frames.backgr = 0.0f;
  frames.image_rk = 0.0f;
  frames.nimage_i = 0.0f;
  return frames;
}

std::vector<diffima::CellBox> diffima::convolutionCells__() const {
  int cells = 0;
  forEachCell__([&](int, int, int, int, int) { ++cells; });
  orv::MArray<int, 1> good_pixels(cells);
  good_pixels = 0;
  forEachCell__([&](int n, int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) good_pixels(n) += imask(x, y) ? 1 : 0;
  });
  if (verbose > 2)
    std::cout << " AREAS: " << cells << std::endl << " GOOD_PIXELS = " << good_pixels << std::endl;
  std::vector<CellBox> used;
  forEachCell__([&](int n, int x0, int x1, int y0, int y1) {
    if (good_pixels(n) > 10 * mat && cell_factor(n) != 0.0) used.push_back({n, x0, x1, y0, y1});
  });
  return used;
}

void diffima::sumConvolvedProducts__(bool imageMode, const std::vector<CellBox>& cells,
                                     ConvolutionFrames& frames) const {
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
  const std::vector<dia_layout::BackgroundTerm> background = dia_layout::backgroundTerms(bg_order);
  if (imageMode)
    for (int p = 1; p <= nbg; ++p)
      addWeighted(frames.backgr, dia_files::parameterFile(refpath, background, p),
                  [&](int n) { return coef(p, n); });
  for (int p = nbg + 1; p <= mat; ++p) {
    if (imageMode)
      addWeighted(frames.image_rk, dia_files::parameterFile(refpath, background, p),
                  [&](int n) { return coef(p, n); });
    else
      addWeighted(frames.image_rk,
                  dia_files::parameterFile(refpath, background, p, dia_files::ParameterFile::variance),
                  [&](int n) { return coef(p, n) * coef(p, n); });
  }
}

void diffima::applyCellFactors__(bool imageMode, const std::vector<CellBox>& cells,
                                 ConvolutionFrames& frames) {
  const int V = verbose;
  orv::MArray<float, 2>&backgr = frames.backgr, &image_rk = frames.image_rk, &nimage_i = frames.nimage_i;
  for (const CellBox& c : cells) {
    const double f = cell_factor(c.n), sf = cell_factor_err(c.n);
    const float ff = static_cast<float>(f), f2 = static_cast<float>(f * f);
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) {
        if (V > 3 && kern_order == 0) conv_a(x, y) = ff;
        if (imageMode && !norm_kern) {
          image_rk(x, y) = backgr(x, y) + image_rk(x, y);
          nimage_i(x, y) = image_i(x, y);
        } else if (imageMode) {
          image_rk(x, y) = image_rk(x, y) / ff;
          nimage_i(x, y) = static_cast<float>(static_cast<float>(image_i(x, y) - backgr(x, y)) / f);
        } else if (!norm_kern) {
          nimage_i(x, y) = e2image_i(x, y);
        } else {
          image_rk(x, y) = image_rk(x, y) / f2;
          if (!conv_flag) {
            const double a = e2image_i(x, y) / f, b = image_i(x, y) / (f * f) * sf;
            nimage_i(x, y) = static_cast<float>(std::sqrt(a * a + b * b));
          } else {
            nimage_i(x, y) = static_cast<float>(e2image_i(x, y) / std::fabs(f));
          }
        }
      }
  }
}

void diffima::maskConvolution__(int mode, const orv::MArray<float, 2>& reference,
                                const orv::MArray<short, 2>& mask, ConvolutionFrames& frames) const {
  for (int y = my0; y <= my1; ++y)
    for (int x = mx0; x <= mx1; ++x) {
      if (mask(x, y) == 0) frames.image_rk(x, y) = 0.0f;
      if (image_i(x, y) == 0.0f) frames.nimage_i(x, y) = 0.0f;
      if (mode == 0) {
        if (reference(x, y) == -1.0f) frames.image_rk(x, y) = -1.0f;
        if (image_i(x, y) == -1.0f) frames.nimage_i(x, y) = -1.0f;
      }
    }
}

void diffima::writeConvolutionFrames__(bool imageMode, const ConvolutionFrames& frames) const {
  orv::writeFitsImage(imageMode ? "image_rk.fits" : "e2.image_rk.fits", frames.image_rk);
  orv::writeFitsImage(imageMode ? "nimage_i.fits" : "e.nimage_i.fits", frames.nimage_i);
  if (imageMode) orv::writeFitsImage("backgr.fits", frames.backgr);
}

void diffima::convolutionResults__(bool imageMode, const ConvolutionFrames& frames, const orv::Range& ix,
                                   const orv::Range& iy, orv::MArray<float, 2>& rk,
                                   orv::MArray<float, 2>& dif) {
  const int V = verbose;
  rk.makeReference(orv::MArray<float, 2>(ix, iy));
  rk = 0.0f;
  dif.makeReference(orv::MArray<float, 2>(ix, iy));
  dif = 0.0f;
  for (int y = my0; y <= my1; ++y)
    for (int x = mx0; x <= mx1; ++x) {
      const float r = frames.image_rk(x, y), s = frames.nimage_i(x, y);
      if (imageMode) {
        rk(x, y) = r;
        dif(x, y) = (s != 0.0f && r != 0.0f) ? s - r : 0.0f;
        if (V > 3) conv_b(x, y) = frames.backgr(x, y);
      } else {
        rk(x, y) = r > 0.0f ? std::sqrt(r) : r;
        if (r > 0.0f && s > 0.0f)
          dif(x, y) = std::sqrt(s * s + r);
        else
          dif(x, y) = (s == -1.0f || r == -1.0f) ? -1.0f : 0.0f;
      }
    }
}
