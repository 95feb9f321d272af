// FITS images and arrays with the orv libraries, as a client program uses them: an image of a
// sky gradient and one star is made with array expressions, written as a FITS file with a card
// of its own, read back whole and as a box, and compared. It prints
//
//   pixels <count> differ <count of pixels read back otherwise>
//   card EXPTIME <value read back>
//   box <sum of the box read from the file> <sum of the same box of the image made>
//   median <exact median of the image read back minus the sky>
//
// Usage: fits_arrays [file to write, default fits_arrays.fits]
#include <cmath>
#include <cstdio>
#include <string>

#include "orv/fits/fits.h"
#include "orv/marray.h"
#include "util/region.h"

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "fits_arrays.fits";
  constexpr int nx = 64, ny = 48;

  // The sky is a plane; the star a Gaussian of width 1.5 pixels and peak 1000 at (20.3, 30.7).
  orv::MArray<float, 2> sky(nx, ny), star(nx, ny), image(nx, ny);
  for (int y = 1; y <= ny; ++y)
    for (int x = 1; x <= nx; ++x) {
      sky(x, y) = 100.0f + 0.5f * x + 0.25f * y;
      const double r2 = (x - 20.3) * (x - 20.3) + (y - 30.7) * (y - 30.7);
      star(x, y) = static_cast<float>(1000.0 * std::exp(-r2 / (2 * 1.5 * 1.5)));
    }
  image = sky + star;  // an element-wise expression, evaluated into image's storage

  {
    orv::FitsOut out(file);  // the header cards first, then the data: out << image
    out.addValueCard("EXPTIME ", 30.0, "exposure time in seconds", true);
    out.setBitpixOut(-32);
    out << image;
  }  // the file is complete when the writer is destroyed

  orv::FitsIn in(file, true);
  orv::MArray<float, 2> back;
  in >> back;
  int differ = 0;
  for (int y = 1; y <= ny; ++y)
    for (int x = 1; x <= nx; ++x) differ += back(x, y) != image(x, y);
  std::printf("pixels %d differ %d\n", back.numElements(), differ);
  std::printf("card EXPTIME %g\n", in.getFloat("EXPTIME "));

  // The box x 11..30, y 21..40 read from the file, against the same box of the image as a view.
  util::Region box(2);
  box.setRange(1, 11, 30);
  box.setRange(2, 21, 40);
  orv::FitsIn part(file, box, true);
  orv::MArray<float, 2> cut;
  part >> cut;
  const orv::MArray<float, 2> view = image(orv::Range(11, 30), orv::Range(21, 40));
  std::printf("box %.3f %.3f\n", static_cast<double>(orv::sum(cut)), static_cast<double>(orv::sum(view)));

  orv::MArray<float, 2> rest(nx, ny);
  rest = back - sky;
  std::printf("median %.6f\n", orv::median_exact(rest));
  return 0;
}
