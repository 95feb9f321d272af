#ifndef PSF_KORVEN_LIB_H
#define PSF_KORVEN_LIB_H

// The PSF library: a point-spread function on a fine grid of sub-pixel cells,
// its integration onto the pixel grid for every tabulated sub-pixel shift, PSF
// files, star injection and aperture photometry.
//
// Geometry: arrays are indexed (x, y), x along the image's first axis. Fine
// cell (a, b) is centred a/S, b/S pixels from the PSF centre; pixel (i, j) of
// the pixel grid collects the fine cells S·i - S/2 .. S·i + S/2 on each axis
// (S + 1 cells for even S: the border cells, shared with the neighbours, count
// half in each, so the pixel grid holds the fine grid's flux). Shift index sx stands
// for a star centre displaced by sx/P pixel from the centre of its pixel.
//
// Typical use (image and error: orv::MArray<float, 2>, sky subtracted, error the standard
// deviation of each pixel, indexed from 1; positions are image indices, pixel centres at whole
// numbers; lengths are in pixels):
//
//   psf first(6, 6, 7, 2);                  // B = 6, R = 6 px, S = 7 cells per pixel, K = 2
//   first.generate_gauss(3.0, 3.0, 0.0, 0);  // a first guess: FWHM 3 px
//   first.calc_base(5, 0);                   // P = 5 shifts per pixel: odd, and below S
//   orv::MArray<double, 1> x, y, flux;
//   first.find(image, error, x, y, flux, 10.0, 1e30, 5.0, "field", 0);  // whole pixel numbers
//   for (int k = 1; k <= x.numElements(); ++k)                          // to sub-pixel places
//     first.measure_pos(image, error, x(k), y(k), 5.0, 10, k, 0);       // (drop duplicates)
//   // PSF stars must be isolated: a neighbour inside a star's PSF box (2R + 1 = 13 px) adds its
//   // light to the PSF, and every flux measured with it comes out high (by per cent for a
//   // neighbour 9 px off). Keep the stars with no other star nearer than 13 px, after dropping
//   // duplicates (a second place within 1 px of a kept one is the same star):
//   //   alone(k) = no m != k with 1 <= hypot(x(m) - x(k), y(m) - y(k)) < 2 * 6 + 1
//   // then take the brightest of them (flux(k)) as brightX, brightY (indexed from 1).
//   psf model(6, 6, 7, 2);
//   model.create_psf(image, error, brightX, brightY, 0.0, 0.0, 0.0, 1.0, 8.0, 1.0, 10.0, false, 0);
//   model.normalize_psf();                   // fine grid sums to 1: fluxes are total counts
//   model.calc_base(5, 0);                   // again after every change of the fine grid
//   model.measure_pos(image, error, sx, sy, 5.0, 10, k, 0);
//   model.measure_flux(image, error, sx, sy, 5.0, f, ef, nchi, k, 0);
//
// The measurements (nchi_calc, mapping*, find, measure_pos, measure_flux, add_psf*) use the
// tables of calc_base: it must come after the fine grid is final and before them. create_psf
// needs each star's position to a fraction of a pixel (a catalogue's, or measure_pos's): the
// finder's whole pixel numbers smear the PSF by up to half a pixel, and every later position and
// flux measured with it is off (positions by tenths of a pixel, fluxes low by over ten per cent).
//
// The contract of every call, in one form. The arguments a call may take are stated with it;
// these hold for all of them:
// - Sizes (the constructor and the setters): 0 <= B <= kMaxHalfSize, R >= 0, S >= 1,
//   K <= kMaxInterpolation (a negative K is order 0), and N = R·S + S/2 <= kMaxHalfSize. An object
//   of other sizes has no arrays; every call that needs them refuses it, with a message.
// - Images: an image and its error image (standard deviations) share their index ranges, any
//   base; an error image of other index ranges (another extent, or the same pixels indexed from
//   another base) is refused by every call that reads both, as diffima refuses it. A pixel takes
//   part in a measurement or a fit only where its value is a number and its error a finite
//   positive number (a blank of an integer image, read as NaN, is left out as a pixel of error 0
//   is), whether it lies at the star's centre or not.
// - Positions: image indices, pixel centres at whole numbers. A position that is not a number,
//   or farther than 2^30 from 0, names no pixel.
// - Radii: a number >= 0 (inf takes the whole box of the PSF); a negative radius, or one that
//   is not a number, is no radius.
// - Values added or used as a level (fluxes, gains, skies): finite numbers.
// A call whose arguments lie outside its domain, or that measures nothing, gives the one answer
// of that call which no measurement can take, named with the call: flux 0 with an error of 1e100
// (nchi_calc, measure_flux) or -1.0 (aperture), nchi 1e100 (0 for nchi_calc_fast and its maps),
// status 1 (measure_pos) or a non-zero status (the profile fits); calls that change the object
// or an image leave it as it was. Every answer that is not one of these is a measurement: finite
// numbers, errors above 0, positions inside the image.
#include <ostream>
#include <string>

