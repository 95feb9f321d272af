// The difference-imaging engine diffima, its footprint correlation convolve2d_circ and the
// module's Gauss-Jordan entry dia_gaussj.
#ifndef DIA_DIA_H
#define DIA_DIA_H

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "dia/parameter_layout.h"
#include "dia/products/origin.h"
#include "orv/fits/fits.h"
#include "orv/marray.h"
#include "util/region.h"

namespace dia_detail {
class ProductSet;
}

// A model of the convolution kernel that turns a reference image into a current image, the
// products prepared from the reference, and the results of a kernel and background fit over
// cells of the field.
//
// Fitted parameters are numbered from 1: the background terms x^i·y^j (i + j ≤ bg_order, i
// outer) first, then the kernel parameters, one per basis function and spatial term. Basis
// function images are indexed −hx … hx by −hy … hy; images are indexed in image coordinates
// (x in dimension 1, y in dimension 2). Bad arguments to the constructor end the process with
// status 255 after a message on standard error.
//
// Typical use (ref, eref, img, eimg: orv::MArray<float, 2> images and their errors, one standard
// deviation per pixel, with equal index ranges):
//
//   orv::MArray<int, 1> d(3);                 // per Gaussian of the kernel basis: the degree of
//   orv::MArray<double, 1> sig(3);            // its polynomial, and its width σ in pixels
//   d = ...; sig = ...;
//   const int half[2] = {10, 10};             // kernel half sizes hx, hy in pixels
//   diffima engine(d, sig, half, 0, 0, 1, 0.0, "refdir/", false);  // flux_basis 1: see below
//   util::Region area(2);                     // fit area; all 0: the whole image
//   engine.calc_reference(ref, eref, area, 0, "");   // first: the reference products, once
//   engine.calc_kern(img, eimg, area, 0, false, 1, 1);  // then per image: one cell
//   // engine.factor ± engine.factor_err: flux factor; engine.constant ± constant_err: background
//
// Constructor: kern_order, the order of the kernel's variation over the field (0 constant);
// bg_order, the order of the background polynomial (< 0 none); flux_basis, the kernel basis
// function that carries the flux, counted among the kernel parameters from 1 (parameter
// nbg + flux_basis): it must name a basis function with no negative value, such as 1, the first
// Gaussian's constant term; the other such functions give it their flux, so that its coefficient
// is the flux factor and its variance factor_err. With 0 no function carries the flux:
// factor is still the kernel's sum, but factor_err is 0, not its error. scale, when > 0 the
// reference's flux scale, held fixed; refpath, put before the names of the reference products (a
// folder ends in '/'); keep_zero_var, keep reference pixels with data and zero error.
// calc_kern: img and eimg, indexed as the reference was (from 1, of its extent), with equal
// index ranges; lef, cell edge in pixels (0 one cell); circ, circular cells; nx, ny, cells in x
// and y when both are given (not 0). Negative cell edges and counts are refused.
//
// The contract of the public calls. The constructor's arguments: d and sig indexed from 1, of one
// length, degrees >= 0, widths finite and above 0; half sizes >= 0; kern_order >= 0; flux_basis
// as above; any other ends the process with status 255 after a message. calc_reference and
// calc_kern answer 0 for a measurement and -1, after a message on standard error, for every
// refusal and for a fit that measured nothing. A fit needs more than 10 usable pixels per
// parameter (mat) in a cell: an area, a reference or cells that hold no more (orders the pixels
// cannot hold) are refused before the work. After -1 from a fit that ran, factor and constant are
// 0 and factor_err and constant_err -1: no error can be negative, so no measurement reads so.
// Each cell that was not fitted is marked alike in the per-cell arrays (cell_factor and
// cell_constant 0, cell_factor_err and cell_constant_err -1) and in write_table's rows; a fitted
// cell has finite results and errors >= 0 (constant_err 1e10 without a background term).
//
// The constructor forms the kernel basis, tens of thousands of exponentials; the engine caches
// nothing beyond it and the results of its last call. A caller that fits many small boxes keeps
// one engine and moves its stamp (stampxy) from box to box, clearing the fit and basis areas
// (mx0 … by1) so that each calc_kern places them as on a new engine.
class diffima {
 public:
  bool conv_flag = false;  // read by convolve only
  bool norm_kern = true;   // calc_kern divides each cell's kernel by its flux factor
  int verbose = 0;         // messages and diagnostic files appear above per-operation thresholds
  double factor = 0.0;     // results of the last calc_kern
  double factor_err = 0.0;
  double constant = 0.0;
  double constant_err = 0.0;
  bool keep_zero_var;  // reference pixels with data and zero error are kept
  int ngauss = 0;
  int kern_order;                          // order of the spatial variation of the kernel
  int bg_order;                            // order of the background polynomial, < 0: none
  int flux_basis;                          // the flux basis is parameter nbg + flux_basis
  float scale;                             // reference scale, used when > 0 (then the flux is held at 1)
  int cut_radius = 0;                      // radius cut around bad reference pixels
  int nbg = 0;                             // number of background parameters
  int mat = 0;                             // index of the last parameter
  int mx0 = 0, mx1 = 0, my0 = 0, my1 = 0;  // fit area (m-area), inclusive
  int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;  // basis area: the fit area widened by hx, hy, clipped to the image
  int lef = 0;                             // cell edge of the last calc_kern
  int lefx = 0, lefy = 0;                  // steps of the cell grid
  int hx, hy;                              // kernel half sizes
  orv::Range range_x, range_y;             // −hx … hx, −hy … hy
  orv::MArray<bool, 1> positiv;            // nbg+1 … mat: basis function has no negative value
  orv::MArray<bool, 2> quad;               // the elliptic footprint over range_x × range_y
  orv::MArray<bool, 2> imask;              // usable image pixels over the fit area
  orv::MArray<int, 1> d;                   // polynomial degree per Gaussian
  orv::MArray<int, 1> good;                // usable pixels per cell
  orv::MArray<int, 1> hits;                // stamps reaching each cell
  orv::MArray<float, 2> image_i;           // the image over the fit area
  orv::MArray<float, 2> e2image_i;         // its error values over the fit area
  orv::MArray<double, 1> sig;              // σ per Gaussian
  orv::MArray<double, 3> kern;             // range_x × range_y × cells
  orv::MArray<double, 3> basis;            // range_x × range_y × (nbg+1 … mat)
  orv::MArray<double, 3> quad_basis;
  orv::MArray<double, 2> coef;  // (1 … mat) × cells
  orv::MArray<double, 2> coef_var;
  orv::MArray<double, 1> NB;  // normalisers, nbg+1 … mat
  orv::MArray<double, 1> cell_factor;
  orv::MArray<double, 1> cell_factor_err;
  orv::MArray<double, 1> cell_constant;
  orv::MArray<double, 1> cell_constant_err;
  // For each solved cell, the relative change that one more improvement step of its solve would
  // make to the result a caller reads (dia_detail::improvementChange): the flux factor's
  // coefficient, or with the flux held fixed the background constant's; 0 for a cell that was not
  // solved or has no such term. A near-singular normal matrix shows here: a caller refuses a
  // result that its solve does not hold.
  orv::MArray<double, 1> cell_solve_change;
  orv::MArray<double, 2> mm;   // normal matrix of the current cell
  orv::MArray<double, 1> vv;   // its right-hand side
  orv::MArray<float, 4> cc;    // x, y, parameter, stamp: basis-convolved references in memory
  orv::MArray<float, 4> e2cc;  // their variances
  orv::MArray<float, 2> kern_mosaic;
  orv::MArray<float, 2> coef_map;
  orv::MArray<float, 2> conv_a;
  orv::MArray<float, 2> conv_b;
  std::string refpath;           // put unchanged before every reference product name
  bool use_calc_mask = false;    // calc_basis limits by rmask_calc instead of rmask_conv
  bool basis_in_memory = false;  // keep the basis-convolved references in cc, e2cc
  int numberofstamps = 1;
  orv::MArray<int, 3> stampxy;  // (1 … 2) × (0 … 1) × (1 … numberofstamps): x/y, first/last
  bool no_ref_error = false;
  bool no_image_error = false;
  // When set, calc_kern reads the reference products through these open files, which must be
  // those of refpath and this engine's layout; a caller that fits many small boxes shares one
  // among its engines. Otherwise each call opens its own.
  std::shared_ptr<dia_detail::ProductSet> products;
  // The name of the reference step that this engine runs, recorded in the cards of its products.
  std::string product_step;
  // calc_kern reads the products and sums its normal matrix over blocks of as many whole rows of
  // a rectangle as hold no more than this many pixels (at least one row): the products are never
  // held whole. Every block size gives the same fit, bit for bit.
  static constexpr int kFitBlockPixels = 1 << 16;
  int fit_block_pixels = kFitBlockPixels;
  // calc_basis makes the products written to files in bands of this many rows (the kernel's
  // half height more on each side is read), so that it holds bands of them, never whole images.
  // Every band height gives the same products, byte for byte.
  static constexpr int kBasisBandRows = 512;
  int basis_band_rows = kBasisBandRows;

