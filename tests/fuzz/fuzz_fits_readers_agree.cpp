// libFuzzer target: the two readers of FITS images must agree on every file. The same bytes are
// read by orv::FitsIn (whole image, a region of the mapped window, readBox, and the free reader
// over the mapping of begin()) and by orv::FitsOpenFile (whole image as float and as short, a
// box, runs): either every read gives the same values bit for bit, or every one refuses. The
// header, read by both, must be accepted by both or refused by both with the same message. A
// disagreement aborts with what differs. Not part of the normal build; configure with clang and
// ORV_FUZZ, make the seed corpus and run it:
//
//   CXX=clang++ CC=clang cmake -S . -B build-fuzz -DORV_FUZZ=ON -DORV_TESTS=OFF
//   cmake --build build-fuzz --target fuzz_fits_readers_agree fuzz_corpus
//   build-fuzz/tests/fuzz/fuzz_fits_readers_agree -max_len=40000 -max_total_time=600
//   build-fuzz/tests/fuzz/corpus_readers_agree
//
// The first two input bytes place the box and the runs; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "orv/fits/fits.h"
#include "orv/fits/fits_image.h"
#include "orv/fits/fits_open_file.h"
#include "tests/fuzz/fuzz_reads.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_reads::attempt;
using fuzz_reads::bytesOf;
using fuzz_reads::disagree;
using fuzz_reads::Outcome;

// Every outcome gives the same values, or every one refuses.
void expectAgreement(const char* what, const std::vector<std::pair<const char*, Outcome>>& outcomes) {
  const Outcome& first = outcomes.front().second;
  for (const auto& [name, o] : outcomes) {
    if (o.refused != first.refused)
      disagree(std::string(what) + ": " + (o.refused ? name : outcomes.front().first) + " refuses (" +
               (o.refused ? o.message : first.message) + "), " + (o.refused ? outcomes.front().first : name) +
               " reads");
    if (!o.refused && o.bytes != first.bytes)
      disagree(std::string(what) + ": " + name + " reads other values than " + outcomes.front().first);
  }
}

struct Box {
  int x0, x1, y0, y1;
};

// The pixels of the box out of the whole image (x fastest), as bytes of T.
template <class T>
std::string pick(const std::string& whole, int width, const Box& b) {
  std::string out;
  for (int y = b.y0; y <= b.y1; ++y)
    out += whole.substr((static_cast<std::size_t>(y - 1) * width + (b.x0 - 1)) * sizeof(T),
                        static_cast<std::size_t>(b.x1 - b.x0 + 1) * sizeof(T));
  return out;
}

// The free reader of the mapped segment, from begin(), into elements of T: the image's elements
// (the segment may hold more, by PCOUNT and GCOUNT).
template <class T>
std::string mappedFree(orv::FitsIn& in) {
  unsigned char* base = in.begin();
  const long length = static_cast<long>(in.getNaxis(1)) * in.getNaxis(2) * in.getBytpix();
  std::unique_ptr<T[]> values(orv::withFitsBitpix(in.getBitpix(), [&](auto bitpix) {
    return orv::getDataArray<T, decltype(bitpix)::value>(base, static_cast<unsigned long>(length),
                                                         in.getBscale(), in.getBzero());
  }));
  return bytesOf(values.get(), static_cast<std::size_t>(length / in.getBytpix()));
}

// Whether an integer image has a BLANK card: the free readers of the mapping do not honour it,
// so their float values are compared only without one.
bool hasIntegerBlank(const orv::FitsHeader& header) {
  if (header.getBitpix() < 0) return false;
  try {
    header.getValueCard("BLANK   ");
    return true;
  } catch (const orv::FitsException&) {
    return false;
  }
}

