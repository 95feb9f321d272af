// Tests the reader of a FITS file held open against FitsIn, bit for bit: every BITPIX, without
// and with scaling, without and with a BLANK card, for runs that one pread reads together and
// runs read one by one, into float and short elements; and the refusals of a file cut short, in
// its header or in its data, before or after it was opened.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orv/fits/fits.h"
#include "orv/fits/fits_image.h"
#include "orv/fits/fits_open_file.h"
#include "tests/orv/fits/fits_fixtures.h"

using fits_test::headerBytes;
using fits_test::intCard;
using fits_test::messageOf;
using fits_test::sameBits;

namespace {

constexpr int kOpenWidth = 181, kOpenHeight = 97;

// How the raw values of a file are scaled and marked.
struct Format {
  int bitpix;
  const char* scaling;  // "none", "whole" or "real"
  bool blank;
  std::string name() const {
    return "bitpix" + std::to_string(bitpix) + "_" + scaling + (blank ? "_blank" : "");
  }
};

std::vector<Format> formats() {
  std::vector<Format> all;
  for (const int bitpix : {8, 16, 32, 64, -32, -64})
    for (const char* scaling : {"none", "whole", "real"})
      for (const bool blank : {false, true})
        if (!blank || bitpix > 0) all.push_back({bitpix, scaling, blank});
  return all;
}

std::string realCard(const std::string& keyword, const char* value) {
  char text[81];
  std::snprintf(text, sizeof text, "%-8s= %20s", keyword.c_str(), value);
  return text;
}

// The raw value that BLANK names, of an integer BITPIX.
long blankValue(int bitpix) { return bitpix == 8 ? 7 : bitpix == 16 ? -32768 : 123456; }

// A kWidth × kHeight image of the format: random bit patterns of every element (NaNs, infinities
// and extremes among them), every seventh element the BLANK value when there is one.
std::vector<unsigned char> imageBytes(const Format& f) {
  std::vector<std::string> cards = {"SIMPLE  =                    T", intCard("BITPIX", f.bitpix),
                                    intCard("NAXIS", 2), intCard("NAXIS1", kOpenWidth),
                                    intCard("NAXIS2", kOpenHeight)};
  if (std::string(f.scaling) == "whole")
    cards.insert(cards.end(), {intCard("BSCALE", 3), intCard("BZERO", -20)});
  if (std::string(f.scaling) == "real")
    cards.insert(cards.end(), {realCard("BSCALE", "0.37"), realCard("BZERO", "1.5E3")});
  if (f.blank) cards.push_back(intCard("BLANK", blankValue(f.bitpix)));
  std::vector<unsigned char> bytes = headerBytes(cards);
  const int size = (f.bitpix < 0 ? -f.bitpix : f.bitpix) / 8;
  std::mt19937_64 random(static_cast<unsigned>(f.bitpix + 100));
  for (long k = 0; k < static_cast<long>(kOpenWidth) * kOpenHeight; ++k) {
    std::uint64_t bits = random();
    if (f.blank && k % 7 == 3) bits = static_cast<std::uint64_t>(blankValue(f.bitpix));
    for (int b = size - 1; b >= 0; --b) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
  }
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, 0);
  return bytes;
}

// Runs that one pread reads together (rows in file order, gaps small) and runs read one by one
// (rows going back, or far apart).
struct Layout {
  const char* name;
  std::vector<orv::FitsPixelRun> runs;
};

std::vector<Layout> layouts() {
  std::vector<orv::FitsPixelRun> rows, inner, back, far;
  for (int y = 1; y <= kOpenHeight; ++y) rows.push_back({1, y, kOpenWidth});
  for (int y = 3; y <= 40; ++y) inner.push_back({5 + y % 3, y, 17 + y % 5});
  for (int y = 60; y >= 50; --y) back.push_back({y, y, 9});
  for (int y = 1; y <= kOpenHeight; y += 90) far.push_back({100, y, 81});
  return {{"whole rows together", rows},
          {"inner runs together", inner},
          {"rows going back", back},
          {"rows far apart", far}};
}

// The pixels of the runs as FitsIn reads them: the whole image into an array, then picked.
template <class T>
std::vector<T> fitsInRuns(const std::string& file, const std::vector<orv::FitsPixelRun>& runs) {
  orv::FitsIn in(file, true);
  orv::MArray<T, 2> a;
  in >> a;
  std::vector<T> values;
  for (const orv::FitsPixelRun& r : runs)
    for (int x = r.x; x < r.x + r.count; ++x) values.push_back(a(x, r.y));
  return values;
}