  // half points to hx then hy. d and sig share the caller's storage.
  diffima(orv::MArray<int, 1> d, orv::MArray<double, 1> sig, const int* half, int kern_order, int bg_order,
          int flux_basis, double scale, std::string refpath, bool keep_zero_var);
  ~diffima();
  diffima(const diffima&) = delete;
  diffima& operator=(const diffima&) = delete;

  void set_mx_bx(int mx0, int mx1, int bx0, int bx1);

  // The order of the fitted parameters, made once from the settings given to the constructor:
  // nbg and mat are its counts.
  const dia_detail::ParameterLayout& layout() const { return layout__; }

  // Reference step: modified reference, masks and basis-convolved references under refpath,
  // each file with the cards of its origin (product_origin, and one new identifier for all).
  // ref: indexed from 1; eref: its index ranges (standard deviations); area: 2 dimensions, a bound
  // of 0 is the image's; cut_radius >= 0; varmask: "" or a FITS image of the reference's extent.
  // Returns 0, or −1 (after a message) when the area is empty or smaller than the kernel
  // footprint, when the fit area holds no more usable reference pixels (finite, non-zero, with a
  // finite positive error) than 10 per parameter, when eref or the mask file do not match the
  // reference, when the mask file cannot be read (the message ends with the reader's reason),
  // or when a product it reads back was replaced by another run of the step. A refusal before the
  // products are made writes nothing.
  int calc_reference(const orv::MArray<float, 2>& ref, const orv::MArray<float, 2>& eref, util::Region& area,
                     int cut_radius, std::string varmask);
  int calc_reference_stamps(orv::MArray<float, 2>& ref, orv::MArray<float, 2>& eref, util::Region& area,
                            const orv::MArray<int, 3>& stamps, int cut_radius, std::string varmask);
  // The origin that the reference step of this engine records in every product it makes from
  // ref, its error image eref, the area and the image of the mask file (empty for none), but for
  // the identifier of the run, which each run draws anew.
  dia_detail::ProductOrigin product_origin(const orv::MArray<float, 2>& ref,
                                           const orv::MArray<float, 2>& eref, const util::Region& area,
                                           const orv::MArray<short, 2>& varmask) const;
  // The origin recorded in the products of the last reference step on this engine, its
  // identifier included; empty before one.
  const dia_detail::ProductOrigin& made_product_origin() const { return productOrigin__; }

