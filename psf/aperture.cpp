// Circular-aperture photometry with a given sky level or the exact median of a
// sky annulus.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <vector>

#include "psf/korven_lib.h"
#include "psf/usable_pixel.h"

namespace {

struct ApertureSum {
  int n = 0;         // pixels in the aperture
  double sum = 0.0;  // their values
  double w = 0.0;    // their inverse variances
};

// Pixel centres strictly inside radius r about (x, y), searched over the box
// lrint(x) ± (K + 2), K = (int)(r + 1). Every such pixel must lie inside the
// image and be usable (value != blank, and usable by psf/usable_pixel.h); the first one that is not
// stops the sum and fails it, as does an aperture without any pixel centre.
bool aperture_sum(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, int ix, int iy,
                  double x, double y, double r, double blank, ApertureSum& out) {
  const int K = static_cast<int>(r + 1.0) + 2;
  const double r2 = r * r;
  const int first1 = image.first(1), last1 = image.last(1);
  const int first2 = image.first(2), last2 = image.last(2);
  for (int j = -K; j <= K; ++j) {
    const int py = iy + j;
    const double dy = py - y;
    const double dy2 = dy * dy;
    if (dy2 >= r2) continue;
    for (int i = -K; i <= K; ++i) {
      const int px = ix + i;
      const double dx = px - x;
      if (dx * dx + dy2 >= r2) continue;
      if (px < first1 || px > last1 || py < first2 || py > last2) return false;
      const float v = image(px, py);
      const float e = error(px, py);
      if (v == blank || !psf_pixels::usable(v, e)) return false;
      ++out.n;
      out.sum += v;
      out.w += 1.0 / (static_cast<double>(e) * e);
    }
  }
  return out.n > 0;
}

// Whether an aperture of radius r about (x, y) may be measured at all: a position that names a
// pixel, a radius of at least 0, an error image of the image's index ranges, and a radius no
// larger than the image's longer side (a larger circle surely holds pixels outside the image).
// Which apertures lie inside the image is decided pixel by pixel by the sum: the edge rule is the
// image's own edge, alike at both ends (an aperture whose pixels all lie inside is measured,
// however near the edge).
bool measurable(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x, double y,
                double r) {
  if (!psf_pixels::placeable(x, y) || !(r >= 0) || !psf_pixels::same_extent(image, error)) return false;
  return r <= std::max(image.length(1), image.length(2));
}

// The exact median of the numbers in v (reordered): the middle element, or
// the mean of the two middle ones for an even count, formed as
// orv::median_exact forms it for doubles. v holds at least one number.
double median_in_place(std::vector<float>& v) {
  const std::size_t n = v.size();
  const std::size_t upper = n / 2;  // 0-based rank of the upper middle element
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(upper);
  std::nth_element(v.begin(), mid, v.end());
  const double high = *mid;
  if (n % 2 == 1) return high;
  const double low = *std::max_element(v.begin(), mid);
  const double mean = (low + high) * 0.5;
  if (std::isinf(mean) && std::isfinite(low) && std::isfinite(high)) return low * 0.5 + high * 0.5;
  return mean;
}

// Pulls the rows j0..j1 of columns c0..c1 towards the cache before they are
// scanned: the stars of a field lie far apart, so every row is a cache miss,
// and asking for all of them at once overlaps the waits.
void prefetch_rows(const orv::MArray<float, 2>& a, int c0, int c1, int j0, int j1) {
  for (int j = j0; j <= j1; ++j) {
    const float* row = &a(c0, j);
    const float* end = &a(c1, j);
    for (const float* p = row; p <= end; p += 16) __builtin_prefetch(p);
    __builtin_prefetch(end);
  }
}

// The usable pixels of the annulus rin² <= d² < rout² about (x, y) that lie inside the image,
// j outer and i inner, into sky_pixels. Each row is scanned over the two stretches that can meet
// the annulus, found from the circle half-widths with one pixel to spare; the exact test decides
// for every pixel scanned.
void annulus_pixels(const orv::MArray<float, 2>& image, const orv::MArray<float, 2>& error, double x,
                    double y, int ix, int iy, double rin, double rout, double blank,
                    std::vector<float>& sky_pixels) {
  sky_pixels.clear();
  // An outer radius beyond any image (or not a number, which takes no pixel) is cut to a box
  // that an int holds.
  const double reach = rout + 1.0;
  const int Ks = (reach > -1e9 ? (reach < 1e9 ? static_cast<int>(reach) : 1000000000) : -1000000000) + 2;
  const double rin2 = rin * rin;
  const double rout2 = rout * rout;
  const int ilo = std::max(-Ks, image.first(1) - ix), ihi = std::min(Ks, image.last(1) - ix);
  const int jlo = std::max(-Ks, image.first(2) - iy), jhi = std::min(Ks, image.last(2) - iy);
  if (ilo > ihi || jlo > jhi) return;
  prefetch_rows(image, ix + ilo, ix + ihi, iy + jlo, iy + jhi);
  prefetch_rows(error, ix + ilo, ix + ihi, iy + jlo, iy + jhi);
  auto scan = [&](int py, double dy2, int from, int to) {
    for (int i = std::max(from, ilo); i <= std::min(to, ihi); ++i) {
      const int px = ix + i;
      const double dx = px - x;
      const double d2 = dx * dx + dy2;
      if (d2 < rin2 || d2 >= rout2) continue;
      const float v = image(px, py);
      const float e = error(px, py);
      if (v == blank || !psf_pixels::usable(v, e)) continue;
      sky_pixels.push_back(v);
    }
  };
  // A whole-number column offset, cut to one column beyond the scanned ones on either side (the
  // scans clip to them anyway), so that radii far beyond the image stay in an int.
  const auto offset = [&](double v) {
    return v > ilo - 1 ? (v < ihi + 1 ? static_cast<int>(v) : ihi + 1) : ilo - 1;
  };
  for (int j = jlo; j <= jhi; ++j) {
    const int py = iy + j;
    const double dy = py - y;
    const double dy2 = dy * dy;
    if (dy2 >= rout2) continue;
    const double wo = std::sqrt(rout2 - dy2);
    const int outerFrom = offset(std::ceil(x - wo) - 1 - ix);
    const int outerTo = offset(std::floor(x + wo) + 1 - ix);
    if (dy2 < rin2) {
      const double wi = std::sqrt(rin2 - dy2);
      const int holeFrom = offset(std::floor(x - wi) + 2 - ix);
      const int holeTo = offset(std::ceil(x + wi) - 2 - ix);
      if (holeFrom <= holeTo) {
        scan(py, dy2, outerFrom, holeFrom - 1);
        scan(py, dy2, holeTo + 1, outerTo);
        continue;
      }
    }
    scan(py, dy2, outerFrom, outerTo);
  }
}

}  // namespace

