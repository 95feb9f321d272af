// The reference, or its variance, correlated directly with the fitted kernel of each cell,
// or with a kernel rebuilt at every pixel when the kernel varies over the image.
#include <cmath>
#include <ctime>
#include <iostream>
#include <new>

#include "dia/dia.h"
#include "dia/dia_fatal.h"
#include "dia/parameter_layout.h"
#include "dia/products/names.h"
#include "orv/fits/fits_open_file.h"

namespace {

void printFitArea(const diffima& e) {
  std::cout << " mx0 = " << e.mx0 << std::endl
            << " mx1 = " << e.mx1 << std::endl
            << " my0 = " << e.my0 << std::endl
            << " my1 = " << e.my1 << std::endl;
}

// What the correlation prints before it reads the products.
void printConvolutionHeads(const diffima& e, bool variance) {
  const int V = e.verbose;
  if (V > (variance ? 1 : 2)) std::cout << "  nbg+1 = " << e.nbg + 1 << "  mat   = " << e.mat << std::endl;
  if (!variance && V > 1) std::cout << " ############# Convolution image ########### " << std::endl;
  if (variance && V > 0) {
    std::cout << " ############# convolution error image ########### " << std::endl;
    if (V > 2) printFitArea(e);
  }
}

// The products the correlation reads: the modified reference (or its variance) over the basis
// area and its convolution mask over the fit area.
struct KernelInputs {
  orv::MArray<float, 2> image_r;
  orv::MArray<short, 2> mask;
};

KernelInputs readKernelInputs(const diffima& e, bool variance) {
  KernelInputs in;
  in.image_r.makeReference(orv::FitsOpenFile(e.refpath + (variance ? dia_detail::referenceVariance
                                                                   : dia_detail::modifiedReference))
                               .read<float>(e.bx0, e.bx1, e.by0, e.by1));
  if (e.verbose > 2) {
    std::cout << (variance ? "convolve: e2image_r Array" : "convolve: image_r Array  ") << std::endl;
    in.image_r.describeSelf();
  }
  in.mask.makeReference(
      orv::FitsOpenFile(e.refpath + (variance ? dia_detail::varianceConvMask : dia_detail::convMask))
          .read<short>(e.mx0, e.mx1, e.my0, e.my1));
  return in;
}

// The kernel of every cell in float, squared for the variance; filled only for a kernel
// constant over the image (kern_order 0).
orv::MArray<float, 3> cellKernels(const diffima& e, bool variance) {
  const orv::MArray<double, 3>& kern = e.kern;
  orv::MArray<float, 3> kernels(e.range_x, e.range_y, orv::Range(kern.first(3), kern.last(3)));
  if (e.kern_order == 0)
    for (int n = kern.first(3); n <= kern.last(3); ++n)
      for (int j = -e.hy; j <= e.hy; ++j)
        for (int i = -e.hx; i <= e.hx; ++i)
          kernels(i, j, n) = static_cast<float>(variance ? kern(i, j, n) * kern(i, j, n) : kern(i, j, n));
  return kernels;
}

// The cell and its stamps, as the image correlation prints them.
void printCell(const diffima& e, int n, int x0, int x1, int y0, int y1) {
  if (e.verbose > 2)
    std::cout << " ######## " << n << " ######### " << std::endl
              << " number of stamps(" << n << ") = " << e.hits(n) << std::endl;
  std::cout << "fx0 = " << x0 << std::endl
            << "fx1 = " << x1 << std::endl
            << "fy0 = " << y0 << std::endl
            << "fy1 = " << y1 << std::endl;
}

// Cell n, [x0 … x1] × [y0 … y1], correlated with its own kernel K by convolve2d_circ over the
// cell and the kernel's margin; masked pixels get 0.
void correlateCellWithItsKernel(const diffima& e, bool variance, const orv::MArray<float, 2>& K,
                                const KernelInputs& in, int x0, int x1, int y0, int y1,
                                orv::MArray<float, 2>& image_rk) {
  const int V = e.verbose;
  if (V > 1 && !variance) std::cout << " ... start convolution ... " << std::endl;
  // The view keeps image coordinates, so the result is indexed like the cell.
  orv::MArray<float, 2> image_r_big =
      in.image_r(orv::Range(x0 - e.hx, x1 + e.hx), orv::Range(y0 - e.hy, y1 + e.hy));
  image_r_big.setBase(x0 - e.hx, y0 - e.hy);
  const orv::MArray<float, 2> image_rk_big = convolve2d_circ(K, image_r_big);
  if (V > 3 && !variance) {
    std::cout << "convolve: image_r_big  " << std::endl;
    image_r_big.describeSelf();
    std::cout << "convolve: image_rk_big  " << std::endl;
    image_rk_big.describeSelf();
    std::cout << "convolve: image_rk      " << std::endl;
    image_rk.describeSelf();
    std::cout << "convolve: rmask_conv  " << std::endl;
    in.mask.describeSelf();
  }
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) image_rk(x, y) = in.mask(x, y) != 0 ? image_rk_big(x, y) : 0.0f;
  if (V > 1 && !variance) std::cout << " ... convolution ended ... " << std::endl;
}

