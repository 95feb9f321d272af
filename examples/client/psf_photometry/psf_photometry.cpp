// PSF photometry with the orv libraries, as a client program uses them: a star field with a
// known Gaussian PSF is made here, the PSF is built from its bright stars, and every star the
// PSF finds is measured (position and flux). Each star is printed beside the truth it was made
// from:
//
//   star <x> <y> <flux> <flux error> true <x> <y> <flux>
//
// and a last line "stars <found> of <made>". Reports that match no star are printed as
// "extra <x> <y> <flux>".
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "orv/marray.h"
#include "psf/korven_lib.h"

namespace {

struct Star {
  double x, y, flux;
};

constexpr int side = 160;      // the image is side x side pixels, indexed from 1
constexpr double sky = 200.0;  // subtracted from the image; its noise stays
constexpr double sigma = 1.3;  // the Gaussian PSF's width in pixels (FWHM 3.06)
constexpr int psfStars = 10;   // the brightest stars, from which the PSF is built

// The share of a Gaussian of width sigma centred on c that falls between a and b.
double share(double a, double b, double c) {
  return 0.5 * (std::erf((b - c) / (sigma * M_SQRT2)) - std::erf((a - c) / (sigma * M_SQRT2)));
}

// Stars on a 6 x 6 grid of 24-pixel cells, each placed at random in the middle of its cell;
// the first psfStars are bright, the others span a factor 20 in flux.
std::vector<Star> makeStars(std::mt19937_64& random) {
  std::uniform_real_distribution<double> offset(-4.0, 4.0), faint(2000.0, 40000.0);
  std::vector<Star> stars;
  for (int cy = 0; cy < 6; ++cy)
    for (int cx = 0; cx < 6; ++cx) {
      const double x = 20.0 + 24.0 * cx + offset(random), y = 20.0 + 24.0 * cy + offset(random);
      const double flux = stars.size() < psfStars ? 250000.0 : faint(random);
      stars.push_back({x, y, flux});
    }
  return stars;
}

// The sky-subtracted image of the stars with the photon noise of sky and stars (gain 1), and
// its error image.
void makeImage(const std::vector<Star>& stars, std::mt19937_64& random, orv::MArray<float, 2>& image,
               orv::MArray<float, 2>& error) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int y = 1; y <= side; ++y)
    for (int x = 1; x <= side; ++x) {
      double light = 0.0;
      for (const Star& s : stars)
        light += s.flux * share(x - 0.5, x + 0.5, s.x) * share(y - 0.5, y + 0.5, s.y);
      const double noise = std::sqrt(sky + light);
      image(x, y) = static_cast<float>(light + noise * gauss(random));
      error(x, y) = static_cast<float>(noise);
    }
}

}  // namespace

int main() {
  std::mt19937_64 random(20261212);
  const std::vector<Star> stars = makeStars(random);
  orv::MArray<float, 2> image(side, side), error(side, side);
  makeImage(stars, random, image, error);

  // The PSF: stamps of 6 pixels about the centre, 7 fine cells per pixel, tabulated for 5
  // sub-pixel shifts per pixel and axis; built from the bright stars at their catalogue
  // positions, without sky (it is subtracted already), and normalised to a sum of 1.
  psf model(6, 6, 7, 2);
  orv::MArray<double, 1> psfX(psfStars), psfY(psfStars);
  for (int k = 1; k <= psfStars; ++k) {
    psfX(k) = stars[k - 1].x;
    psfY(k) = stars[k - 1].y;
  }
  model.create_psf(image, error, psfX, psfY, 0.0, 0.0, 0.0, 1.0, 8.0, 1.0, 10.0, false, 0);
  model.normalize_psf();
  model.calc_base(5, 0);

  // Find the stars, then refine each position on the chi map about it and measure the flux with
  // the PSF at that exact position, inside a radius of 5 pixels.
  const double radius = 5.0;
  orv::MArray<double, 1> foundX, foundY, foundFlux;
  model.find(image, error, foundX, foundY, foundFlux, 10.0, 10.0, radius, "field", 0);

  std::vector<Star> measured;
  std::vector<double> errors;
  for (int k = 1; k <= foundX.numElements(); ++k) {
    double x = foundX(k), y = foundY(k), flux = 0.0, eflux = 0.0, nchi = 0.0;
    if (model.measure_pos(image, error, x, y, radius, 10, k, 0) != 0) continue;
    // The finder may report a star from more than one cell of its chi map: keep it once.
    bool seen = false;
    for (const Star& m : measured) seen = seen || std::hypot(m.x - x, m.y - y) < 1.0;
    if (seen) continue;
    model.measure_flux(image, error, x, y, radius, flux, eflux, nchi, k, 0);
    measured.push_back({x, y, flux});
    errors.push_back(eflux);
  }

  int found = 0;
  for (std::size_t m = 0; m < measured.size(); ++m) {
    const Star* truth = nullptr;
    for (const Star& s : stars)
      if (std::hypot(s.x - measured[m].x, s.y - measured[m].y) < 1.5) truth = &s;
    if (truth == nullptr) {
      std::printf("extra %.3f %.3f %.1f\n", measured[m].x, measured[m].y, measured[m].flux);
      continue;
    }
    ++found;
    std::printf("star %.3f %.3f %.1f %.1f true %.3f %.3f %.1f\n", measured[m].x, measured[m].y,
                measured[m].flux, errors[m], truth->x, truth->y, truth->flux);
  }
  std::printf("stars %d of %zu\n", found, stars.size());
  return 0;
}