#include "numerics/marquardt.h"
#include "orv/marray.h"

// Elliptical Gaussian a1 + a2·exp(-(a3·u² + a4·v²)) about (a5, a6) at angle a7,
// the exponent clamped to [-22, 22]; u, v are the rotated offsets.
class Class_gauss_fit : public marquardt {
 public:
  using marquardt::marquardt;
  int funcs(double x, double y, const orv::MArray<double, 1>& a, double& yfit,
            orv::MArray<double, 1>& dyda) override;
};

// Elliptical Moffat a2·(1 + (a3·u)² + (a4·v)²)^-a8 about (a5, a6) at angle a7
// on the sky plane a1 + a9·x + a10·y. Where the profile underflows the plane
// alone is returned; where it would overflow the fit fails (-1).
class Class_moffat_fit : public marquardt {
 public:
  using marquardt::marquardt;
  int funcs(double x, double y, const orv::MArray<double, 1>& a, double& yfit,
            orv::MArray<double, 1>& dyda) override;
};

class psf {
 public:
  // Limits of the sizes (see the constructor): B and N = R·S + S/2 at most kMaxHalfSize, K at
  // most kMaxInterpolation; the three shift tables hold at most kMaxTableCells cells each
  // (calc_base), a local chi map at most kMaxLocalMapCells cells (mapping, measure_pos).
  static constexpr int kMaxHalfSize = 2047;
  static constexpr int kMaxInterpolation = 10;
  static constexpr long kMaxTableCells = 1L << 26;
  static constexpr long kMaxLocalMapCells = 1L << 24;

  // All sizes 0 and every array empty: set the sizes, then read a PSF from files.
  psf();
  // boxlen: B, half-size in pixels of the stamps cut about a star by the profile fits and
  //   create_psf (a stamp is 2B + 1 pixels wide; stars nearer the edge than that are not used).
  // analyt: R, half-size in pixels of the PSF on the pixel grid (2R + 1 pixels wide).
  // subgrid: S, fine cells per pixel along each axis; the fine grid has N = R·S + S/2 cells on
  //   each side of the centre (get_slen()).
  // interpolation: K, highest order of the local surfaces with which create_psf spreads a star
  //   onto the fine grid; order k passes through the (2k + 1) x (2k + 1) pixels about each
  //   pixel (0: the pixel alone).
  // The fine grid and the centred pixel-grid PSF are allocated and 0; the shift tables wait for
  // calc_base. Sizes outside the domain (see the contract above) make no arrays, after a message.
  psf(int boxlen, int analyt, int subgrid, int interpolation);
  ~psf() = default;

  // Sizes. set_analyt and set_subgrid recompute _slen; no setter reallocates. A setter may take
  // any int; sizes outside the domain are refused by the calls that use them.
  void set_analyt(int analyt);
  void set_subgrid(int subgrid);
  void set_boxlen(int boxlen) { _boxlen = boxlen; }
  void set_subpixel(int subpixel) { _subpixel = subpixel; }
  void set_interpolation(int interpolation) { _interpolation = interpolation; }
  int get_boxlen() const { return _boxlen; }
  int get_analyt() const { return _analyt; }
  int get_subgrid() const { return _subgrid; }
  int get_subpixel() const { return _subpixel; }
  int get_interpolation() const { return _interpolation; }
  int get_slen() const { return _slen; }

