// The small scene of the tests of difference-imaging reference products: two references of 90 x 90
// pixels, an image of the first with its error image, the error images of the references, a table
// of the first reference's stars and mask files for --varmask; and what a run left behind.
#ifndef TESTS_TARVOLE_REFERENCE_SCENE_H
#define TESTS_TARVOLE_REFERENCE_SCENE_H

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tarvole/tarvole_fixtures.h"

namespace reference_scene {

using tarvole_test::Image;

constexpr int side = 90;

// The files of the scene, none of them a product.
inline const std::vector<std::string>& scene_files() {
  static const std::vector<std::string> names{"ref.fits",     "other.fits", "img.fits",  "e.ref.fits",
                                              "e.other.fits", "e.img.fits", "stars.txt", "m.fits",
                                              "m2.fits",      "mcopy.fits"};
  return names;
}

inline bool scene_file(const std::string& name) {
  for (const std::string& own : scene_files())
    if (name == own) return true;
  return false;
}

// A mask file for --varmask: 1 everywhere but a block of 0 at x0 … x0 + 1, y0 … y0 + 1 (the
// calculation mask loses the kernel's footprint around it).
inline void write_mask(const std::string& file, int x0, int y0) {
  orv::MArray<short, 2> mask(side, side);
  mask = 1;
  for (int y = y0; y <= y0 + 1; ++y)
    for (int x = x0; x <= x0 + 1; ++x) mask(x, y) = 0;
  orv::writeFitsImage(file, mask);
}

inline void write_scene(const std::string& dir) {
  std::vector<std::pair<double, double>> stars;
  const Image R = tarvole_test::sky_reference(side, 45, 45, 7, 1.0, 200.0, &stars);
  Image I(side, side), error(side, side);
  for (int y = 1; y <= side; ++y)
    for (int x = 1; x <= side; ++x) I(x, y) = static_cast<float>(R(x, y) / 0.8 + 50.0);
  error = 2.0f;
  orv::writeFitsImage(dir + "ref.fits", tarvole_test::with_noise(R, 8, 2.0));
  orv::writeFitsImage(dir + "other.fits",
                      tarvole_test::with_noise(tarvole_test::sky_reference(side, 40, 50, 9), 10, 2.0));
  orv::writeFitsImage(dir + "img.fits", tarvole_test::with_noise(I, 11, 2.0));
  orv::writeFitsImage(dir + "e.ref.fits", error);
  orv::writeFitsImage(dir + "e.other.fits", error);
  error = 2.5f;
  orv::writeFitsImage(dir + "e.img.fits", error);
  std::ofstream table(dir + "stars.txt");
  for (std::size_t k = 0; k < stars.size(); ++k)
    table << k + 1 << " " << stars[k].first << " " << stars[k].second << "\n";
  write_mask(dir + "m.fits", 20, 20);
  write_mask(dir + "m2.fits", 70, 68);
  write_mask(dir + "mcopy.fits", 20, 20);
}

// Every regular file under dir, with its contents.
inline std::vector<std::pair<std::string, std::string>> files_under(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.emplace_back(entry.path(), test_support::readText(entry.path()));
  return files;
}

}  // namespace reference_scene

#endif
