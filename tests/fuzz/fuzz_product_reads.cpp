// libFuzzer target: the layers above the reader that turn reference products into fits. A file of
// arbitrary bytes is read as a product: through dia_detail::ProductSet, with and without a
// sweep of bands (planned boxes or whole rows), boxes and runs down the image, float and short
// mixed; every read must give what the file's own read (orv::FitsOpenFile) gives, bit for bit, or
// both refuse. The origin cards that a run checks must be read consistently (readOriginCards holds
// a value exactly when missingOriginCard names none), and readProductOfSet must read the product
// of its own set and no other. A disagreement aborts with what differs. Not part of the normal
// build; configure with clang and ORV_FUZZ, make the seed corpus and run it:
//
//   CXX=clang++ CC=clang cmake -S . -B build-fuzz -DORV_FUZZ=ON -DORV_TESTS=OFF
//   cmake --build build-fuzz --target fuzz_product_reads fuzz_corpus
//   build-fuzz/tests/fuzz/fuzz_product_reads -max_len=40000 -max_total_time=600
//   build-fuzz/tests/fuzz/corpus_product_reads
//
// The first four input bytes choose the sweep (band rows, planned or not) and the boxes and runs
// read; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dia/products/origin.h"
#include "dia/products/set.h"
#include "tests/fuzz/fuzz_reads.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_reads::attempt;
using fuzz_reads::bytesOf;
using fuzz_reads::disagree;
using fuzz_reads::Outcome;

void expectSame(const std::string& what, const Outcome& layer, const Outcome& file) {
  if (layer.refused != file.refused)
    disagree(what + ": " +
             (layer.refused ? "the layer refuses, the file reads" : "the layer reads, the file refuses"));
  if (!layer.refused && layer.bytes != file.bytes) disagree(what + ": other values");
}

struct Box {
  int x0, x1, y0, y1;
};

// A read through the set: its refusal names the product (a std::runtime_error).
Outcome attemptSet(const std::function<std::string()>& read) {
  try {
    return {false, read(), ""};
  } catch (const std::runtime_error& e) {
    return {true, "", e.what()};
  }
}

// The product of the set that the file holds.
constexpr dia_detail::FitProduct kProduct = dia_detail::FitProduct::parameter(1);

template <class T>
void readBoth(dia_detail::ProductSet& boxes, const dia_detail::ProductFile& file, const Box& b, bool asRuns) {
  const std::string what = std::string(asRuns ? "runs" : "box") + " " + std::to_string(b.x0) + ":" +
                           std::to_string(b.x1) + "," + std::to_string(b.y0) + ":" + std::to_string(b.y1) +
                           (sizeof(T) == 2 ? " as short" : " as float");
  if (!asRuns) {
    expectSame(what, attemptSet([&] { return bytesOf(boxes.read<T>(kProduct, b.x0, b.x1, b.y0, b.y1)); }),
               attempt([&] { return bytesOf(file.read<T>(b.x0, b.x1, b.y0, b.y1)); }));
    return;
  }
  // Runs of the rows of the box, every second row, and one run that may lie outside the image.
  std::vector<dia_detail::PixelRun> runs;
  for (int y = b.y0; y <= b.y1; y += 2) runs.push_back({b.x0, y, b.x1 - b.x0 + 1});
  std::size_t n = 0;
  for (const dia_detail::PixelRun& r : runs) n += static_cast<std::size_t>(std::max(0, r.count));
  expectSame(what, attemptSet([&] {
               std::vector<T> values(n);
               boxes.readRuns<T>(kProduct, runs, values.data());
               return bytesOf(values.data(), n);
             }),
             attempt([&] {
               std::vector<T> values(n);
               file.readRuns<T>(runs, values.data());
               return bytesOf(values.data(), n);
             }));
}

// The origin cards, read as a run reads them, and the product of a set.
void checkOrigin(const std::string& path, const dia_detail::ProductFile& file) {
  const auto origin = dia_detail::readOriginCards(file.header());
  const std::string missing = dia_detail::missingOriginCard(file.header());
  if (origin.has_value() == !missing.empty())
    disagree("origin cards read, but " + (missing.empty() ? std::string("none") : missing) + " missing");
  if (!origin) return;
  orv::MArray<float, 2> a;
  const Outcome own = attempt([&] {
    if (!dia_detail::readProductOfSet(path, origin->set, a))
      disagree("the product of its own set is not read");
    return bytesOf(a);
  });
  expectSame("the product of its set", own, attempt([&] { return bytesOf(file.readWhole<float>()); }));
  orv::MArray<float, 2> other;
  try {
    if (dia_detail::readProductOfSet(path, origin->set + "x", other))
      disagree("the product of another set is read");
  } catch (const orv::FitsException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The file is the one parameter of a layout without background terms: cc0001.fits under refpath.
  static const std::string refpath = fuzz_support::scratchName("fuzz_product_reads", ".");
  static const std::string path = refpath + "cc0001.fits";
  static const dia_detail::ParameterLayout layout = [] {
    orv::MArray<int, 1> degrees(1);
    degrees = 0;
    return dia_detail::ParameterLayout(degrees, 0, -1, 1);
  }();
  fuzz_support::writeBytes(path, data + 4, size - 4);
  std::unique_ptr<dia_detail::ProductFile> opened;
  try {
    opened = std::make_unique<dia_detail::ProductFile>(path);
  } catch (const orv::FitsException&) {
    return 0;
  }
  const dia_detail::ProductFile& file = *opened;
  checkOrigin(path, file);
  const orv::FitsHeader& header = file.header();
  if (header.getNaxis() != 2) return 0;
  const int width = header.getNaxis(1), height = header.getNaxis(2);

  // Boxes down the image, each a few pixels, one of them reaching past the image's edge.
  std::vector<Box> planned;
  for (int k = 0; k < 6; ++k) {
    const int x0 = 1 + (data[1] + 5 * k) % width, y0 = 1 + (data[2] + 3 * k) % height;
    planned.push_back({x0, x0 + (data[3] >> (k % 4)) % 6, y0, y0 + (data[1] >> (k % 3)) % 5});
  }
  std::sort(planned.begin(), planned.end(), [](const Box& a, const Box& b) { return a.y0 < b.y0; });

  // The set opens the file by its name, as a run without products checked before does.
  dia_detail::ProductSet boxes(refpath, layout);
  const int bandRows = 1 + data[0] % 8;
  if ((data[0] & 0x40) != 0) {
    std::vector<dia_detail::SweepBox> sweep;
    for (const Box& b : planned) sweep.push_back({b.x0, b.x1, b.y0, b.y1});
    boxes.beginSweep(bandRows, sweep);
  } else if ((data[0] & 0x80) != 0) {
    boxes.beginSweep(bandRows);
  }
  for (std::size_t k = 0; k < planned.size(); ++k) {
    const Box& b = planned[k];
    const bool asShort = ((data[3] >> (k % 8)) & 1) != 0;
    const bool asRuns = ((data[2] >> (k % 8)) & 1) != 0;
    if (asShort)
      readBoth<short>(boxes, file, b, asRuns);
    else
      readBoth<float>(boxes, file, b, asRuns);
    if ((data[0] & 0x20) != 0) boxes.sweepPast(b.y0);
  }
  boxes.endSweep();
  if (boxes.bandsRead() < 0 || boxes.readsNotServed() < 0) disagree("negative counts of bands");
  return 0;
}
