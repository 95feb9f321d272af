// Aperture photometry: aperture and aperture_sky against photutils on a
// synthetic field, the exact median of the annulus, and the failure cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orv/fits/fits.h"
#include "psf/korven_lib.h"
#include "tests/psf/psf_fixtures.h"

namespace {

// Pixels equal to this value count as blank: the tests pass it to aperture and aperture_sky and
// write it into images to mark pixels that must not be used.
constexpr double kBlank = -999.0;

orv::MArray<float, 2> readImage(const std::string& name) {
  // The default-constructed array below takes its lengths and values from the stream read of the
  // file.
  orv::FitsIn in(name);
  orv::MArray<float, 2> a;
  in >> a;
  return a;
}

// Per star: x, y, aperture sum and pixel count, sum of 1/error², the annulus
// median with blank and zero-error pixels masked, and whether the aperture
// holds such a pixel.
const char* kReferenceScript = R"(
import sys
import numpy as np
sys.path.insert(0, ')" ORV_SOURCE_DIR R"(/tests/psf/data')
import aperture_field
from photutils.aperture import CircularAperture, CircularAnnulus, ApertureStats, aperture_photometry
data, err, x, y = aperture_field.write_field('.')
pos = np.column_stack([x - 1.0, y - 1.0])
bad = (data == aperture_field.BLANK) | (err <= 0)
ap = CircularAperture(pos, 4.3)
ann = CircularAnnulus(pos, 8.2, 12.7)
s = aperture_photometry(data.astype(np.float64), ap, method='center')['aperture_sum']
n = aperture_photometry(np.ones(data.shape), ap, method='center')['aperture_sum']
nbad = aperture_photometry(bad.astype(np.float64), ap, method='center')['aperture_sum']
med = ApertureStats(data.astype(np.float64), ann, mask=bad, sum_method='center').median
e64 = err.astype(np.float64)
inv = np.where(e64 > 0, 1.0 / np.where(e64 > 0, e64, 1.0) ** 2, 0.0)
w = [m.get_values(inv).sum() for m in ap.to_mask(method='center')]
for k in range(len(x)):
    print(repr(x[k]), repr(y[k]), repr(float(s[k])), int(n[k]), repr(float(w[k])), repr(float(med[k])), int(nbad[k] > 0))
)";

TEST(PsfAperture, MatchesPhotutilsOnASyntheticField) {
  // The Python script writes image.fits and error.fits into this directory and prints seven
  // numbers per star, which numbersIn flattens in print order.
  const std::string dir = test_support::programScratchDir("psf_aperture");
  const std::vector<double> ref =
      test_support::numbersIn(test_support::pythonOutputIn(dir, kReferenceScript));
  ASSERT_EQ(ref.size(), 7u * 1000);
  const orv::MArray<float, 2> image = readImage(dir + "/image.fits");
  const orv::MArray<float, 2> error = readImage(dir + "/error.fits");
  int failures = 0, checked = 0;
  for (std::size_t k = 0; k < ref.size(); k += 7) {
    // These positions are one higher than those the script gave photutils, so aperture works on
    // the one-based pixel grid of MArray.
    const double x = ref[k], y = ref[k + 1], sum = ref[k + 2], w = ref[k + 4], sky = ref[k + 5];
    const int n = ref[k + 3];
    const bool badAperture = ref[k + 6] != 0;
    SCOPED_TRACE("star " + std::to_string(k / 7 + 1));
    double flux0, eflux0, flux1, eflux1, fluxSky, efluxSky;
    // The two calls differ only in the eighth argument, a per-pixel sky taken off each aperture
    // pixel. For n = 58 pixels, flux0 - flux1 is 58 × 1.0, which is checked below.
    aperture(image, error, x, y, flux0, eflux0, 4.3, 0.0, kBlank, 0);
    aperture(image, error, x, y, flux1, eflux1, 4.3, 1.0, kBlank, 0);
    aperture_sky(image, error, x, y, fluxSky, efluxSky, 4.3, 8.2, 12.7, kBlank, 0);
    // A blank or zero-error pixel inside the aperture makes every call report flux 0 and error -1,
    // whatever the sky settings.
    if (badAperture) {
      ++failures;
      for (double f : {flux0, flux1, fluxSky}) EXPECT_EQ(f, 0.0);
      for (double e : {eflux0, eflux1, efluxSky}) EXPECT_EQ(e, -1.0);
      continue;
    }
    ++checked;
    EXPECT_NEAR(flux0, sum, 1e-9 * std::fabs(sum));
    EXPECT_EQ(std::lrint(flux0 - flux1), n);
    // w is the sum of 1/error² over the aperture, so for 25 pixels of error 1 the expected error
    // is sqrt(1/25) = 0.2.
    EXPECT_NEAR(eflux0, std::sqrt(1.0 / w), 1e-12 * eflux0);
    // The sky estimate adds nothing to the flux error: the value must match exactly, not only
    // within a tolerance.
    EXPECT_EQ(efluxSky, eflux0);
    // The sky is the masked annulus median from photutils, taken off once per aperture pixel.
    EXPECT_NEAR(fluxSky, sum - n * sky, 1e-6 * (std::fabs(sum) + n * std::fabs(sky)));
  }
  // The field must contain at least one failing aperture and at least 990 measured ones, so both
  // branches are exercised.
  EXPECT_GE(failures, 1);
  EXPECT_GE(checked, 990);
}

