// The steps of the PSF operations that read the object's fields but are no operation of a
// client: whether the shift tables are ready, where a position falls among them, and the
// whole-image chi maps, best sources and star injection in pieces. Private to the PSF library.
#ifndef PSF_PSF_STEPS_H
#define PSF_PSF_STEPS_H

#include <ostream>

#include "orv/marray.h"
#include "psf/korven_lib.h"

// Whole-image map work (psf/map_cells.h): the plan of a block of cells, the
// progress dots it owes and a band of map rows.
namespace psf_maps {
struct Plan;
struct Progress;
struct Band;
struct RowBuffers;
struct Selection;
}  // namespace psf_maps

// Each step takes the object it works for as self.
struct PsfSteps {
  // The half-size N = R·S + S/2 of a fine grid, in 64 bits, cut to the range of an int (sizes
  // out of range have no grid; get_slen() still reports a number).
  static int fine_half__(int analyt, int subgrid);
  // True when the object's sizes lie in the domain of korven_lib.h: 0 <= B <= kMaxHalfSize,
  // R >= 0, S >= 1, K <= kMaxInterpolation and N = R·S + S/2 <= kMaxHalfSize.
  static bool sizes_ok__(const psf& self);
  static bool sizes_ok__(int boxlen, int analyt, int subgrid, int interpolation);
  // A new fine grid into one of the object's arrays: into its storage when it holds -N..N already
  // (arrays a caller holds from get_psf() see it), else as a new array.
  static void install_grid__(orv::MArray<double, 2>& target, const orv::MArray<double, 2>& made);
  // sizes_ok__, and the message of a call that refuses an object of other sizes (false).
  static bool check_sizes__(const psf& self, const char* call);
  // True when the fine grid and its error hold the cells -N..N of the object's N.
  static bool grid_ready__(const psf& self);
  // The error image of a measurement: the image's own index ranges (psf/usable_pixel.h); false,
  // after "error: the error image does not match the image in <call>", for any other.
  static bool check_error_image__(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error,
                                  const char* call);
  // True when the three shift tables exist with the index ranges -P/2..P/2,
  // -P/2..P/2, -R..R, -R..R of the current P and R.
  static bool tables_ready__(const psf& self);
  // Tabulated shift index of a sub-pixel offset f in [-0.5, 0.5], kept inside
  // -P/2..P/2.
  static int shift_index__(const psf& self, double f);
  // A position split into its nearest pixel (ix, iy), the offset from that
  // pixel's centre (fx, fy) and the tabulated shift (sx, sy) of the offset.
  struct star_spot__ {
    int ix, iy;
    double fx, fy;
    int sx, sy;
  };
  static star_spot__ locate__(const psf& self, double x, double y);
  // Half-size of the chi box of a radius: (int)(|radius| + 0.5), at most R
  // (also for a radius too large for an int, or NaN).
  static int box_half__(const psf& self, double radius);
  // Allocates the three whole-image maps (P cells per pixel and axis),
  // between the two allocation lines; all 0 when zero is set.
  static void whole_image_maps__(const psf& self, const orv::MArray<float, 2>& image,
                                 orv::MArray<double, 2>& nchi, orv::MArray<double, 2>& flux,
                                 orv::MArray<double, 2>& eflux, bool zero);
  // The plan of the whole-image cells i0..i1 x j0..j1 (clipped to the maps).
  // A plan whose error image does not match the image, or whose radius is no radius (below 0,
  // or not a number), computes every cell as unusable.
  static psf_maps::Plan plan_cells__(const psf& self, const orv::MArray<float, 2>& image,
                                     const orv::MArray<float, 2>& error, int i0, int i1, int j0, int j1,
                                     double radius);
  // Whether whole-image maps of the image (P cells per pixel and axis) fit an array: at most
  // INT_MAX cells; false, after a message, for a larger image.
  static bool maps_fit__(const psf& self, const orv::MArray<float, 2>& image);
  // Computes the planned cells of map rows j0..j1 into maps holding those rows;
  // with a selection only their flux and eflux, then the wanted nchi of its
  // rows.
  static void map_rows__(const psf& self, const psf_maps::Plan& plan, const orv::MArray<float, 2>& image,
                         const orv::MArray<float, 2>& error, const psf_maps::Band& maps, int j0, int j1,
                         psf_maps::RowBuffers& buffers, psf_maps::Progress& progress,
                         const psf_maps::Selection* select = nullptr);
  // The progress of cells i0..i1 x j0..j1 walked cell by cell (first axis
  // outer), as mapping_full and mapping_some count it.
  static psf_maps::Progress walk_cells__(const psf& self, const orv::MArray<float, 2>& image, int i0, int i1,
                                         int j0, int j1, int verbose, long& count);
  // mapping_full in bands of map rows: its lines, the maps computed band by
  // band, each band handed to reduce with `margin` rows of the maps on each
  // side. With `whole` (nchi, flux, eflux) the maps are allocated whole and
  // kept there; else only a window of rows is held. With snr (and a window)
  // nchi is computed only within margin of the cells that can be stars, those
  // with snr eflux <= flux; elsewhere a usable cell's nchi is NaN.
  template <class Reduce>
  static void map_bands__(const psf& self, const orv::MArray<float, 2>& image,
                          const orv::MArray<float, 2>& error, double radius, int verbose, int margin,
                          orv::MArray<double, 2>* const* whole, Reduce&& reduce, const double* snr = nullptr);
  // Writes a selected star's table row (verbose > 0) and adds its PSF times
  // flux to the source image.
  static void add_best_source__(const psf& self, const orv::MArray<float, 2>& image, int p, int q,
                                double nchi, double flux, double eflux, double dx, double dy, double tag,
                                orv::MArray<double, 2>& source, int& counter, std::ostream& table,
                                int verbose);
  // Adds (sign +1) or subtracts (sign -1) one star through the tables inside a
  // circle of squared radius limit2 about the star.
  static void inject__(const psf& self, orv::MArray<float, 2>& image, orv::MArray<float, 2>& error, double x,
                       double y, double flux, double sign, double limit2, double blank_image,
                       double blank_error);
};

#endif