  // Kernel and background fit over cells; results in factor, factor_err, constant,
  // constant_err. Returns 0, or −1 (after a message) for an empty area, a malformed stampxy, a
  // negative lef, nx or ny, an eimg of other index ranges than img, or an img that is not
  // indexed as the reference of the products (from 1, of its extent) — these leave the results
  // as they were — for a fit area or cells of no more than 10·mat pixels (refused before the
  // work, results as they were), and for a fit that fitted no cell (no cell with more than 10·mat
  // usable pixels and a regular, finite solution: an image of no data, an error image of zeros):
  // factor and constant 0, their errors -1. Any lef, nx, ny >= 0 is taken, INT_MAX too.
  int calc_kern(const orv::MArray<float, 2>& img, const orv::MArray<float, 2>& eimg, util::Region& area,
                int lef, bool circ, int nx, int ny);

  // The convolutions with the kernels of the last completed calc_kern: 0, or −1 after a message
  // when no fit is complete, the fit's area lies not inside rx × ry (img's ranges for convolve),
  // or the fit fitted no cell; unfitted cells are left out.
  // Full-frame convolution from the stored products: mode 1 image, else error (0 marks −1).
  int convolve(const orv::MArray<float, 2>& img, orv::MArray<float, 2>& rk, orv::MArray<float, 2>& dif,
               int mode);
  // Direct correlation of the reference (or its variance) with the fitted kernels.
  int convolve_kern(orv::Range rx, orv::Range ry, orv::MArray<float, 2>& out);
  int convolve_kern_e(orv::Range rx, orv::Range ry, orv::MArray<float, 2>& out);