  // Arrays, sharing the object's storage: a change through them is seen here.
  orv::MArray<double, 2> get_psf() const { return _psf; }
  orv::MArray<double, 2> get_epsf() const { return _epsf; }
  orv::MArray<double, 2> get_binned_psf() const { return _binned_psf; }
  orv::MArray<double, 2> get_ebinned_psf() const { return _ebinned_psf; }
  orv::MArray<double, 4> get_all_binned_psf() const { return _all_binned_psf; }
  orv::MArray<double, 4> get_all_ebinned_psf() const { return _all_ebinned_psf; }
  orv::MArray<double, 4> get_all_e2binned_psf() const { return _all_e2binned_psf; }
  // The table becomes a reference to t (no copy). Tables without the index ranges -P/2..P/2,
  // -P/2..P/2, -R..R, -R..R of the object's P and R are not used: the calls that need the tables
  // answer as before calc_base (nothing measured, nothing added).
  void write_all_binned_psf(orv::MArray<double, 4>& t) { _all_binned_psf.makeReference(t); }
  void write_all_ebinned_psf(orv::MArray<double, 4>& t) { _all_ebinned_psf.makeReference(t); }
  void write_all_e2binned_psf(orv::MArray<double, 4>& t) { _all_e2binned_psf.makeReference(t); }

  // Whole fine-grid operations. normalize_psf divides the grid and its error by the grid's sum;
  // factor(f) multiplies both by f. A sum of 0 or one that is not finite, an f that is not
  // finite, and a result beyond the doubles leave the grid as it was, after a message.
  void normalize_psf();
  void factor(double f);
  void print_norm_psf() const;

  // Pixel-grid integration at one shift (dx, dy) in pixels, and the tables of
  // all P x P tabulated shifts. An even P, or P >= S, is only warned about:
  // the tables are built, but with P >= S several shifts fall on the same
  // fine cell and fluxes measured through them are meaningless. P < 1, tables of more than
  // kMaxTableCells cells and an object of sizes outside the domain are refused and change
  // nothing. binning: any dx, dy (a shift off the grid leaves every pixel 0); an object of sizes
  // outside the domain is left as it is.
  void binning(double dx, double dy);
  // subpixel: P, the number of tabulated star positions per pixel and axis, 1/P pixel apart:
  // odd, and smaller than S (see above). The second argument is not used.
  void calc_base(int subpixel, int unused);

  // PSF files (FITS, single precision). Each image has its error image under the same name with
  // "e." put before the file-name part, after the directory: "dir/p.fits" goes with
  // "dir/e.p.fits", "p.fits" with "e.p.fits", as read_psf reads them. A writer checks both names
  // first: a name that cannot take a file throws before either is written. A file that cannot be
  // read throws (orv::FitsException) and changes nothing.
  // read_psf: the file holds no sizes but its width 2N + 1. It is read as a PSF of the object's S
  // (which the file cannot tell: set it first); its N gives R = (N - S/2) / S, which the object
  // takes (the shift tables must then be made anew). A pair of images that are not square, of
  // odd width and of one size, or a width that is no fine grid of the object's S (R not whole,
  // or sizes outside the domain), is refused after "error: wrong psf-size": nothing changes.
  // readfits_psf keeps the object's N, the file cut to it or padded with 0.
  void write_psf(std::string name) const;
  void read_psf(std::string name);
  void writefits_psf(std::string name) const;
  void readfits_psf(std::string name);
  void write_binned_psf(std::string name) const;
  void write_binned(std::string name) const;

  // Profile fits to a stamp (no state of the object is used). In/out plane
  // values of exactly 12345.0 are fitted, others held. Returns 0, or -2 (at
  // most 9 usable pixels, also for an error image of other index ranges),
  // -3 (FWHM out of bounds), -4 (beta out of bounds), -5 (centre outside the
  // stamp), -6 (amplitude not significant, or a sky, amplitude or slope that is not
  // finite). A value that is not a number fails its check. On 0 every output is a finite
  // number and the centre lies inside the stamp; on any other status only chi is written and
  // x, y hold the offsets of the start from its nearest pixel.
  template <typename T>
  int fmoffat(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, double& sky, double& slope_x,
              double& slope_y, double beta_min, double beta_max, double fwhm_min, double fwhm_max, double& x,
              double& y, double& amplitude, double& a3, double& a4, double& angle, double& beta, double& chi,
              int verbose) const;
  // Elliptical Gaussian without sky; returns 0, or -1 for at most 9 usable pixels (also for an
  // error image of other index ranges, which gives amplitude, x and y 0) and for a fit whose
  // amplitude or centre is not finite. amplitude, x and y are written whatever the status.
  template <typename T>
  int fgauss(const orv::MArray<T, 2>& image, const orv::MArray<T, 2>& error, double& x, double& y,
             double& amplitude, double unused, int verbose) const;