void aperture(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y, double& flux,
              double& eflux, double r, double sky, double blank, int verbose) {
  const int ix = static_cast<int>(std::lrint(x));
  const int iy = static_cast<int>(std::lrint(y));
  // A sky that is not a finite number gives no flux.
  if (!measurable(image, error, x, y, r) || !std::isfinite(sky)) {
    flux = 0;
    eflux = -1.0;
    return;
  }
  ApertureSum a;
  const bool ok = aperture_sum(image, error, ix, iy, x, y, r, blank, a);
  if (verbose > 1)
    std::cout << "sky flux per pixel: " << std::setw(9) << sky
              << " number of pixel in object aperture: " << std::setw(5) << a.n << std::endl;
  // A flux beyond the doubles (a sky near their limit) is none either.
  if (!ok || !std::isfinite(a.sum - a.n * sky)) {
    flux = 0;
    eflux = -1.0;
    return;
  }
  flux = a.sum - a.n * sky;
  eflux = std::sqrt(1.0 / a.w);
}

void aperture_sky(orv::MArray<float, 2> image, orv::MArray<float, 2> error, double x, double y, double& flux,
                  double& eflux, double r, double rin, double rout, double blank, int verbose) {
  const int ix = static_cast<int>(std::lrint(x));
  const int iy = static_cast<int>(std::lrint(y));
  flux = 0;
  eflux = -1.0;
  // The annulus: 0 <= rin < rout, rout finite; any other has no sky.
  if (!measurable(image, error, x, y, r) || !(rin >= 0) || !(rout > rin) || !std::isfinite(rout)) return;

  // The sky sample: a buffer kept from call to call.
  static thread_local std::vector<float> sky_pixels;
  annulus_pixels(image, error, x, y, ix, iy, rin, rout, blank, sky_pixels);
  if (sky_pixels.empty()) return;
  const int sky_count = static_cast<int>(sky_pixels.size());
  const double sky = median_in_place(sky_pixels);

  ApertureSum a;
  const bool ok = aperture_sum(image, error, ix, iy, x, y, r, blank, a);
  if (verbose > 1)
    std::cout << "sky flux per pixel: " << std::setw(9) << sky
              << " number of pixel in object aperture: " << std::setw(5) << a.n << " "
              << " number of pixel in sky aperture: " << std::setw(5) << sky_count << std::endl;
  if (!ok || !std::isfinite(a.sum - a.n * sky)) return;
  flux = a.sum - a.n * sky;
  eflux = std::sqrt(1.0 / a.w);
}
