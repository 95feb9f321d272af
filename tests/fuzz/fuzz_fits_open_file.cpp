// libFuzzer target: reading a FITS file held open (orv::FitsOpenFile: the header from the
// descriptor, boxes, runs and the whole image by pread) from arbitrary bytes must end in arrays
// or an orv::FitsException, never in a crash, a hang, a read outside the file or a sanitizer
// report. Not part of the normal build; configure with clang and ORV_FUZZ, make the seed corpus
// and run it:
//
//   CXX=clang++ CC=clang cmake -S . -B build-fuzz -DORV_FUZZ=ON -DORV_TESTS=OFF
//   cmake --build build-fuzz --target fuzz_fits_open_file fuzz_corpus
//   build-fuzz/tests/fuzz/fuzz_fits_open_file -max_len=40000 -max_total_time=600 build-fuzz/tests/fuzz/corpus
//
// The first input byte selects what is read (a box, runs in file order or going back, the whole
// image) and into which element type; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orv/fits/fits_open_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Up to five runs of up to seven pixels inside the image, from the top rows down or back up.
std::vector<orv::FitsPixelRun> someRuns(int width, int height, uint8_t control) {
  std::vector<orv::FitsPixelRun> runs;
  const int rows = std::min(height, 5);
  for (int k = 0; k < rows; ++k) {
    const int y = (control & 0x10) != 0 ? rows - k : 1 + k;
    const int x = 1 + (control * 3 + k) % width;
    runs.push_back({x, y, std::min(width - x + 1, 1 + (control >> 5))});
  }
  return runs;
}

template <class T>
void readFrom(const orv::FitsOpenFile& file, uint8_t control) {
  const orv::FitsHeader& header = file.header();
  if (header.getNaxis() != 2) {
    file.checkBox(1, 1, 1, 1);  // refused: not a two-dimensional image
    return;
  }
  const int width = header.getNaxis(1), height = header.getNaxis(2);
  switch (control & 3) {
    case 0: {
      const int x0 = 1 + control % width, y0 = 1 + control % height;
      file.template read<T>(x0, std::min(width, x0 + 4), y0, std::min(height, y0 + 4));
      return;
    }
    case 1:
    case 2: {
      const std::vector<orv::FitsPixelRun> runs = someRuns(width, height, control);
      std::vector<T> values(runs.size() * 8);
      return file.readRuns(runs, values.data());
    }
    default:
      file.template readWhole<T>();
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string file = fuzz_support::scratchName("fuzz_fits_open_file", ".fits");
  fuzz_support::writeBytes(file, data + 1, size - 1);
  try {
    const orv::FitsOpenFile in(file);
    (void)in.holdsData();
    if ((data[0] & 4) != 0)
      readFrom<short>(in, data[0]);
    else
      readFrom<float>(in, data[0]);
  } catch (const orv::FitsException&) {
  }
  return 0;
}