  // Analytic PSFs on the fine grid, the central pixel's cells summing to 1. fwhm_x, fwhm_y:
  // finite and above 0 (pixels); angle: finite (radians); beta: finite and above 0. Other
  // arguments, an object of sizes outside the domain, and a profile whose cells are not all
  // finite numbers (widths too small for the doubles to resolve) leave the grid as it was, after
  // a message.
  void generate_gauss(double fwhm_x, double fwhm_y, double angle, int verbose);
  void generate_moffat(double fwhm_x, double fwhm_y, double angle, double beta, int verbose);

  // The inverse of the local-surface system of order k (m = 2k + 1, M m² x m²): 0, or -1 for k
  // below 0 or above kMaxInterpolation, M left as it was.
  int erzeuge_M(orv::MArray<double, 2>& M, int k);
  // Spreads a star stamp onto the fine grid under the affine mapping a[1..6]. img, err: of one
  // index range; out, eout: the caller's grids, overwritten (0 where nothing lands; error -1
  // where a masked pixel lands). An error stamp of other ranges, or an object of sizes outside
  // the domain, leaves both 0.
  template <typename T>
  void divvy(const orv::MArray<T, 2>& img, const orv::MArray<T, 2>& err, orv::MArray<double, 2>& out,
             orv::MArray<double, 2>& eout, const double* a, int verbose);

  // The fine-grid PSF built from standard stars, not normalised (normalize_psf next, then
  // calc_base). img, err: the image and its error (standard deviations), sky subtracted or sky
  // given. x, y: the stars' centres, image indices (pixel centres at whole numbers) to a fraction
  // of a pixel: each star is divided onto the fine grid about exactly that point, and the
  // profile fit (fit) does not move it. sky, slope_x, slope_y: the background plane
  // sky + slope_x·i + slope_y·j per star, in counts and counts per pixel about the star's
  // pixel (12345.0 lets the fit find a value, written back to the arrays). weight: per star;
  // all 0 sums the stars plainly. The lists share one index range (any base). beta_min,
  // beta_max: bounds of the Moffat exponent;
  // fwhm_min, fwhm_max: bounds of the FWHM in pixels (the profile fits, and the extension
  // beyond B when B < R). fit: fit a Moffat profile on a sky plane to each star's stamp.
  // verbose: 0 quiet; above 2 tables and files of the fits (see the source).
  // A star is left out, with a message, when it names no pixel, its stamps reach outside the
  // image, its fit failed while a plane value was to be found (12345.0: a failed fit finds
  // none), or its plane is not finite. When no star is used, or the stars leave no cell of the
  // PSF, the call says so and the PSF stays as it was; so it does for an object of sizes outside
  // the domain, an error image of other index ranges and lists of other index ranges.
  void create_psf(orv::MArray<float, 2> img, orv::MArray<float, 2> err, orv::MArray<double, 1> x,
                  orv::MArray<double, 1> y, orv::MArray<double, 1> sky, orv::MArray<double, 1> slope_x,
                  orv::MArray<double, 1> slope_y, orv::MArray<double, 1> weight, double beta_min,
                  double beta_max, double fwhm_min, double fwhm_max, bool fit, int verbose);
  void create_psf(orv::MArray<float, 2> img, orv::MArray<float, 2> err, orv::MArray<double, 1> x,
                  orv::MArray<double, 1> y, orv::MArray<double, 1> sky, orv::MArray<double, 1> slope_x,
                  orv::MArray<double, 1> slope_y, double beta_min, double beta_max, double fwhm_min,
                  double fwhm_max, bool fit, int verbose);
  void create_psf(orv::MArray<float, 2> img, orv::MArray<float, 2> err, orv::MArray<double, 1> x,
                  orv::MArray<double, 1> y, double sky, double slope_x, double slope_y, double beta_min,
                  double beta_max, double fwhm_min, double fwhm_max, bool fit, int verbose);