// The sky of aperture_sky is the exact median of the usable annulus pixels
// inside the image (annuli reaching past the edge too): with a one-pixel aperture on a zero pixel, flux =
// -sky.
TEST(PsfAperture, SkyIsTheExactMedianOfTheUsableAnnulus) {
  struct Case {
    double x, y, rin, rout;
    bool blankInAnnulus;
  };
  // The cases at x = 1.6 and x = 38.9 put annuli past the edges of the 1..39 grid, and the
  // reference below only counts pixels inside it.
  const Case cases[] = {{20.0, 20.0, 2.0, 3.0, false}, {20.3, 19.6, 2.5, 6.1, false},
                        {20.0, 20.0, 0.9, 1.5, true},  {20.0, 20.0, 2.0, 4.0, true},
                        {1.6, 20.2, 1.0, 7.0, false},  {38.9, 39.2, 3.0, 9.0, true}};
  // Counting both parities makes sure the median of an even and of an odd number of pixels is each
  // compared at least once.
  int evenCounts = 0, oddCounts = 0;
  for (const Case& c : cases) {
    orv::MArray<float, 2> image(39, 39), error(39, 39);
    for (int j = 1; j <= 39; ++j)
      for (int i = 1; i <= 39; ++i) {
        image(i, j) = static_cast<float>(std::fmod(i * 37.3 + j * 11.9 + i * j * 0.7, 50.0));
        error(i, j) = 1.0f;
      }
    const int ix = std::lrint(c.x), iy = std::lrint(c.y);
    // The radius-0.5 aperture is expected to hold only this zeroed pixel, so the flux is minus the
    // sky, and its error is sqrt(1/1) = 1.
    image(ix, iy) = 0.0f;
    if (c.blankInAnnulus) {
      // One blank pixel and one zero-error pixel sit two pixels from the centre. The reference
      // list skips both, so aperture_sky must skip them too.
      image(ix - 2, iy) = kBlank;
      error(ix, iy - 2) = 0.0f;
    }
    std::vector<double> usable;
    for (int j = 1; j <= 39; ++j)
      for (int i = 1; i <= 39; ++i) {
        const double d2 = (i - c.x) * (i - c.x) + (j - c.y) * (j - c.y);
        // The reference annulus includes its inner radius and excludes its outer one, rin² <= d² <
        // rout².
        if (d2 >= c.rin * c.rin && d2 < c.rout * c.rout && image(i, j) != kBlank && error(i, j) > 0)
          usable.push_back(image(i, j));
      }
    // The usable pixels are copied into an array so that median_exact gives the reference value.
    orv::MArray<double, 1> values(static_cast<int>(usable.size()));
    for (std::size_t k = 0; k < usable.size(); ++k) values(static_cast<int>(k) + 1) = usable[k];
    (usable.size() % 2 ? oddCounts : evenCounts)++;
    double flux, eflux;
    aperture_sky(image, error, c.x, c.y, flux, eflux, 0.5, c.rin, c.rout, kBlank, 0);
    EXPECT_EQ(-flux, orv::median_exact(values)) << c.x << " " << c.rin << " " << usable.size();
    EXPECT_EQ(eflux, 1.0);
  }
  EXPECT_GT(evenCounts, 0);
  EXPECT_GT(oddCounts, 0);
}

