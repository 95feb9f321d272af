// libFuzzer target: psf and Lightcurve objects, and the numerical toolkit's solvers and fits,
// driven through sequences of public calls chosen by the input bytes, in any order (before what
// prepares them, twice, after a refused call), with small sizes, a few stars or points, empty and
// one-element arrays and odd argument values: arrays that do not fit each other, of another index
// base or whose elements are not adjacent, and values and positions that are not finite. Every
// sequence must end without a crash, a hang or a sanitizer report; what the calls return is not
// judged here.
//
// The first byte chooses the driver; the bytes after it build the object and then, a few at a
// time, pick each call and its arguments. When the bytes run out every further value is 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "lightcurve/pellib.h"
#include "numerics/linsolve.h"
#include "numerics/marquardt.h"
#include "numerics/polyfit.h"
#include "numerics/spline.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/io_exception.h"
#include "psf/korven_lib.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/numerics/plane_model.h"

namespace {

// The input bytes read one value at a time.
struct Bytes {
  // Points into the fuzzer's buffer just past the driver byte; the struct only reads it.
  const uint8_t* data;
  size_t size;
  // Index of the next unread byte; it only grows, so more() turns false for good once every byte
  // is used.
  size_t at = 0;

  // The call loops test this before each call, so a sequence stops once the bytes are used up,
  // even if the last call ran short of bytes and read zeros.
  bool more() const { return at < size; }
  // Past the end it returns 0 without moving, which is how every later value becomes 0 as the
  // file's opening comment says.
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // An int in lo..hi.
  int small(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
  // Only the low bit counts, so after the end of the input every flag is false.
  bool flag() { return (byte() & 1) != 0; }
  // A double of a few typical magnitudes, with 0, negative values, the edges of a pixel and
  // values that are not finite among them.
  double value() {
    // Twenty-three entries: ordinary magnitudes, the pixel edges 0.49, 0.5 and 0.999, huge values
    // of either sign, and a NaN and an infinity, so non-finite arguments reach the calls.
    static const double palette[] = {0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     -0.5,
                                     0.25,
                                     2.0,
                                     3.0,
                                     5.0,
                                     10.0,
                                     0.1,
                                     1e-9,
                                     1e9,
                                     -7.5,
                                     100.,
                                     0.49,
                                     12.3,
                                     1.5,
                                     0.999,
                                     1e100,
                                     -1e100,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity()};
    // Twenty-three here, so the palette takes the bytes 0 to 45.
    constexpr int count = sizeof palette / sizeof palette[0];
    const uint8_t b = byte();
    // Bytes 0 to 45 cover the palette twice (b % 23), so each entry, NaN and infinity among them,
    // has two byte values out of 256; a 0 byte, as after the end, gives 0.0.
    if (b < 2 * count) return palette[b % count];
    // The other bytes give evenly spaced values: b = 46 gives -3.0, b = 62 gives -2.0, b = 110
    // gives 1.0.
    return (b - 2 * count) / 16.0 - 3.0;  // -3 .. +9.9 in sixteenths
  }
  // A position inside a side x side image, or near or beyond its edge.
  double position(int side) { return byte() / 255.0 * (side + 6) - 3; }
};

// An index base drawn from the input: mostly 1, else 0, -2 or 5.
int base(Bytes& in) {
  // Five of the eight slots hold 1, so base 1 comes with odds 5/8, and 0, -2 and 5 with 1/8 each.
  static const int bases[] = {1, 1, 1, 1, 0, -2, 5, 1};
  // The low three bits of one byte pick the slot; after the end of input the byte is 0, giving
  // base 1.
  return bases[in.byte() % 8];
}

// a as the input chooses to hand it over: as it is, from another index base, or as a view of every
// second element of a longer array (the others hold a value no call should see).
template <typename T>
orv::MArray<T, 1> arranged(Bytes& in, const orv::MArray<T, 1>& a) {
  // Length of dimension 1, whatever a's base.
  const int n = a.length(1);
  // Form 0 hands a over as it is, forms 1 and 2 only change its base, form 3 builds a strided view
  // and then changes its base.
  const int form = in.small(0, 3);
  // An empty array goes back unchanged, whatever form was drawn, and no base byte is read for it.
  if (form == 0 || n == 0) return a;
  orv::MArray<T, 1> out(a);
  // For n = 3, wide has six slots; the view Range(1, 5, 2) picks slots 1, 3 and 5, which hold a's
  // three values in order.
  if (form == 3) {
    orv::MArray<T, 1> wide(2 * n);
    for (int k = 1; k <= n; ++k) {
      // Reads a by its own first index, so a source that already has another base is copied
      // correctly.
      wide(2 * k - 1) = a(a.first(1) + k - 1);
      // The even slots that the view skips.
      wide(2 * k) = T();
    }
    out.makeReference(wide(orv::Range(1, 2 * n - 1, 2)));
  }
  // The base costs one more byte; for form 3 it applies to the view, not to wide.
  out.setBase(base(in));
  return out;
}

template <typename T>
orv::MArray<T, 2> arranged(Bytes& in, const orv::MArray<T, 2>& a) {
  // The two-dimensional form only changes the index base, never the layout.
  orv::MArray<T, 2> out(a);
  // Because of the &&, the form byte is read only for a non-empty array; one time in four both
  // dimensions get bases drawn separately, so they can differ.
  if (a.numElements() > 0 && in.small(0, 3) == 3) out.setBase(base(in), base(in));
  return out;
}

// Fills n values from the palette and range of value(), then lets arranged() pick how the array is
// handed over.
orv::MArray<double, 1> doubles(Bytes& in, int n) {
  orv::MArray<double, 1> a(n);
  for (int k = 1; k <= n; ++k) a(k) = in.value();
  return arranged(in, a);
}

// A side x side image of a few Gaussian stars on a sky, and its error image with a few pixels
// of value 0, error 0 or error -1 (masked).
struct Image {
  // The error image can differ from the image in shape (see makeImage) and in index base.
  orv::MArray<float, 2> image, error;
};

Image makeImage(Bytes& in) {
  // Each side is 0 to 20, so images with no pixels, and one-pixel-wide strips, are drawn too.
  const int nx = in.small(0, 20), ny = in.small(0, 20);
  // Now and then an error image of another shape than the image.
  const bool otherShape = in.small(0, 7) == 0;
  // With the same shape the error sides copy the image's; otherwise two more bytes are read for
  // them.
  const int ex = otherShape ? in.small(0, 20) : nx, ey = otherShape ? in.small(0, 20) : ny;
  // Both arrays are allocated at their sides before any value is set.
  Image f{orv::MArray<float, 2>(nx, ny), orv::MArray<float, 2>(ex, ey)};
  // The error image is filled with 3 before the empty check, so an error image of another shape
  // holds values even when the image has no pixels.
  f.error = 3.0f;
  // An empty image returns here with base 1 on both arrays: the arranged() calls below, and their
  // bytes, are skipped.
  if (nx == 0 || ny == 0) return f;
  // A flat sky of 10 under the stars.
  f.image = 10.0f;
  const int stars = in.small(0, 3);
  for (int s = 0; s < stars; ++s) {
    // Centres fall from -3 to side + 3, so stars can sit off the image; flux is a multiple of 200
    // up to 10000.
    const double cx = in.position(nx), cy = in.position(ny), flux = 200.0 * in.small(0, 50);
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i) {
        const double r2 = (i - cx) * (i - cx) + (j - cy) * (j - cy);
        // Each pixel gets flux·exp(-r²/3)/9.4: a star of flux 200 centred on a pixel adds about
        // 21.3 there and about 15.3 one pixel away (r² = 1).
        f.image(i, j) += static_cast<float>(flux * std::exp(-r2 / 3.0) / 9.4);
      }
  }
  // Up to four pixels get a special value.
  const int marks = in.small(0, 4);
  const float nanValue = std::numeric_limits<float>::quiet_NaN();
  const float infValue = std::numeric_limits<float>::infinity();
  for (int m = 0; m < marks; ++m) {
    // nx and ny are at least 1 here, so these ranges are valid; kind picks one of six marks.
    const int i = in.small(1, nx), j = in.small(1, ny), kind = in.small(0, 5);
    if (i > nx || j > ny) continue;
    // Marks on the error image apply only where it has that pixel, so with a smaller error image
    // kinds 1, 2 and 4 can do nothing.
    const bool inError = i <= ex && j <= ey;
    if (kind == 0) f.image(i, j) = 0.0f;
    if (kind == 1 && inError) f.error(i, j) = 0.0f;
    // A zero value with error -1: the masked pixel named in the comment above Image.
    if (kind == 2 && inError) {
      f.image(i, j) = 0.0f;
      f.error(i, j) = -1.0f;
    }
    if (kind == 3) f.image(i, j) = nanValue;
    if (kind == 4 && inError) f.error(i, j) = nanValue;
    if (kind == 5) f.image(i, j) = infValue;
  }
  // Rebinds image to what arranged() returns, which may carry another index base.
  f.image.makeReference(arranged(in, f.image));
  f.error.makeReference(arranged(in, f.error));
  return f;
}

// Builds one psf object and one image, then runs up to 24 calls on them in the order the bytes
// choose, so calls can come before the object is prepared, repeat, or follow a refused call.
void drivePsf(Bytes& in) {
  static const std::string dir = fuzz_support::scratchName("fuzz_call_sequences", ".d");
  // Sizes from 0 (a default-constructed object has them all 0); negative sizes break the
  // object's invariants and give arrays of negative length, which the array library refuses.
  std::unique_ptr<psf> made =
      in.flag() ? std::make_unique<psf>()
                : std::make_unique<psf>(in.small(0, 5), in.small(0, 4), in.small(0, 6), in.small(0, 2));
  // All calls go to the same object, so state left by one call is seen by the next.
  psf& p = *made;
  // The image is built after the object's sizes, from the next bytes.
  Image f = makeImage(in);
  // From -1 to -100, held for the whole sequence and handed to the noise call each time it is
  // chosen.
  long seed = -in.small(1, 100);
  // Collects what the best-source mappings write; it lives across calls and is never read back.
  std::ostringstream table;
  // At most 24 calls, and none starts once the bytes are used up.
  for (int call = 0; call < 24 && in.more(); ++call) {
    // 256 = 6·40 + 16, so ops 0 to 15 have seven byte values each and ops 16 to 39 six.
    const int op = in.byte() % 40;
    // Position bytes are read on every call, used or not; for a side of 0, position() gives values
    // from -3 to 3.
    double flux = 0, eflux = 0, nchi = 0, x = in.position(f.image.length(1)),
           y = in.position(f.image.length(2));
    // Now and then a position of any value, not finite among them.
    if (in.small(0, 7) == 0) x = in.value();
    // With a NaN or infinity from value(), x or y stops being finite.
    if (in.small(0, 7) == 0) y = in.value();
    // Radii run 0, 0.5, 1, … 6.5; a radius of 0 is among them.
    const double radius = in.small(0, 6) + 0.5 * in.small(0, 1);
    switch (op) {
      case 0:
        p.set_boxlen(in.small(0, 5));
        break;
      case 1:
        p.set_analyt(in.small(0, 4));
        break;
      case 2:
        p.set_subgrid(in.small(0, 6));
        break;
      case 3:
        p.set_subpixel(in.small(0, 6));
        break;
      case 4:
        p.set_interpolation(in.small(0, 3));
        break;
      case 5:
        p.normalize_psf();
        break;
      case 6:
        p.factor(in.value());
        break;
      case 7:
        p.print_norm_psf();
        break;
      case 8:
        p.binning(in.value(), in.value());
        break;
      case 9:
        p.calc_base(in.small(0, 6), 0);
        break;
      case 10:
        p.generate_gauss(in.value(), in.value(), in.value(), in.small(0, 3));
        break;
      case 11:
        p.generate_moffat(in.value(), in.value(), in.value(), in.value(), in.small(0, 3));
        break;
      case 12: {
        orv::MArray<double, 2> M;
        // The second argument ranges from -1 to 3, so -1 reaches the call.
        p.erzeuge_M(M, in.small(-1, 3));
        break;
      }
      case 13: {
        orv::MArray<double, 2> out, eout;
        // Only the last six of the seven entries come from the input; the first stays 0.
        const double a[7] = {0.0, in.value(), in.value(), in.value(), in.value(), in.value(), in.value()};
        p.divvy(f.image, f.error, out, eout, a, 0);
        break;
      }
      case 14: {
        const int n = in.small(0, 3);
        // The second position array has length n only when the flag is set, else 0 to 3, so the
        // two arrays can disagree in length.
        p.create_psf(f.image, f.error, doubles(in, n), doubles(in, in.flag() ? n : in.small(0, 3)),
                     in.value(), in.value(), in.value(), 1.0, 5.0, 1.0, 6.0, in.flag(), 0);
        break;
      }
      case 15: {
        const int n = in.small(0, 3);
        // Five arrays of length n and a sixth whose length can differ, handed over in arranged()
        // forms.
        p.create_psf(f.image, f.error, doubles(in, n), doubles(in, n), doubles(in, n), doubles(in, n),
                     doubles(in, n), doubles(in, in.flag() ? n : in.small(0, 3)), 1.0, 5.0, 1.0, 6.0,
                     in.flag(), 0);
        break;
      }
      case 16:
        p.nchi_calc(f.image, f.error, x, y, flux, eflux, radius, 0);
        break;
      case 17:
        p.nchi_calc(f.image, f.error, x, y, radius, 0);
        break;
      case 18:
        p.nchi_calc_fast(f.image, f.error, x, y, flux, radius);
        break;
      case 19:
        // Sets flux, eflux and nchi through references; the sequence does not inspect them.
        p.measure_flux(f.image, f.error, x, y, radius, flux, eflux, nchi, 1, 0);
        break;
      case 20: {
        orv::MArray<double, 2> a, b, c;
        // The two step counts are drawn separately from 0 to 6.
        p.mapping(f.image, f.error, x, y, a, b, c, in.small(0, 6), in.small(0, 6), radius, 0);
        break;
      }
      case 21: {
        orv::MArray<double, 2> a, b;
        p.mapping_fast(f.image, f.error, x, y, a, b, in.small(0, 6), in.small(0, 6), radius);
        break;
      }
      case 22: {
        orv::MArray<double, 2> a, b, c;
        p.mapping_full(f.image, f.error, a, b, c, radius, 0);
        break;
      }
      case 23:
      // Ops 23 and 24 share the building of integer star lists.
      case 24: {
        const int n = in.small(0, 3);
        // sy has n entries when the flag is set, else 0 to 3, so the two lists can differ in
        // length.
        orv::MArray<int, 1> sx(n), sy(in.flag() ? n : in.small(0, 3));
        // Coordinates run -2 to 22, beyond the largest side of 20, so stars can lie off the image
        // on any side.
        for (int k = 1; k <= sx.length(1); ++k) sx(k) = in.small(-2, 22);
        for (int k = 1; k <= sy.length(1); ++k) sy(k) = in.small(-2, 22);
        orv::MArray<double, 2> a, b, c, d;
        // Op 23 maps only the listed stars; op 24 also chooses among them and writes to table.
        if (op == 23)
          p.mapping_some(f.image, f.error, a, b, c, sx, sy, radius, 0);
        else
          p.mapping_some_best_source(f.image, f.error, a, b, c, d, sx, sy, in.value(), in.value(), radius,
                                     1.0, table, in.small(0, 1));
        break;
      }
      case 25: {
        orv::MArray<double, 2> a, b, c, d;
        p.mapping_full_best_source(f.image, f.error, a, b, c, d, in.value(), in.value(), radius, 1.0, table,
                                   in.small(0, 1));
        break;
      }
      case 26: {
        orv::MArray<double, 1> fx, fy, ff;
        // The name string is fixed; the output arrays start empty.
        p.find(f.image, f.error, fx, fy, ff, in.value(), in.value(), radius, "fuzz", 0);
        break;
      }
      case 27:
        p.measure_pos(f.image, f.error, x, y, flux, eflux, radius, in.small(0, 12), 1, 0);
        break;
      case 28: {
        const int n = in.small(0, 3);
        // As in ops 23 and 24, the y list may have another length than the x list.
        orv::MArray<double, 1> xs = doubles(in, n), ys = doubles(in, in.flag() ? n : in.small(0, 3));
        if (in.flag()) {
          // Flux and error lists get their own lengths from 0 to 3, unrelated to the positions.
          orv::MArray<double, 1> fs = doubles(in, in.small(0, 3)), es = doubles(in, in.small(0, 3));
          p.measure_pos(f.image, f.error, xs, ys, fs, es, radius, in.small(0, 12), 0);
        } else {
          p.measure_pos(f.image, f.error, xs, ys, radius, in.small(0, 12), 0);
        }
        break;
      }
      case 29:
        // The same pair of constants, 1e20 and -1.0, is passed to each add and subtract call
        // below.
        p.add_psf(f.image, f.error, x, y, in.value(), 1e20, -1.0, 0);
        break;
      case 30:
        p.subtract_psf(f.image, f.error, x, y, in.value(), 1e20, -1.0, 0);
        break;
      case 31:
        // Passes the sequence's seed.
        p.add_psf_noise(f.image, f.error, x, y, in.value(), in.value(), seed, 1e20, -1.0, 0);
        break;
      case 32:
        p.add_psf_exact(f.image, x, y, in.value(), 0);
        break;
      case 33:
        // aperture and aperture_sky are free functions; p is not involved.
        aperture(f.image, f.error, x, y, flux, eflux, radius, in.value(), 1e20, 0);
        break;
      case 34:
        aperture_sky(f.image, f.error, x, y, flux, eflux, radius, in.value(), in.value(), 1e20, 0);
        break;
      case 35: {
        // sky starts at 12345 and sx, sy at 0; the other outputs start unset.
        double sky = 12345.0, sx = 0, sy = 0, amplitude, a3, a4, angle, beta, chi;
        p.fmoffat(f.image, f.error, sky, sx, sy, 1.0, 5.0, 0.5, 8.0, x, y, amplitude, a3, a4, angle, beta,
                  chi, 0);
        break;
      }
      case 36: {
        // Double copies of the image and its error, each of its own shape and index base.
        auto widened = [](const orv::MArray<float, 2>& a) {
          // d takes a's lengths; it is filled through its own base 1 before being rebased.
          orv::MArray<double, 2> d(a.length(1), a.length(2));
          for (int j = 1; j <= d.length(2); ++j)
            for (int i = 1; i <= d.length(1); ++i) d(i, j) = a(a.first(1) + i - 1, a.first(2) + j - 1);
          // Gives d the same index bases as a; skipped for an empty array, as in arranged().
          if (d.numElements() > 0) d.setBase(a.first(1), a.first(2));
          return d;
        };
        orv::MArray<double, 2> image = widened(f.image), error = widened(f.error);
        double amplitude = 0;
        p.fgauss(image, error, x, y, amplitude, 0.0, 0);
        break;
      }
      case 37: {
        // A table of the object's own shape, or of another, installed in place of the tables.
        const int h = in.small(0, 2), r = in.small(0, 3);
        // Symmetric index ranges; h = 1 and r = 2 give 3·3·5·5 = 225 elements.
        orv::MArray<double, 4> t(orv::Range(-h, h), orv::Range(-h, h), orv::Range(-r, r), orv::Range(-r, r));
        // Every element gets one value, which may be NaN or infinity.
        t = in.value();
        // One of the three tables receives t; the others keep what they held.
        const int which = in.small(0, 2);
        if (which == 0) p.write_all_binned_psf(t);
        if (which == 1) p.write_all_ebinned_psf(t);
        if (which == 2) p.write_all_e2binned_psf(t);
        break;
      }
      case 38:
        // Entered before each write so the relative names land in this process's scratch
        // directory.
        fuzz_support::enterScratchDir("fuzz_call_sequences");
        if (in.flag()) {
          // Each branch writes a file and reads the same file back into the same object.
          p.write_psf("p.fits");
          p.read_psf("p.fits");
        } else {
          p.writefits_psf("q.fits");
          p.readfits_psf("q.fits");
        }
        break;
      case 39:
        // Later calls in the sequence see the new image, possibly of another shape and base.
        f = makeImage(in);
        break;
    }
  }
}

// Builds a Lightcurve of up to 12 points through one of five constructors, then runs up to 24
// calls on it chosen by the input.
void driveLightcurve(Bytes& in) {
  const int n = in.small(0, 12);
  std::unique_ptr<Lightcurve> made;
  // Form 0 is the default constructor; forms 1 to 4 take arrays.
  const int form = in.small(0, 4);
  // Each date is the previous plus either 0.37 times 1 to 8 or any value(); start 1.0 with step 2
  // gives 1.74, but a negative, NaN or infinite step makes dates go back or stop being finite.
  auto dates = [&](int count) {
    orv::MArray<double, 1> d(count);
    double t = in.value();
    for (int k = 1; k <= count; ++k) {
      d(k) = t;
      t += in.flag() ? in.small(1, 8) * 0.37 : in.value();
    }
    return d;
  };
  // A flux is 1.0, 0.99, 0.98 or 0.97, or any value().
  auto fluxes = [&](int count) {
    orv::MArray<double, 1> a(count);
    for (int k = 1; k <= count; ++k) a(k) = in.flag() ? 1.0 - 0.01 * in.small(0, 3) : in.value();
    return a;
  };
  // An error is 0.01 to 0.04, or any value(), zero and negative values among them.
  auto errors = [&](int count) {
    orv::MArray<double, 1> a(count);
    for (int k = 1; k <= count; ++k) a(k) = in.flag() ? 0.01 * in.small(1, 4) : in.value();
    return a;
  };
  // count empty strings, handed over as arranged() chooses.
  auto names = [&](int count) { return arranged(in, orv::MArray<std::string, 1>(count)); };
  // A second length: n when the flag is set, else 0 to 12 drawn anew, so arrays that do not fit
  // each other reach the constructors.
  const int other = in.flag() ? n : in.small(0, 12);
  switch (form) {
    case 0:
      made = std::make_unique<Lightcurve>();
      break;
    case 1:
      // Dates and fluxes have n points; the errors may have another length.
      made = std::make_unique<Lightcurve>(arranged(in, dates(n)), arranged(in, fluxes(n)),
                                          arranged(in, errors(other)));
      break;
    case 2:
      // Five arrays: the second error array and the names may have lengths other than n.
      made = std::make_unique<Lightcurve>(arranged(in, dates(n)), arranged(in, fluxes(n)),
                                          arranged(in, errors(n)), arranged(in, errors(other)), names(n));
      break;
    case 3:
      made = std::make_unique<Lightcurve>(arranged(in, dates(n)), arranged(in, fluxes(n)),
                                          arranged(in, errors(n)), names(other));
      break;
    case 4:
      made = std::make_unique<Lightcurve>(arranged(in, dates(n)), arranged(in, fluxes(n)),
                                          arranged(in, errors(n)), arranged(in, errors(other)));
      break;
  }
  // All calls go to this object; made owns it.
  Lightcurve& lc = *made;
  // From -1 to -100, kept for the whole sequence and handed to every simulate and noise call.
  long seed = -in.small(1, 100);
  // What the calls write goes to the scratch directory.
  fuzz_support::enterScratchDir("fuzz_call_sequences");
  // At most 24 calls, and none starts once the bytes are used up.
  for (int call = 0; call < 24 && in.more(); ++call) {
    // 256 = 4·56 + 32, so ops 0 to 31 have five byte values each and ops 32 to 55 four.
    const int op = in.byte() % 56;
    // Drawn on every call; -1 and indices past the number of points or boxes reach the getters and
    // the calls that take an index.
    const int i = in.small(-1, 11);
    switch (op) {
      case 0:
        lc.getSDE(i);
        break;
      case 1:
        lc.getPeriod_box(i);
        break;
      case 2:
        lc.getPoints_per_transit(i);
        break;
      case 3:
        lc.getDrop_box(i);
        break;
      case 4:
        lc.getT0_box(i);
        break;
      case 5:
        lc.getTau_box(i);
        break;
      case 6:
        lc.getNumber_transit_box();
        break;
      case 7:
        lc.getNumber_box();
        break;
      case 8:
        lc.fold(in.value(), in.value());
        break;
      case 9:
        lc.fold(in.value());
        break;
      case 10:
        lc.fold();
        break;
      case 11:
        lc.fold_quick(in.value(), in.value());
        break;
      case 12:
        lc.fold_quick();
        break;
      case 13:
        lc.sort();
        break;
      case 14:
        // One time in sixteen the largest int, else -1 to 6.
        lc.binning_phased(in.small(0, 15) == 0 ? 2147483647 : in.small(-1, 6));
        break;
      case 15:
        lc.calc_weights();
        break;
      case 16:
        lc.calc_phased_weights();
        break;
      case 17:
        lc.normalize();
        break;
      case 18:
        lc.normalize_flux();
        break;
      case 19:
        lc.convert2mag(in.value());
        break;
      case 20:
        lc.convert2flux();
        break;
      case 21:
        lc.clipping(in.value());
        break;
      case 22:
        lc.error_clipping(in.value());
        break;
      case 23:
        lc.remove_point(i);
        break;
      case 24:
        lc.manipulate(i, in.value());
        break;
      case 25:
        lc.blend(in.value());
        break;
      case 26:
        lc.scale(in.value());
        break;
      case 27:
        lc.nchi_scale();
        break;
      case 28:
        lc.renorm();
        break;
      case 29:
        lc.upscale();
        break;
      case 30: {
        const int m = in.small(0, 8);
        // Dates and errors may differ in length.
        lc.simulate(in.value(), in.value(), in.value(), in.value(), arranged(in, dates(m)),
                    arranged(in, errors(in.flag() ? m : in.small(0, 8))), seed);
        break;
      }
      case 31:
        lc.simulate(in.value(), in.value(), in.value(), in.value(), dates(in.small(0, 8)), in.value(), seed);
        break;
      case 32:
        lc.simulate(in.value(), in.value(), in.value(), in.value(), in.value(), in.small(-1, 4),
                    in.small(-1, 6), seed);
        break;
      case 33: {
        const int m = in.small(0, 8);
        lc.simulate_noise(arranged(in, dates(m)), arranged(in, errors(in.flag() ? m : in.small(0, 8))), seed);
        break;
      }
      case 34:
        lc.simulate_noise(dates(in.small(0, 8)), in.value(), seed);
        break;
      case 35:
        lc.add_whitenoise(in.value(), seed);
        break;
      case 36: {
        const int m = in.small(0, 3);
        lc.add_rednoise(doubles(in, m), doubles(in, in.flag() ? m : in.small(0, 3)), doubles(in, m), seed);
        break;
      }
      case 37:
        lc.add_analytical(in.value(), in.value(), 90.0 - in.small(0, 3), 1.0, 1.0, in.value(), 0.3, 0.2,
                          in.flag(), seed);
        break;
      case 38: {
        const int m = in.small(0, 8);
        lc.simulate_analytical(in.value(), in.value(), 90.0 - in.small(0, 3), 1.0, 1.0, in.value(), 0.3, 0.2,
                               arranged(in, dates(m)), arranged(in, errors(in.flag() ? m : in.small(0, 8))),
                               in.flag(), seed);
        break;
      }
      case 39:
        lc.simulate_analytical(in.value(), in.value(), 89.0, 1.0, 1.0, 0.1, 0.3, 0.2, dates(in.small(0, 8)),
                               in.value(), in.flag(), seed);
        break;
      case 40:
        // Now and then a number of trials or bins whose tables cannot be made.
        lc.boxfitting(in.small(0, 15) == 0 ? 2000000000 : in.small(-1, 12), in.value(), in.value(),
                      in.value(), in.value(), in.small(0, 15) == 0 ? 2147483647 : in.small(-1, 4));
        break;
      case 41:
        lc.getSNR_box(i);
        break;
      case 42:
        lc.getNumber_box(i, in.small(0, 3));
        break;
      case 43:
        lc.getNchi_box(i);
        break;
      case 44:
        lc.getNumber_transit_box(i);
        break;
      case 45:
        lc.maskTransit(in.value(), in.value(), in.value());
        break;
      case 46:
        lc.getRms_removed();
        break;
      case 47:
        lc.analyse_rednoise(in.value());
        break;
      case 48:
        lc.analyze_rednoise2(in.value());
        break;
      case 49:
        lc.analyze_rednoise(in.value(), in.small(-1, 5), in.small(0, 3));
        break;
      case 50:
        lc.write("c.txt", in.flag(), in.flag(), in.flag(), in.flag());
        // A refused read is caught here so the sequence goes on; the top level catches the same
        // type.
        try {
          lc.read("c.txt", in.flag(), in.small(0, 5), in.small(0, 5), in.small(0, 5));
        } catch (const orv::IOException&) {
        }
        break;
      case 51:
        // write_folded, write_SR, write_nonoise and write_removed run in a row, each after any
        // earlier call in the sequence.
        lc.write_folded("f.txt", in.flag(), in.flag(), in.flag(), false);
        lc.write_SR("s.txt", false);
        lc.write_nonoise("n.txt", in.flag(), false);
        lc.write_removed("r.txt", in.flag(), false);
        break;
      case 52:
        lc.write_boxed("b.txt", i, in.flag(), in.flag(), in.flag(), in.flag(), in.small(0, 4), in.flag());
        break;
      case 53:
        // Both binary writes go to the scratch directory.
        lc.write_binary("c.fits", in.flag(), in.flag(), false, false);
        lc.write_boxed_binary("b.fits", i, in.flag(), in.flag(), false, in.flag(), in.small(0, 4), false);
        break;
      case 54:
        lc.fold_quick(in.value());
        break;
      case 55:
        lc.write_binary("c.fits", false, false, false, false);
        // Reads back the plain binary file written just before.
        lc.read_binary("c.fits", in.flag());
        break;
    }
  }
}

// A square matrix of order n with the input's values on a strong diagonal, or of another shape.
orv::MArray<double, 2> matrix(Bytes& in, int n) {
  // One matrix in six gets 0 to 5 columns instead of n.
  const bool otherShape = in.small(0, 5) == 0;
  orv::MArray<double, 2> a(n, otherShape ? in.small(0, 5) : n);
  for (int j = 1; j <= a.length(2); ++j)
    for (int i = 1; i <= n; ++i) a(i, j) = in.flag() ? (i == j ? 4.0 : 1.0) : in.value();
  return arranged(in, a);
}

// Runs up to 16 calls on the solvers and fits, each with fresh arrays whose lengths and shapes may
// not fit each other.
void driveNumerics(Bytes& in) {
  for (int call = 0; call < 16 && in.more(); ++call) {
    // 256 = 18·14 + 4, so ops 0 to 3 have nineteen byte values each and ops 4 to 13 eighteen.
    const int op = in.byte() % 14;
    // n runs 0 to 6, so zero-order systems are drawn too.
    const int n = in.small(0, 6);
    const int m = in.flag() ? n : in.small(0, 6);  // a second length, mostly the first
    switch (op) {
      case 0: {
        orv::MArray<double, 2> a = matrix(in, n);
        orv::MArray<double, 1> b = doubles(in, m);
        // The middle argument ranges from -1 to 8.
        gaussj(a, in.small(-1, 8), b);
        break;
      }
      case 1: {
        orv::MArray<double, 2> a = matrix(in, n);
        orv::MArray<int, 1> p;
        double d = 0;
        // The back substitution runs only after ludecomp returns 0, on the a and p it left.
        if (ludecomp(a, p, d) == 0) {
          orv::MArray<double, 1> b = doubles(in, m);
          // Now and then the first entry of p becomes a value from -2 to 9, out of range for small
          // orders.
          if (in.flag() && p.length(1) > 0) p(p.first(1)) = in.small(-2, 9);
          lubacksub(a, p, b);
        }
        break;
      }
      case 2: {
        orv::MArray<double, 2> a = matrix(in, n);
        orv::MArray<double, 1> x = doubles(in, m), b = doubles(in, in.flag() ? n : m), r;
        // r starts empty and x may have another length than the matrix.
        residuum(a, x, b, r);
        break;
      }
      case 3: {
        // lu may be of another order than a, and is decomposed before mprove sees both.
        orv::MArray<double, 2> a = matrix(in, n), lu = matrix(in, in.flag() ? n : m);
        orv::MArray<int, 1> p;
        double d = 0;
        if (ludecomp(lu, p, d) == 0) {
          orv::MArray<double, 1> x = doubles(in, m), b = doubles(in, n);
          mprove(lu, x, p, a, b);
        }
        break;
      }
      case 4: {
        orv::MArray<double, 2> a = matrix(in, n);
        orv::MArray<double, 1> b = doubles(in, m);
        lu_iter(a, b, in.small(0, 2), 0);
        break;
      }
      case 5: {
        orv::MArray<double, 2> c = matrix(in, n), a = matrix(in, m), b = matrix(in, n);
        // When the flag is set c is passed as both output and second factor.
        matmult(c, a, in.flag() ? c : b);
        if (in.flag()) matprint(c);
        break;
      }
      case 6: {
        // When the upper bound is -1 the range is empty.
        orv::MArray<double, 1> coef(orv::Range(0, in.small(-1, 4)));
        // Shifts the coefficients' base to 0, -1, -3 or 4.
        coef.setBase(base(in) - 1);
        poly(doubles(in, n), doubles(in, m), doubles(in, in.flag() ? n : m), coef, in.small(-1, 4),
             in.small(-1, 8));
        break;
      }
      case 7: {
        orv::MArray<double, 1> coef;
        if (in.flag())
          poly2d(doubles(in, n), doubles(in, m), doubles(in, n), doubles(in, in.flag() ? n : m),
                 in.small(-1, 3), coef);
        else
          poly2d_nomix(doubles(in, n), doubles(in, m), doubles(in, n), doubles(in, in.flag() ? n : m),
                       in.small(-1, 3), coef);
        break;
      }
      case 8: {
        auto floats = [&](int count) {
          orv::MArray<float, 1> a(count);
          for (int k = 1; k <= count; ++k) a(k) = static_cast<float>(in.value());
          return arranged(in, a);
        };
        orv::MArray<double, 1> coef;
        // The float overload, with its three arrays of lengths n, m and n.
        poly2d(floats(n), floats(m), floats(n), in.small(-1, 3), coef);
        break;
      }
      case 9: {
        orv::MArray<double, 1> y = doubles(in, n), sigma = doubles(in, m);
        double c = 0, e = 0, sc = 0;
        fitconst(y, sigma, c, e, sc);
        break;
      }
      case 10: {
        orv::MArray<double, 1> xa = doubles(in, n), ya = doubles(in, m), y2a = doubles(in, in.flag() ? n : m);
        // The two end derivatives come from value(), so they may not be finite.
        spline(xa, ya, in.value(), in.value(), y2a);
        double y = 0;
        // Evaluated at any value(), inside or outside the knots.
        splint(y, in.value(), xa, ya, y2a);
        break;
      }
      case 11: {
        orv::MArray<double, 2> ya = matrix(in, n), y2a = matrix(in, in.flag() ? n : m);
        orv::MArray<double, 1> x1a = doubles(in, n), x2a = doubles(in, m);
        splie2(x1a, x2a, ya, y2a);
        double y = 0;
        splin2(y, in.value(), in.value(), x1a, x2a, ya, y2a);
        break;
      }
      case 12: {
        // a has three values when the flag is set, else 0 to 4.
        orv::MArray<double, 1> a = doubles(in, in.flag() ? 3 : in.small(0, 5));
        orv::MArray<int, 1> ia(in.small(0, 4));
        // Every entry of ia set to 1.
        ia = 1;
        // The x, y and value arrays and the fourth array may disagree in length.
        PlaneModel fit(doubles(in, n), doubles(in, m), doubles(in, n), doubles(in, in.flag() ? n : m), a,
                       arranged(in, ia));
        fit.maxiter = in.small(0, 20);
        // calc and mcs run only when fit.ma is at least 3.
        if (fit.ma >= 3) fit.calc();
        // p gets 0 to 4 values, drawn even when mcs is skipped.
        orv::MArray<double, 1> p = doubles(in, in.small(0, 4));
        if (fit.ma >= 3) fit.mcs(in.value(), in.value(), in.value(), p);
        break;
      }
      case 13: {
        orv::MArray<double, 1> v = doubles(in, n);
        vecprint(v);
        break;
      }
    }
  }
}

}  // namespace

// Runs one input: the first byte chooses a driver, the rest feed it value by value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // size is at least 1 here, so size - 1 cannot wrap.
  Bytes in{data + 1, size - 1};
  // The libraries' messages go nowhere: only crashes and sanitizer reports count.
  static std::ostringstream sink;
  // The old buffers are kept so both streams can be restored below.
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
  // Emptied on each input so what the calls print does not pile up from one input to the next.
  sink.str("");
  // Only these two exception types are caught; any other leaves this function uncaught and ends
  // the process through std::terminate.
  try {
    // 256 = 85·3 + 1, so the psf driver has 86 byte values and the other two 85 each.
    if (data[0] % 3 == 0)
      drivePsf(in);
    else if (data[0] % 3 == 1)
      driveLightcurve(in);
    else
      driveNumerics(in);
  } catch (const orv::FitsException&) {
  } catch (const orv::IOException&) {
  }
  // Puts cout and cerr back after each input, including one that ended in a caught exception.
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  return 0;
}