  // One fixed-width row per cell of the last calc_kern (an unfitted cell with errors -1);
  // nothing before a completed fit.
  void write_table(std::ofstream& os, std::string name);
  // Writes image through out with its index bounds and a unit world-coordinate frame.
  static void write_ima(orv::FitsOut& out, const orv::MArray<float, 2>& image);
  // The same as the new file `file`: the one way a diagnostic image with its bounds is written.
  static void write_ima(const std::string& file, const orv::MArray<float, 2>& image);

 private:
  // The stages of the reference step in dia/reference_basis.cpp and dia/reference_masks.cpp.
  friend struct ReferenceBasisStages;
  friend struct ReferenceMaskStages;
  // The stages of the kernel fit in dia/calc_kern.cpp.
  friend struct KernelFitStages;
  // The stages of the direct correlation with the fitted kernels in dia/convolve_kern.cpp.
  friend struct KernelConvolutionStages;
  // The stages of the full-frame convolution in dia/convolve.cpp.
  friend struct ConvolutionStages;

  dia_detail::ParameterLayout layout__;
  // The image of the mask file of the running reference step, read once: its checksum goes
  // into the products' cards and getpicsRmasks masks by it.
  orv::MArray<short, 2> varmaskImage__;
  // The origin of the products of the running reference step, set when it starts.
  dia_detail::ProductOrigin productOrigin__;

  // True when the cell grid is the one of the last completed calc_kern.
  bool fitCompleted__() const;
  // Calls cell(n, x0, x1, y0, y1) for every cell of the grid of the last fit, in cell order.
  // The cell edges are formed in 64 bits: a step of any int (INT_MAX too) leaves the loop at the
  // area's end.
  template <class Cell>
  void forEachCell__(Cell cell) const {
    int n = 0;
    for (long long x0 = mx0; x0 <= mx1; x0 += lefx)
      for (long long y0 = my0; y0 <= my1; y0 += lefy)
        cell(++n, static_cast<int>(x0), static_cast<int>(std::min<long long>(x0 + lefx - 1, mx1)),
             static_cast<int>(y0), static_cast<int>(std::min<long long>(y0 + lefy - 1, my1)));
  }

  // False, after "wrong area in diffima", unless a fit is complete and rx × ry holds its area.
  bool convolutionAreaOk__(const orv::Range& rx, const orv::Range& ry) const;
};

// Correlation of image with kernel cut to the elliptic footprint inscribed in the kernel's
// box: result(x, y) = Σ k(i, j)·image(x + i, y + j), summed in float, j then i ascending,
// zero taps skipped. The result has the image's index ranges and is 0 where the kernel does
// not fit. Throws orv::RangeException for a kernel of even size.
template <class T, class K>
orv::MArray<T, 2> convolve2d_circ(const orv::MArray<K, 2>& kernel, const orv::MArray<T, 2>& image);

// Gauss-Jordan elimination with full pivoting on the n × n matrix a and right-hand side b:
// 0 with the solution in b and the inverse in a, −1 for a zero pivot.
int dia_gaussj(orv::MArray<double, 2>& a, int n, orv::MArray<double, 1>& b);

#endif
