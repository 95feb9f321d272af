// Position measurement: bright stars injected at known positions are found
// to a few hundredths of a pixel from starts up to 0.4 pixel off; the edge rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "numerics/random.h"
#include "psf/korven_lib.h"
#include "tests/psf/psf_fixtures.h"

namespace {

// The position a star added at p lands on: its pixel plus the nearest fine cell.
double onFineGrid(double p) {
  const long i = std::lrint(p);
  double t = (p - i) * 7 + 0.5;
  if (t < 0) t -= 1;
  return i + static_cast<int>(t) / 7.0;
}

TEST(PsfMeasurePos, BrightStarsToAFewHundredthsOfAPixel) {
  psf p = psf_test::gaussianTestPsf(5, 5, 5, 0.00002, false);
  orv::MArray<float, 2> image(120, 120), error(120, 120);
  long seed = -21;
  for (int j = 1; j <= 120; ++j)
    for (int i = 1; i <= 120; ++i) {
      image(i, j) = static_cast<float>(2 * rangau(seed));
      error(i, j) = 2.0f;
    }
  orv::MArray<double, 1> x(16), y(16), tx(16), ty(16), flux(16), eflux(16);
  for (int k = 1; k <= 16; ++k) {
    tx(k) = 15 + 28 * ((k - 1) % 4) + ran3(seed) - 0.5;
    ty(k) = 15 + 28 * ((k - 1) / 4) + ran3(seed) - 0.5;
    p.add_psf_exact(image, tx(k), ty(k), 2e4, 0);
    // The exact form places the star on the nearest fine cell (1/7 pixel).
    tx(k) = onFineGrid(tx(k));
    ty(k) = onFineGrid(ty(k));
    x(k) = tx(k) + 0.8 * (ran3(seed) - 0.5);
    y(k) = ty(k) + 0.8 * (ran3(seed) - 0.5);
  }
  flux = 0.0;
  eflux = 0.0;
  p.calc_base(5, 0);
  EXPECT_EQ(p.measure_pos(image, error, x, y, flux, eflux, 4.0, 10, 0), 0);
  std::cout.precision(6);
  double sum2 = 0;
  for (int k = 1; k <= 16; ++k) {
    sum2 += (x(k) - tx(k)) * (x(k) - tx(k)) + (y(k) - ty(k)) * (y(k) - ty(k));
    EXPECT_NEAR(flux(k), 2e4, 0.02 * 2e4) << k;
    EXPECT_GT(eflux(k), 0.0);
  }
  EXPECT_LT(std::sqrt(sum2 / 16), 0.03);

  // Too near the edge (ix = first + R + 2): nothing changes.
  double ex = 8.0, ey = 50.0, ef = -1, ee = -1;
  EXPECT_EQ(p.measure_pos(image, error, ex, ey, ef, ee, 4.0, 10, 1, 0), 1);
  EXPECT_EQ(ex, 8.0);
  EXPECT_EQ(ef, -1);
  // A box of 1 has too few cells for the fit.
  double bx = tx(1) + 0.1, by = ty(1);
  EXPECT_EQ(p.measure_pos(image, error, bx, by, 4.0, 1, 1, 0), 1);
}

// Stars of S/N 20 to 500 injected by numpy (Gaussian and Moffat PSFs integrated
// over the pixels), the PSF's fine grid made the same way, starts up to 0.4 px
// off: positions to 0.03 px rms and no worse than 1.3 times photutils'
// centroid_2dg for S/N > 100, the median flux within 1 % there, fluxes
// consistent with their errors, and scipy's curve_fit of the same profile on
// the pixels about the start agreeing to 1 % in flux and 0.03 px rms.
TEST(PsfMeasurePos, InjectedStarsAgainstCentroid2dgAndCurveFit) {
  const std::string dir = test_support::programScratchDir("psf_measure_fields");
  const std::string out = test_support::pythonOutputIn(dir, "DATA = '" ORV_SOURCE_DIR
                                                            "/tests/psf/data'\n"
                                                            R"(
import sys
import warnings
import numpy as np
from scipy.optimize import curve_fit
warnings.simplefilter('ignore')
sys.path.insert(0, DATA)
import star_field as sf
from photutils.centroids import centroid_2dg
for seed, kind in enumerate(('gauss', 'moffat')):
    data, err, x, y, flux, snr = sf.write_field('.', kind, 15, 5, side=240, grid=(7, 7),
                                                snr_range=(20, 500), noise=5.0, seed=seed + 11)
    rng = np.random.default_rng(seed + 21)
    sx = x + rng.uniform(-0.4, 0.4, len(x))
    sy = y + rng.uniform(-0.4, 0.4, len(x))
    rows = []
    for k in range(len(x)):
        ix, iy = int(round(sx[k])), int(round(sy[k]))
        # centroid_2dg on the 11 x 11 pixels about the start
        cut = data[iy - 6:iy + 5, ix - 6:ix + 5].astype(float)
        cx, cy = centroid_2dg(cut, error=err[iy - 6:iy + 5, ix - 6:ix + 5].astype(float))
        c2x, c2y = ix - 5 + cx, iy - 5 + cy
        # curve_fit of the pixel-integrated profile on the pixels within 4 px
        px, py = np.meshgrid(np.arange(ix - 4, ix + 5), np.arange(iy - 4, iy + 5))
        use = (px - ix) ** 2 + (py - iy) ** 2 < 16
        px, py = px[use], py[use]
        def model(_, f, x0, y0):
            stamp, x0p, y0p = sf.star_stamp(kind, x0, y0, half=7)
            return f * stamp[py - y0p, px - x0p]
        z = data[py - 1, px - 1].astype(float)
        p, _ = curve_fit(model, None, z, p0=(z.sum(), sx[k], sy[k]), sigma=err[py - 1, px - 1])
        rows.append([x[k], y[k], flux[k], snr[k], sx[k], sy[k], c2x, c2y, p[0], p[1], p[2]])
    np.savetxt(f'stars_{kind}.txt', rows, fmt='%.17g')
print('done')
)");
  ASSERT_NE(out.find("done"), std::string::npos) << out;
  for (const std::string kind : {"gauss", "moffat"}) {
    const psf_test::NumpyField field = psf_test::numpyField(dir, kind);
    const auto stars = psf_test::rows(dir + "/stars_" + kind + ".txt", 11);
    ASSERT_GE(stars.size(), 40u);
    double ours2 = 0, c2dg2 = 0, fit2 = 0, pull2 = 0;
    int bright = 0, measured = 0;
    std::vector<double> fluxRatio;
    for (std::size_t k = 0; k < stars.size(); ++k) {
      const std::vector<double>& s = stars[k];
      double x = s[4], y = s[5], flux = 0, eflux = 0;
      if (field.p.measure_pos(field.image, field.error, x, y, flux, eflux, 4.0, 10, static_cast<int>(k) + 1,
                              0) != 0)
        continue;
      ++measured;
      pull2 += (flux - s[2]) * (flux - s[2]) / (eflux * eflux);
      if (s[3] <= 100) continue;
      ++bright;
      ours2 += (x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1]);
      c2dg2 += (s[6] - s[0]) * (s[6] - s[0]) + (s[7] - s[1]) * (s[7] - s[1]);
      fit2 += (x - s[9]) * (x - s[9]) + (y - s[10]) * (y - s[10]);
      fluxRatio.push_back(flux / s[2]);
      EXPECT_NEAR(flux / s[8], 1.0, 0.01) << kind << " star " << k << " against curve_fit";
    }
    ASSERT_GE(bright, 10) << kind;
    std::sort(fluxRatio.begin(), fluxRatio.end());
    const double ours = std::sqrt(ours2 / bright), c2dg = std::sqrt(c2dg2 / bright);
    const double againstFit = std::sqrt(fit2 / bright), pull = std::sqrt(pull2 / measured);
    const double medianRatio = fluxRatio[fluxRatio.size() / 2];
    std::cout << kind << ": " << measured << " of " << stars.size() << " measured; S/N > 100 (" << bright
              << "): rms " << ours << " px (centroid_2dg " << c2dg << "), median flux/truth " << medianRatio
              << ", rms against curve_fit " << againstFit << " px; rms (flux - truth)/eflux " << pull
              << std::endl;
    EXPECT_GE(measured, static_cast<int>(stars.size()) - 1) << kind;
    EXPECT_LE(ours, 0.03) << kind;
    EXPECT_LE(ours, 1.3 * c2dg) << kind;
    EXPECT_NEAR(medianRatio, 1.0, 0.01) << kind;
    EXPECT_LE(pull, 2.0) << kind;
    EXPECT_LE(againstFit, 0.03) << kind;
  }
}

}  // namespace