template <class T>
std::vector<T> openFileRuns(const orv::FitsOpenFile& file, const std::vector<orv::FitsPixelRun>& runs) {
  std::size_t n = 0;
  for (const orv::FitsPixelRun& r : runs) n += static_cast<std::size_t>(r.count);
  std::vector<T> values(n);
  file.readRuns(runs, values.data());
  return values;
}

// The box and the whole image read by both readers.
template <class T>
void expectSameBoxes(const std::string& path, const orv::FitsOpenFile& file, const std::string& what) {
  const orv::MArray<T, 2> box = file.read<T>(30, 101, 11, 90);
  const orv::MArray<T, 2> expected = orv::readFitsBox<T>(path, 30, 101, 11, 90);
  EXPECT_EQ(box.first(1), 30) << what;
  EXPECT_EQ(box.first(2), 11) << what;
  EXPECT_EQ(std::memcmp(box.firstElement(), expected.firstElement(), sizeof(T) * expected.numElements()), 0)
      << what;
  const orv::MArray<T, 2> whole = file.readWhole<T>();
  const orv::MArray<T, 2> image = orv::readFitsImage<T>(path, true);
  EXPECT_EQ(std::memcmp(whole.firstElement(), image.firstElement(), sizeof(T) * image.numElements()), 0)
      << what;
}

TEST(FitsOpenFile, ReadsAsFitsInReadsBitForBit) {
  const std::string dir = test_support::programScratchDir("fits_open_file");
  for (const Format& f : formats()) {
    const std::string path = dir + f.name() + ".fits";
    fits_test::writeBytes(path, imageBytes(f));
    if (f.bitpix == 64) {  // not a BITPIX of the suite: refused alike
      const std::string refused = messageOf([&] { orv::FitsIn in(path, true); });
      EXPECT_NE(refused, "");
      EXPECT_EQ(messageOf([&] { orv::FitsOpenFile file(path); }), refused);
      continue;
    }
    const orv::FitsOpenFile file(path);
    EXPECT_TRUE(file.holdsData()) << f.name();
    for (const Layout& l : layouts()) {
      const std::string what = f.name() + ", " + l.name;
      EXPECT_TRUE(sameBits(openFileRuns<float>(file, l.runs), fitsInRuns<float>(path, l.runs))) << what;
      EXPECT_TRUE(sameBits(openFileRuns<short>(file, l.runs), fitsInRuns<short>(path, l.runs))) << what;
    }
    expectSameBoxes<float>(path, file, f.name());
    expectSameBoxes<short>(path, file, f.name());
  }
}

// A file cut short is refused with the message that names what is missing: when it is opened
// (its header), when its pixels are read (its data, cut before it was opened or after).
TEST(FitsOpenFile, RefusesAFileCutShort) {
  const std::string dir = test_support::programScratchDir("fits_open_file_cut");
  const std::vector<orv::FitsPixelRun> lastRow{{1, kOpenHeight, kOpenWidth}};
  for (const Format& f : formats()) {
    if (f.bitpix == 64) continue;
    const std::string path = dir + f.name() + ".fits";
    const std::vector<unsigned char> bytes = imageBytes(f);
    const long data =
        2880 + static_cast<long>(kOpenWidth) * kOpenHeight * (f.bitpix < 0 ? -f.bitpix : f.bitpix) / 8;
    struct Cut {
      long bytes;
      bool afterOpening;
      std::string opening, reading;
    };
    const std::string shorter = "file '" + path + "' is shorter than its header says";
    const Cut cuts[] = {
        {0, false, "file '" + path + "' is empty", ""},
        {1000, false, "file '" + path + "' is truncated: it ends inside the header record that holds END",
         ""},
        {2880, false, "", shorter},
        {data - 1, false, "", shorter},
        {data - 1, true, "", "cannot read file '" + path + "': it is shorter than its header says"},
        {data, false, "", ""},
    };
    for (const Cut& c : cuts) {
      const std::string what = f.name() + " cut at " + std::to_string(c.bytes);
      fits_test::writeBytes(path, bytes);
      if (!c.afterOpening) std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.bytes));
      std::unique_ptr<orv::FitsOpenFile> file;
      EXPECT_EQ(messageOf([&] { file = std::make_unique<orv::FitsOpenFile>(path); }), c.opening) << what;
      if (!file) continue;
      if (c.afterOpening) std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.bytes));
      EXPECT_EQ(file->holdsData(), c.reading.empty() || c.afterOpening) << what;
      EXPECT_EQ(messageOf([&] { openFileRuns<float>(*file, lastRow); }), c.reading) << what;
      if (!c.afterOpening) {
        EXPECT_EQ(messageOf([&] { file->read<short>(1, 2, 1, 2); }), c.reading) << what;
      }
    }
  }
}

}  // namespace