template <class T>
void compareReads(const std::string& file, const orv::FitsOpenFile& open, const Box& box,
                  const std::vector<orv::FitsPixelRun>& runs) {
  const orv::FitsHeader& header = open.header();
  const int width = header.getNaxis(1), height = header.getNaxis(2);
  util::Region full(2), region(2);
  full.setRange(1, 1, width);
  full.setRange(2, 1, height);
  region.setRange(1, box.x0, box.x1);
  region.setRange(2, box.y0, box.y1);

  std::vector<std::pair<const char*, Outcome>> whole = {
      {"FitsOpenFile whole", attempt([&] { return bytesOf(open.readWhole<T>()); })},
      {"FitsIn whole", attempt([&] { return bytesOf(orv::readFitsImage<T>(file, true)); })},
      {"FitsIn mapped region", attempt([&] {
         orv::FitsIn in(file, full, true);
         std::unique_ptr<T[]> values(in.getDataArray(T()));
         return bytesOf(values.get(), static_cast<std::size_t>(width) * height);
       })},
  };
  if (std::is_same_v<T, short> || !hasIntegerBlank(header))
    whole.push_back({"FitsIn begin() and the free reader", attempt([&] {
                       orv::FitsIn in(file, true);
                       return mappedFree<T>(in);
                     })});
  expectAgreement("whole image", whole);

  std::vector<std::pair<const char*, Outcome>> boxes = {
      {"FitsOpenFile box", attempt([&] { return bytesOf(open.read<T>(box.x0, box.x1, box.y0, box.y1)); })},
      {"FitsOpenFile readBox", attempt([&] {
         std::vector<T> values(region.getLength());
         open.readBox(box.x0, box.x1, box.y0, box.y1, values.data());
         return bytesOf(values.data(), values.size());
       })},
      {"FitsIn readBox", attempt([&] {
         orv::FitsIn in(file, true);
         std::vector<T> values(region.getLength());
         in.readBox(region, values.data());
         return bytesOf(values.data(), values.size());
       })},
      {"FitsIn region", attempt([&] {
         orv::FitsIn in(file, region, true);
         std::unique_ptr<T[]> values(in.getDataArray(T()));
         return bytesOf(values.get(), region.getLength());
       })},
  };
  const Outcome& wholeRead = whole.front().second;
  if (!wholeRead.refused)
    boxes.push_back({"the whole image", {false, pick<T>(wholeRead.bytes, width, box), ""}});
  expectAgreement("box", boxes);

  std::size_t n = 0;
  for (const orv::FitsPixelRun& r : runs) n += static_cast<std::size_t>(r.count);
  std::vector<std::pair<const char*, Outcome>> runReads = {
      {"FitsOpenFile runs", attempt([&] {
         std::vector<T> values(n);
         open.readRuns(runs, values.data());
         return bytesOf(values.data(), n);
       })},
  };
  if (!wholeRead.refused) {
    std::string picked;
    for (const orv::FitsPixelRun& r : runs)
      picked += pick<T>(wholeRead.bytes, width, {r.x, r.x + r.count - 1, r.y, r.y});
    runReads.push_back({"the whole image", {false, picked, ""}});
  }
  expectAgreement("runs", runReads);
}

// Runs inside the image: rows in file order (near enough to be read together), a row going
// back, and one far down, from the control bytes.
std::vector<orv::FitsPixelRun> someRuns(int width, int height, uint8_t a, uint8_t b) {
  std::vector<orv::FitsPixelRun> runs;
  const int x = 1 + a % width;
  const int count = 1 + b % (width - x + 1);
  for (int y = 1; y <= std::min(height, 3); ++y) runs.push_back({x, y, count});
  runs.push_back({1, 1 + b % height, width});
  runs.push_back({x, height, count});
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string file = fuzz_support::scratchName("fuzz_fits_readers_agree", ".fits");
  fuzz_support::writeBytes(file, data + 2, size - 2);

  std::optional<orv::FitsHeader> header;
  std::unique_ptr<orv::FitsOpenFile> open;
  const Outcome byName = attempt([&] {
    header.emplace(file, true, false);
    return std::string();
  });
  const Outcome held = attempt([&] {
    open = std::make_unique<orv::FitsOpenFile>(file);
    return std::string();
  });
  if (byName.refused != held.refused || byName.message != held.message)
    disagree("header: FitsHeader " + (byName.refused ? byName.message : "reads it") + ", FitsOpenFile " +
             (held.refused ? held.message : "reads it"));
  if (!open || open->header().getNaxis() != 2) return 0;

  const int width = open->header().getNaxis(1), height = open->header().getNaxis(2);
  const int x0 = 1 + data[0] % width, y0 = 1 + data[1] % height;
  const Box box{x0, std::min(width, x0 + data[1] % 9), y0, std::min(height, y0 + data[0] % 7)};
  const std::vector<orv::FitsPixelRun> runs = someRuns(width, height, data[0], data[1]);
  compareReads<float>(file, *open, box, runs);
  compareReads<short>(file, *open, box, runs);
  return 0;
}