  // The PSF at the tabulated shift nearest (x, y), fitted to the image with
  // the flux as the only parameter (weights 1/error²) inside radius; returns
  // the normalised chi, or 1e100 (flux 0, eflux 1e100) where nothing can be fitted: no tables,
  // a position that names no pixel or whose nearest pixel is not usable, no radius, an error
  // image of other index ranges, fewer than 2 usable pixels, or a result that is not finite.
  // Silent (the maps call it for every cell).
  double nchi_calc(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x, double y,
                   double& flux, double& eflux, double radius, int verbose) const;
  double nchi_calc(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x, double y,
                   double& flux, double radius, int verbose) const;
  double nchi_calc(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x, double y,
                   double radius, int verbose) const;
  // The same without the flux error; 0 (flux unchanged) where nothing can be fitted.
  double nchi_calc_fast(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x,
                        double y, double& flux, double radius) const;
  // Flux, its error and nchi with the PSF integrated at the exact shift of (x, y): x, y in image
  // indices (measure_pos's), radius in pixels about the star (at most R counts); flux and eflux
  // in the image's counts when the PSF is normalised. index numbers the star in messages. An
  // unusable pixel is left out wherever it lies, the star's centre too. Nothing measured (the
  // star within B + 2 pixels of an edge, a position that names no pixel, no radius, no PSF centre,
  // fewer than 2 usable pixels, sizes outside the domain, an error image of other index ranges,
  // or a result that is not finite): flux 0, eflux and nchi 1e100.
  void measure_flux(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y,
                    double radius, double& flux, double& eflux, double& nchi, int index, int verbose);

  // Chi maps over trial positions 1/P pixel apart: local maps about (x, y)
  // (cells sx0 - nx .. sx0 + nx), and whole-image maps (P cells per pixel and
  // axis, indices from 1) over the image or about listed stars. A cell without a value holds
  // nchi 1e100, flux 0, eflux 1e100 (0, 0 in mapping_fast; 0 in all three whole-image maps for
  // cells outside the edge rule). nx, ny: a negative half-width gives no cells on its axis; a
  // local map of more than kMaxLocalMapCells cells is refused (no cells, after a message).
  // Whole-image maps of more than INT_MAX cells are refused (empty maps). An error image of other
  // index ranges (said once per call) or no radius leaves every cell without a value.
  void mapping(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x, double y,
               orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux, orv::MArray<double, 2>& eflux,
               int nx, int ny, double radius, int verbose) const;
  void mapping(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x, double y,
               orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux, int nx, int ny, double radius,
               int verbose) const;
  void mapping_fast(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x,
                    double y, orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux, int nx, int ny,
                    double radius) const;
  void mapping_full(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                    orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux, orv::MArray<double, 2>& eflux,
                    double radius, int verbose) const;
  void mapping_some(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                    orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux, orv::MArray<double, 2>& eflux,
                    const orv::MArray<int, 1>& x, const orv::MArray<int, 1>& y, double radius,
                    int verbose) const;

  // Stars of the image: local minima of the smoothed whole-image nchi map with
  // nchi <= nchi_max and flux >= snr eflux, as pixel numbers and fluxes. x, y, flux are
  // replaced by arrays indexed from 1. The positions are whole pixel numbers, not sub-pixel
  // places (measure_pos refines them), and a star whose dip spans two map cells of different
  // pixels may be reported twice, a pixel apart: keep one of the places measure_pos gives.
  // radius: of each fit, pixels; name: used in the names of diagnostic files (verbose).
  // Before calc_base has built the tables it says so and finds no star; so it does for an error
  // image of other index ranges and maps too large for an array. No radius finds no star.
  void find(orv::MArray<float, 2> image, orv::MArray<float, 2> error, orv::MArray<double, 1>& x,
            orv::MArray<double, 1>& y, orv::MArray<double, 1>& flux, double snr, double nchi_max,
            double radius, std::string name, int verbose) const;

  // Best sub-pixel cell of every pixel about listed stars or over the whole
  // image; selected stars give a table row and their PSF in the source image. Lists of other
  // index ranges, an error image of other index ranges and maps too large for an array leave
  // every output 0.
  void mapping_some_best_source(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                                orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux,
                                orv::MArray<double, 2>& eflux, orv::MArray<double, 2>& source,
                                const orv::MArray<int, 1>& x, const orv::MArray<int, 1>& y, double snr,
                                double nchi_max, double radius, double tag, std::ostream& table,
                                int verbose) const;
  void mapping_full_best_source(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                                orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux,
                                orv::MArray<double, 2>& eflux, orv::MArray<double, 2>& source, double snr,
                                double nchi_max, double radius, double tag, std::ostream& table,
                                int verbose) const;