TEST(PsfAperture, FailuresAndTheVerboseLine) {
  struct Case {
    const char* what;
    int side;
    double x, y, r, rin, rout;
    // The value 0 works because no image index is 0, and the check below tests blankX alone.
    int blankX, blankY;  // 0: none
    bool expectFailure;
  };
  const Case cases[] = {
      {"r = 3 about a pixel centre", 20, 10.0, 10.0, 3.0, 5.0, 7.0, 0, 0, false},
      {"blank in the aperture", 20, 10.0, 10.0, 3.0, 5.0, 7.0, 11, 8, true},
      {"blank only in the annulus", 20, 10.0, 10.0, 3.0, 5.0, 7.0, 16, 10, false},
      // The edge rule is the image's edge, alike at both ends: an aperture whose pixels all lie
      // inside is measured, one that holds a pixel outside is not.
      {"x = first + r, integer r: pixels first + 1 .. first + 2r - 1", 20, 4.0, 10.0, 3.0, 5.0, 7.0, 0, 0,
       false},
      {"x = first + r - 1: pixels first .. first + 2r - 2", 20, 3.0, 10.0, 3.0, 5.0, 7.0, 0, 0, false},
      {"x = first + 2.4, r = 3: pixels first .. first + 5", 20, 3.4, 10.0, 3.0, 5.0, 7.0, 0, 0, false},
      {"x = last - r + 1: pixels last - 2r + 2 .. last", 20, 18.0, 10.0, 3.0, 5.0, 7.0, 0, 0, false},
      {"x = last - 2.4, r = 3: pixels last - 5 .. last", 20, 17.6, 10.0, 3.0, 5.0, 7.0, 0, 0, false},
      {"x = first + 2, r = 3.1: pixel first - 1 inside", 20, 3.0, 10.0, 3.1, 5.0, 7.0, 0, 0, true},
      {"x = last - 2, r = 3.1: pixel last + 1 inside", 20, 18.0, 10.0, 3.1, 5.0, 7.0, 0, 0, true},
      {"x = first + r + 1", 20, 5.0, 10.0, 3.0, 3.5, 7.0, 0, 0, false},
      {"circle reaching last + 1", 100, 98.45, 50.0, 2.6, 3.0, 4.0, 0, 0, true},
      {"no pixel centre in the circle", 20, 10.45, 10.45, 0.3, 2.0, 4.0, 0, 0, true},
      {"empty annulus", 20, 10.0, 10.0, 3.0, 5.0, 5.0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orv::MArray<float, 2> image(c.side, c.side), error(c.side, c.side);
    image = 2.0f;
    error = 1.0f;
    if (c.blankX) image(c.blankX, c.blankY) = kBlank;
    double flux, eflux, fluxSky, efluxSky;
    aperture(image, error, c.x, c.y, flux, eflux, c.r, 0.5, kBlank, 0);
    aperture_sky(image, error, c.x, c.y, fluxSky, efluxSky, c.r, c.rin, c.rout, kBlank, 0);
    // "empty annulus" fails only for aperture_sky, since aperture has no annulus, so aperture must
    // still succeed there.
    const bool annulusOnly = std::string(c.what) == "empty annulus";
    EXPECT_EQ(eflux == -1.0, c.expectFailure && !annulusOnly);
    EXPECT_EQ(efluxSky == -1.0, c.expectFailure);
    // Both branches expect 0. On failure the flux is zeroed. Otherwise every pixel is 2, so the
    // median sky of 2 cancels each aperture pixel.
    if (c.expectFailure) {
      EXPECT_EQ(fluxSky, 0.0);
    } else {
      EXPECT_EQ(fluxSky, 0.0);  // the sky equals every pixel
    }
    // Radius 3 about a pixel centre holds the 25 pixels with i² + j² < 9, because the 4 pixels at
    // distance exactly 3 are left out. The flux is 25 × (2 - 0.5) and the error is sqrt(1/25).
    if (std::string(c.what) == "r = 3 about a pixel centre") {
      EXPECT_EQ(flux, 25 * 1.5);
      EXPECT_EQ(eflux, 0.2);
    }
  }
  orv::MArray<float, 2> image(20, 20), error(20, 20), smallError(19, 20);
  image = 2.0f;
  error = 1.0f;
  smallError = 1.0f;
  double flux, eflux;
  // The error array has other lengths than the image, and that alone must make the call fail.
  aperture(image, smallError, 10, 10, flux, eflux, 3.0, 0.0, kBlank, 0);
  EXPECT_EQ(eflux, -1.0);
  // The same aperture at both edges of 1..96: r = 2 at x = 3 (pixels 1..5) and x = 94 (92..96).
  {
    orv::MArray<float, 2> wide(96, 20), wideError(96, 20);
    wide = 2.0f;
    wideError = 1.0f;
    double low, elow, high, ehigh;
    aperture(wide, wideError, 3.0, 10.0, low, elow, 2.0, 0.0, kBlank, 0);
    aperture(wide, wideError, 94.0, 10.0, high, ehigh, 2.0, 0.0, kBlank, 0);
    EXPECT_EQ(low, 18.0);  // the 9 pixels within 2 of the centre
    EXPECT_EQ(high, low);
    EXPECT_EQ(ehigh, elow);
  }
  // With the last argument 2, each call prints one line. The aperture line shows the sky it was
  // given, 0.5, and the aperture_sky line shows the measured median, 2, along with both pixel
  // counts.
  testing::internal::CaptureStdout();
  aperture(image, error, 10, 10, flux, eflux, 3.0, 0.5, kBlank, 2);
  aperture_sky(image, error, 10, 10, flux, eflux, 3.0, 5.0, 7.0, kBlank, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "sky flux per pixel:       0.5 number of pixel in object aperture:    25\n"
            "sky flux per pixel:         2 number of pixel in object aperture:    25  number of pixel in sky "
            "aperture:    76\n");
}

}  // namespace
