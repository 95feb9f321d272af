// PSF photometry with PSFs built from the stars of a field, for even and odd subgrids, against
// photutils' PSF fit of the field's true profile. A pixel of an even subgrid shares its border
// fine cells with its neighbours; the binned PSF must still hold the fine grid's flux, or every
// flux comes out low by up to ((S + 1) / S)².
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orv/fits/fits.h"
#include "orv/fits/fits_image.h"
#include "psf/korven_lib.h"
#include "tests/support/python_reference.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr int kSubgridSide = 256;
constexpr double kSubgridSigma = 1.6;
constexpr double kSubgridSky = 50.0;

// A 256 x 256 field of 25 stars on a jittered 5 x 5 lattice, each the pixel integral of a
// Gaussian of sigma 1.6 px, on a sky of 50 counts, with Poisson noise; the sky is subtracted
// again and the error is the square root of the expected counts.
struct StarField {
  orv::MArray<float, 2> image{kSubgridSide, kSubgridSide}, error{kSubgridSide, kSubgridSide};
  std::vector<double> x, y, flux;
};

StarField makeField(unsigned seed) {
  StarField f;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> jitter(-4.0, 4.0), logFlux(std::log(3e3), std::log(2e5));
  std::vector<double> model(kSubgridSide * kSubgridSide, 0.0);
  auto cdf = [](double t) { return 0.5 * std::erfc(-t / (std::sqrt(2.0) * kSubgridSigma)); };
  for (int gy = 0; gy < 5; ++gy)
    for (int gx = 0; gx < 5; ++gx) {
      const double cx = 30 + 49 * gx + jitter(random), cy = 30 + 49 * gy + jitter(random);
      const double F = std::exp(logFlux(random));
      f.x.push_back(cx);
      f.y.push_back(cy);
      f.flux.push_back(F);
      const int ix = static_cast<int>(std::lrint(cx)), iy = static_cast<int>(std::lrint(cy));
      for (int j = iy - 12; j <= iy + 12; ++j)
        for (int i = ix - 12; i <= ix + 12; ++i) {
          const double px = cdf(i + 0.5 - cx) - cdf(i - 0.5 - cx);
          const double py = cdf(j + 0.5 - cy) - cdf(j - 0.5 - cy);
          model[(j - 1) * kSubgridSide + (i - 1)] += F * px * py;
        }
    }
  for (int j = 1; j <= kSubgridSide; ++j)
    for (int i = 1; i <= kSubgridSide; ++i) {
      const double expected = model[(j - 1) * kSubgridSide + (i - 1)] + kSubgridSky;
      std::poisson_distribution<long> counts(expected);
      f.image(i, j) = static_cast<float>(counts(random) - kSubgridSky);
      f.error(i, j) = static_cast<float>(std::sqrt(expected));
    }
  return f;
}

// The stars' fluxes from PSFs built with subgrid S from the ten brightest stars, fine grid
// normalised to 1, measured at the true positions.
std::vector<double> fluxesWithSubgrid(const StarField& f, int S) {
  std::vector<int> order(f.flux.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return f.flux[a] > f.flux[b]; });
  orv::MArray<double, 1> x(10), y(10);
  for (int k = 1; k <= 10; ++k) {
    x(k) = f.x[order[k - 1]];
    y(k) = f.y[order[k - 1]];
  }
  psf p(17, 8, S, 2);
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  p.create_psf(f.image, f.error, x, y, 0.0, 0.0, 0.0, 1.0, 8.0, 1.0, 10.0, false, 0);
  p.normalize_psf();
  std::cout.rdbuf(old);
  std::vector<double> fluxes;
  for (std::size_t k = 0; k < f.x.size(); ++k) {
    double flux = 0, eflux = 0, nchi = 0;
    p.measure_flux(f.image, f.error, f.x[k], f.y[k], 6.0, flux, eflux, nchi, static_cast<int>(k), 0);
    fluxes.push_back(flux);
  }
  return fluxes;
}

// photutils' fluxes of the field's stars: the integrated Gaussian of sigma 1.6 fitted at the true
// positions (held) over 13 x 13 pixels.
std::vector<double> photutilsFluxes(const std::string& dir, const StarField& f) {
  orv::writeFitsImage(dir + "image.fits", f.image);
  std::string positions;
  for (std::size_t k = 0; k < f.x.size(); ++k)
    positions += std::to_string(f.x[k]) + " " + std::to_string(f.y[k]) + "\n";
  test_support::writeText(dir + "stars.txt", positions);
  const std::string out = test_support::pythonOutputIn(dir, R"(
import warnings
import numpy as np
from astropy.io import fits
from astropy.table import Table
warnings.simplefilter('ignore')
from photutils.psf import BasicPSFPhotometry, DAOGroup, IntegratedGaussianPRF
from astropy.modeling.fitting import LevMarLSQFitter
data = fits.getdata('image.fits').astype(float)
xy = np.loadtxt('stars.txt', ndmin=2) - 1.0
model = IntegratedGaussianPRF(sigma=1.6)
model.sigma.fixed = True
model.x_0.fixed = True
model.y_0.fixed = True
phot = BasicPSFPhotometry(group_maker=DAOGroup(2.0), bkg_estimator=None, psf_model=model,
                          fitter=LevMarLSQFitter(), fitshape=(13, 13))
guess = Table({'x_0': xy[:, 0], 'y_0': xy[:, 1], 'flux_0': np.full(len(xy), 1e4)})
result = phot(image=data, init_guesses=guess)
result.sort('id')
for flux in result['flux_fit']:
    print(repr(float(flux)))
)");
  return test_support::numbersIn(out);
}

TEST(PsfSubgridPhotometry, FluxesAgreeWithPhotutilsForEvenAndOddSubgrids) {
  const StarField field = makeField(20261212);
  test_support::ScratchDir dir("psf_subgrid");
  const std::vector<double> reference = photutilsFluxes(dir.path, field);
  ASSERT_EQ(reference.size(), field.x.size());
  for (const int S : {6, 7, 8, 9, 10, 11}) {
    SCOPED_TRACE("subgrid " + std::to_string(S));
    const std::vector<double> fluxes = fluxesWithSubgrid(field, S);
    std::vector<double> ratios;
    for (std::size_t k = 0; k < fluxes.size(); ++k) ratios.push_back(fluxes[k] / reference[k]);
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("S %2d median ratio to photutils %.5f\n", S, median);
    EXPECT_NEAR(median, 1.0, 0.005);
  }
}

}  // namespace