// out over rx × ry: the correlation over the fit area, its square root for the variance (−1
// kept, other values not above 0 giving 0), 0 elsewhere.
void storeCorrelation(const diffima& e, bool variance, const orv::MArray<float, 2>& image_rk,
                      const orv::Range& rx, const orv::Range& ry, orv::MArray<float, 2>& out) {
  out.makeReference(orv::MArray<float, 2>(orv::Range(rx.first, rx.first + rx.length - 1),
                                          orv::Range(ry.first, ry.first + ry.length - 1)));
  out = 0.0f;
  for (int y = e.my0; y <= e.my1; ++y)
    for (int x = e.mx0; x <= e.mx1; ++x) {
      const float v = image_rk(x, y);
      out(x, y) = !variance ? v : v > 0.0f ? std::sqrt(v) : v == -1.0f ? -1.0f : 0.0f;
    }
}

}  // namespace

// The stages of the direct correlation that reach the engine's private state: the check of the
// area and the cell grid of the last fit.
struct KernelConvolutionStages {
  using KernelTerm = dia_detail::KernelTerm;

  // Kernel of cell n rebuilt for the pixel (x, y) from the coefficients and the spatial terms.
  static void rebuildKernel(diffima& e, int n, int x, int y, const std::vector<KernelTerm>& terms) {
    for (int j = -e.hy; j <= e.hy; ++j)
      for (int i = -e.hx; i <= e.hx; ++i) e.kern(i, j, n) = 0.0;
    for (int p = e.nbg + 1; p <= e.mat; ++p) {
      const KernelTerm& t = terms[p - e.nbg - 1];
      double P = 1.0;
      for (int k = 0; k < t.delx; ++k) P *= x;
      for (int l = 0; l < t.dely; ++l) P *= y;
      const double c = e.coef(p, n);
      for (int j = -e.hy; j <= e.hy; ++j)
        for (int i = -e.hx; i <= e.hx; ++i) e.kern(i, j, n) += (c * e.basis(i, j, p)) * P;
    }
  }

  // Cell n, [x0 … x1] × [y0 … y1], correlated pixel by pixel with the kernel rebuilt there, the
  // variance with its square; a masked pixel gets 0 (−1 where the variance marks −1).
  static void correlateCellPixelByPixel(diffima& e, bool variance, const KernelInputs& in,
                                        const std::vector<KernelTerm>& terms, int n, int x0, int x1, int y0,
                                        int y1, orv::MArray<float, 2>& image_rk) {
    const int V = e.verbose;
    for (int y = y0; y <= y1; ++y) {
      if (V > 4) std::cout << y << " " << std::flush;
      for (int x = x0; x <= x1; ++x) {
        if (in.mask(x, y) != 1) {
          image_rk(x, y) = (variance && in.image_r(x, y) == -1.0f) ? -1.0f : 0.0f;
          continue;
        }
        if (V > 4) std::cout << "." << std::flush;
        rebuildKernel(e, n, x, y, terms);
        float sum = 0.0f;
        for (int j = -e.hy; j <= e.hy; ++j)
          for (int i = -e.hx; i <= e.hx; ++i) {
            if (!e.quad(i, j)) continue;
            const double k = e.kern(i, j, n);
            sum = static_cast<float>(sum +
                                     static_cast<double>(in.image_r(x + i, y + j)) * (variance ? k * k : k));
          }
        image_rk(x, y) = sum;
      }
    }
  }

  // The direct correlation of convolve_kern (variance false) and convolve_kern_e (true).
  static int run(diffima& e, bool variance, const orv::Range& rx, const orv::Range& ry,
                 orv::MArray<float, 2>& out) {
    const int V = e.verbose;
    if (V > 0) std::cout << " ##################### convolve_kern ################ " << std::endl;
    if (variance && e.no_ref_error) return 0;
    if (!e.convolutionAreaOk__(rx, ry)) return -1;
    try {
      if (V > 2 && !variance) printFitArea(e);
      const long t0 = static_cast<long>(std::time(nullptr));
      printConvolutionHeads(e, variance);
      KernelInputs in = readKernelInputs(e, variance);
      orv::MArray<float, 2> image_rk(orv::Range(e.mx0, e.mx1), orv::Range(e.my0, e.my1));
      image_rk = 0.0f;
      // With a kernel per cell the variance takes the squared kernel.
      const orv::MArray<float, 3> kernels = cellKernels(e, variance);
      const std::vector<KernelTerm> terms = dia_detail::kernelTerms(e.layout());
      e.forEachCell__([&](int n, int x0, int x1, int y0, int y1) {
        if (!variance) printCell(e, n, x0, x1, y0, y1);
        if (e.cell_factor(n) == 0.0) return;  // not fitted: no kernel to apply
        if (e.kern_order == 0) {
          const orv::MArray<float, 2> K(kernels, orv::Range::all(), orv::Range::all(), n);
          correlateCellWithItsKernel(e, variance, K, in, x0, x1, y0, y1, image_rk);
        } else {
          correlateCellPixelByPixel(e, variance, in, terms, n, x0, x1, y0, y1, image_rk);
        }
      });
      in.image_r.free();
      const long t1 = static_cast<long>(std::time(nullptr));
      if (V > (variance ? 1 : 2))
        std::cout << std::endl << " convolution   ended after " << t1 - t0 << " sec" << std::endl;
      storeCorrelation(e, variance, image_rk, rx, ry, out);
    } catch (const std::bad_alloc&) {
      throw;  // memory ran out: the program says so, naming the image
    } catch (const std::exception& ex) {
      dia_fatal(ex.what(), 1);
    }
    return 0;
  }
};

int diffima::convolve_kern(orv::Range rx, orv::Range ry, orv::MArray<float, 2>& out) {
  return KernelConvolutionStages::run(*this, false, rx, ry, out);
}

int diffima::convolve_kern_e(orv::Range rx, orv::Range ry, orv::MArray<float, 2>& out) {
  return KernelConvolutionStages::run(*this, true, rx, ry, out);
}
