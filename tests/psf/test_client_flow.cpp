// PSF photometry of a star field as client code does it from the library's header alone, without
// a catalogue of the stars: an analytic first PSF finds the stars and places them to a fraction of
// a pixel, the PSF is built from the bright ones at those places, and every star is measured with
// it. Building the PSF at the whole pixel numbers that the finder reports instead smears it, and
// every flux comes out low.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "orv/marray.h"
#include "psf/korven_lib.h"

namespace {

constexpr int kFlowSide = 160;
constexpr double kFlowSky = 200.0;   // subtracted from the image; its noise stays
constexpr double kFlowSigma = 1.3;   // the true Gaussian PSF's width in pixels (FWHM 3.06)
constexpr double kFlowRadius = 5.0;  // the radius of every fit, pixels

struct FlowStar {
  double x, y, flux;
};

// 36 stars on a 6 x 6 grid of 24-pixel cells, each at a random place in the middle of its cell,
// from 1e5 to 4e5 counts: bright enough that photon noise keeps each flux well within 1 %. The
// image is their pixel integrals with the photon noise of sky and stars (gain 1); the error image
// holds the noise's standard deviation.
struct FlowField {
  std::vector<FlowStar> stars;
  orv::MArray<float, 2> image{kFlowSide, kFlowSide}, error{kFlowSide, kFlowSide};
};

FlowField makeField() {
  FlowField f;
  std::mt19937_64 random(7405);
  std::uniform_real_distribution<double> offset(-4.0, 4.0), flux(1e5, 4e5);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int cy = 0; cy < 6; ++cy)
    for (int cx = 0; cx < 6; ++cx)
      f.stars.push_back({20.0 + 24 * cx + offset(random), 20.0 + 24 * cy + offset(random), flux(random)});
  auto share = [](double a, double b, double c) {
    return 0.5 * (std::erf((b - c) / (kFlowSigma * M_SQRT2)) - std::erf((a - c) / (kFlowSigma * M_SQRT2)));
  };
  for (int y = 1; y <= kFlowSide; ++y)
    for (int x = 1; x <= kFlowSide; ++x) {
      double light = 0.0;
      for (const FlowStar& s : f.stars)
        light += s.flux * share(x - 0.5, x + 0.5, s.x) * share(y - 0.5, y + 0.5, s.y);
      const double noise = std::sqrt(kFlowSky + light);
      f.image(x, y) = static_cast<float>(light + noise * gauss(random));
      f.error(x, y) = static_cast<float>(noise);
    }
  return f;
}

// The stars the finder reports, placed to a fraction of a pixel on the chi maps of the given PSF;
// a star reported from two cells of the finder's map is kept once.
std::vector<FlowStar> findAndPlace(const psf& model, const FlowField& f) {
  orv::MArray<double, 1> x, y, flux;
  model.find(f.image, f.error, x, y, flux, 10.0, 1e30, kFlowRadius, "field", 0);
  std::vector<FlowStar> placed;
  for (int k = 1; k <= x.numElements(); ++k) {
    double px = x(k), py = y(k);
    if (model.measure_pos(f.image, f.error, px, py, kFlowRadius, 10, k, 0) != 0) continue;
    const bool seen = std::any_of(placed.begin(), placed.end(),
                                  [&](const FlowStar& s) { return std::hypot(s.x - px, s.y - py) < 1.0; });
    if (!seen) placed.push_back({px, py, flux(k)});
  }
  return placed;
}

const FlowStar* truthNear(const FlowField& f, double x, double y) {
  for (const FlowStar& s : f.stars)
    if (std::hypot(s.x - x, s.y - y) < 1.0) return &s;
  return nullptr;
}

// The PSF built from the ten brightest of the stars at their given places, normalised, with five
// shifts per pixel tabulated.
psf builtFrom(const FlowField& f, std::vector<FlowStar> stars) {
  std::sort(stars.begin(), stars.end(), [](const FlowStar& a, const FlowStar& b) { return a.flux > b.flux; });
  orv::MArray<double, 1> x(10), y(10);
  for (int k = 1; k <= 10; ++k) {
    x(k) = stars[k - 1].x;
    y(k) = stars[k - 1].y;
  }
  psf model(6, 6, 7, 2);
  model.create_psf(f.image, f.error, x, y, 0.0, 0.0, 0.0, 1.0, 8.0, 1.0, 10.0, false, 0);
  model.normalize_psf();
  model.calc_base(5, 0);
  return model;
}

TEST(PsfClientFlow, FindPlaceBuildAndMeasureGivesEveryFluxWithinOnePercent) {
  const FlowField f = makeField();

  // A first PSF: a round Gaussian of FWHM 3 pixels, near enough to find and place the stars.
  psf first(6, 6, 7, 2);
  first.generate_gauss(3.0, 3.0, 0.0, 0);
  first.normalize_psf();
  first.calc_base(5, 0);
  const std::vector<FlowStar> placed = findAndPlace(first, f);
  ASSERT_EQ(placed.size(), f.stars.size());

  psf model = builtFrom(f, placed);
  int measured = 0;
  for (const FlowStar& p : placed) {
    double x = p.x, y = p.y, flux = 0.0, eflux = 0.0, nchi = 0.0;
    ASSERT_EQ(model.measure_pos(f.image, f.error, x, y, kFlowRadius, 10, 1, 0), 0) << p.x << ", " << p.y;
    model.measure_flux(f.image, f.error, x, y, kFlowRadius, flux, eflux, nchi, 1, 0);
    const FlowStar* truth = truthNear(f, x, y);
    ASSERT_NE(truth, nullptr) << x << ", " << y;
    EXPECT_NEAR(x, truth->x, 0.05);
    EXPECT_NEAR(y, truth->y, 0.05);
    EXPECT_NEAR(flux / truth->flux, 1.0, 0.01) << "star at " << truth->x << ", " << truth->y;
    ++measured;
  }
  EXPECT_EQ(measured, 36);

  // The PSF built at the finder's whole pixel numbers instead is smeared by up to half a pixel:
  // the fluxes measured with it fall short.
  orv::MArray<double, 1> x, y, flux;
  first.find(f.image, f.error, x, y, flux, 10.0, 1e30, kFlowRadius, "field", 0);
  std::vector<FlowStar> whole;
  for (int k = 1; k <= x.numElements(); ++k) whole.push_back({x(k), y(k), flux(k)});
  psf smeared = builtFrom(f, whole);
  std::vector<double> ratios;
  for (const FlowStar& p : placed) {
    double fl = 0.0, efl = 0.0, nchi = 0.0;
    smeared.measure_flux(f.image, f.error, p.x, p.y, kFlowRadius, fl, efl, nchi, 1, 0);
    ratios.push_back(fl / truthNear(f, p.x, p.y)->flux);
  }
  EXPECT_LT(std::accumulate(ratios.begin(), ratios.end(), 0.0) / ratios.size(), 0.97);
}

}  // namespace