  // Refines (x, y) to the centre of the dip of the local nchi map (box cells
  // about the start) by a Gaussian fit; returns 0, or 1 (nothing changed).
  // x, y: image indices, in: approximate (find's), out: measured to a fraction of a pixel.
  // radius: of each chi fit, pixels. box: half-width of the map in cells of 1/P pixel (10 with
  // P = 5 spans 2 pixels each way; a fit that moves the star more than 0.75·box/P pixels is
  // refused). index: the star's number in messages. Needs calc_base first.
  // Returns 1, with x, y, flux and eflux unchanged, when nothing is measured: the star within
  // R + 2 pixels of an edge, a position that names no pixel, box below 0 or with more than
  // kMaxLocalMapCells map cells, a dip beside cells without a value (an unusable pixel at the
  // star, no tables, an error image of other index ranges, no radius), a failed fit, a shift of
  // more than 0.75·box/P pixels, or no flux at the measured place. The list forms measure each
  // star so and return 0; lists of other index ranges are refused (1, nothing measured).
  int measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double& x,
                  double& y, double& flux, double& eflux, double radius, int box, int index,
                  int verbose) const;
  int measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double& x,
                  double& y, double radius, int box, int index, int verbose) const;
  int measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                  orv::MArray<double, 1>& x, orv::MArray<double, 1>& y, orv::MArray<double, 1>& flux,
                  orv::MArray<double, 1>& eflux, double radius, int box, int verbose) const;
  int measure_pos(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                  orv::MArray<double, 1>& x, orv::MArray<double, 1>& y, double radius, int box,
                  int verbose) const;

  // Star injection and removal through the tables (and, for the exact form,
  // the integration at the star's own shift). Nothing is added (and the noise form still draws
  // its (2R + 1)² deviates) for a position that names no pixel, a flux that is not finite, a
  // gain that is not finite or below 0, no tables (the exact form: sizes outside the domain), an
  // error image of other index ranges (said), or a star whose pixels or errors would not be
  // finite single-precision numbers.
  void add_psf(orv::MArray<float, 2>& image, orv::MArray<float, 2>& error, double x, double y, double flux,
               double blank_image, double blank_error, int verbose) const;
  void subtract_psf(orv::MArray<float, 2>& image, orv::MArray<float, 2>& error, double x, double y,
                    double flux, double blank_image, double blank_error, int verbose) const;
  void add_psf_noise(orv::MArray<float, 2>& image, orv::MArray<float, 2>& error, double x, double y,
                     double flux, double gain, long& seed, double blank_image, double blank_error,
                     int verbose) const;
  void add_psf_exact(orv::MArray<float, 2>& image, double x, double y, double flux, int verbose);

 private:
  // The library's own steps, which read the fields below (psf/psf_steps.h).
  friend struct PsfSteps;

  int _boxlen;
  int _analyt;
  int _subgrid;
  int _subpixel;
  int _interpolation;
  int _slen;
  orv::MArray<double, 2> _psf;
  orv::MArray<double, 2> _epsf;
  orv::MArray<double, 2> _binned_psf;
  orv::MArray<double, 2> _ebinned_psf;
  orv::MArray<double, 4> _all_binned_psf;
  orv::MArray<double, 4> _all_ebinned_psf;
  orv::MArray<double, 4> _all_e2binned_psf;
};

// Circular-aperture photometry about (x, y): the sum of the pixels whose
// centres lie inside radius r, minus the sky per pixel times their number;
// every one of them must be usable (value != blank, a number, error finite and
// > 0). eflux = sqrt(1 / sum of 1/error²) is the error of the weighted mean
// pixel value, not of the summed flux (for n pixels of error s it is s/sqrt(n),
// where the sum's error is s·sqrt(n)). A star too near the edge, an unusable or
// outside pixel in the aperture, or an empty aperture (r = 0, and a negative
// r, which is no radius) gives flux 0 and eflux -1.0; so does a sky that is not a finite
// number, an error image of other index ranges and a flux beyond the doubles. The edge rule is
// the image's own edge, alike at both ends: an aperture is measured when its pixels all lie
// inside the image, however near the edge, and not when one lies outside.
void aperture(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y, double& flux,
              double& eflux, double r, double sky, double blank, int verbose);
// The same with the sky taken as the exact median of the usable pixels of the
// annulus rin <= d < rout (pixels outside the image are left out); an annulus
// without usable pixel fails the measurement, as does one that is none (rin below 0, rout not
// above rin, or not finite).
void aperture_sky(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y, double& flux,
                  double& eflux, double r, double rin, double rout, double blank, int verbose);

// The Moffat fit in single precision: the sample circle is tested in float
// and the results are stored as float.
int fmoffat(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, float& sky,
            float& slope_x, float& slope_y, float beta_min, float beta_max, float fwhm_min, double fwhm_max,
            float& x, float& y, float& amplitude, float& a3, float& a4, float& angle, float& beta, float& chi,
            int verbose);

#endif
