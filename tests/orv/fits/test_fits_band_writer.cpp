// A float image written band by band of rows is, byte for byte but for its DATE card, the file
// that the writer of whole images makes of it under the same cards; a band writer left
// unfinished, or finished with rows never written, leaves an earlier file of the name as it was,
// and nothing else behind; a refused argument (sizes below 1, a band that does not fit) changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orv/fits/fits.h"
#include "orv/fits/fits_band_writer.h"
#include "orv/fits/fits_image.h"
#include "tests/orv/fits/fits_fixtures.h"

namespace {

constexpr int kWidth = 37, kHeight = 23;

// Pixels that differ from their neighbours, with the values a float may hold beyond the plain
// ones: zeros of both signs, a subnormal, infinities and a NaN.
orv::MArray<float, 2> testImage() {
  orv::MArray<float, 2> a(kWidth, kHeight);
  for (int y = 1; y <= kHeight; ++y)
    for (int x = 1; x <= kWidth; ++x) a(x, y) = static_cast<float>(std::sin(0.37 * x + 1.3 * y) * 1e3);
  a(1, 1) = -0.0f;
  a(2, 1) = 0.0f;
  a(3, 2) = std::numeric_limits<float>::denorm_min();
  a(4, 5) = std::numeric_limits<float>::infinity();
  a(5, 5) = -std::numeric_limits<float>::infinity();
  a(kWidth, kHeight) = std::numeric_limits<float>::quiet_NaN();
  return a;
}

// Rows y0..y1 of image in an array of their own, indexed from 1.
orv::MArray<float, 2> rowsOf(const orv::MArray<float, 2>& image, int y0, int y1) {
  orv::MArray<float, 2> rows(kWidth, y1 - y0 + 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = 1; x <= kWidth; ++x) rows(x, y - y0 + 1) = image(x, y);
  return rows;
}

// Writes a small image of its own to name, the file a writer must leave as it was; its bytes.
std::string writeEarlierFile(const std::string& name) {
  orv::MArray<float, 2> earlier(5, 4);
  earlier = 2.5f;
  orv::writeFitsImage(name, earlier);
  return test_support::readText(name);
}

void addCards(orv::FitsHeader& h) {
  h.addValueCard("OBJECT  ", std::string("band field"), "what the image shows", true);
  h.addValueCard("EXPOSED ", 30, "seconds", true);
}

struct BandCase {
  const char* name;
  int bandRows;   // rows per band, the last band taking what is left
  bool cards;     // the header carries cards of the caller's
  bool fromView;  // the bands are views of a larger image, as a caller's work array
};

const BandCase kCases[] = {
    {"OneRow", 1, false, false},       {"SevenRows", 7, false, false},    {"Whole", kHeight, false, false},
    {"OneRowCards", 1, true, false},   {"SevenRowsCards", 7, true, true}, {"WholeCards", kHeight, true, true},
    {"SevenRowsView", 7, false, true},
};

class BandWriterCase : public testing::TestWithParam<BandCase> {};

TEST_P(BandWriterCase, EqualsTheWholeImageWritten) {
  const BandCase& c = GetParam();
  const std::string dir = test_support::programScratchDir("fits_band_writer");
  const std::string banded = dir + c.name + "_bands.fits", whole = dir + c.name + "_whole.fits";
  const orv::MArray<float, 2> image = testImage();
  {
    orv::FitsOut out(whole);
    if (c.cards) addCards(out);
    out << image;
  }

  // The view holds the image in a frame of three more pixels on every side.
  orv::MArray<float, 2> frame(orv::Range(-2, kWidth + 3), orv::Range(-2, kHeight + 3));
  frame = 5.0f;
  frame(orv::Range(1, kWidth), orv::Range(1, kHeight)) = image;
  orv::FitsBandWriter writer(banded, kWidth, kHeight,
                             c.cards ? orv::FitsBandWriter::Cards(addCards) : nullptr);
  for (int y0 = 1; y0 <= kHeight; y0 += c.bandRows) {
    const int y1 = std::min(kHeight, y0 + c.bandRows - 1);
    if (c.fromView)
      writer.write(y0, frame(orv::Range(1, kWidth), orv::Range(y0, y1)));
    else
      writer.write(y0, rowsOf(image, y0, y1));
  }
  writer.finish();
  writer.finish();  // a second finish does nothing
  EXPECT_TRUE(test_support::fitsTextWithoutDate(banded) == test_support::fitsTextWithoutDate(whole));
  EXPECT_EQ(test_support::readText(banded).size() % 2880, 0u);
  EXPECT_EQ(fits_test::messageOf([&] { writer.write(1, image); }),
            "cannot write rows into the finished file '" + banded + "'");
}

INSTANTIATE_TEST_SUITE_P(Bands, BandWriterCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BandCase>& info) {
                           return std::string(info.param.name);
                         });

// An unfinished writer, with none, some or all of its bands in, removes its file: the earlier
// file of the name keeps its bytes and no other file is left in the directory.
TEST(BandWriter, UnfinishedLeavesTheEarlierFileAsItWas) {
  const orv::MArray<float, 2> image = testImage();
  for (const int bands : {0, 1, kHeight}) {
    const std::string dir = test_support::programScratchDir("fits_band_unfinished");
    const std::string name = dir + "map.fits";
    const std::string before = writeEarlierFile(name);
    {
      orv::FitsBandWriter writer(name, kWidth, kHeight);
      for (int y = 1; y <= bands; ++y) writer.write(y, rowsOf(image, y, y));
    }
    EXPECT_EQ(test_support::readText(name), before) << bands << " bands";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"map.fits"}) << bands << " bands";
  }
}

// Sizes below 1 make no writer and touch nothing: a reversed region would count |end - start| + 1
// pixels, so (-5, 10) would otherwise be a 7 x 10 image and (0, 0) a 2 x 2 one.
TEST(BandWriter, SizesBelowOneAreRefused) {
  const std::pair<int, int> sizes[] = {{-5, 10}, {0, 0}, {0, 10}, {10, 0}, {10, -3}};
  for (const auto& [width, height] : sizes) {
    const std::string dir = test_support::programScratchDir("fits_band_sizes");
    const std::string name = dir + "map.fits";
    EXPECT_EQ(fits_test::messageOf([&] { orv::FitsBandWriter writer(name, width, height); }),
              "cannot write an image of " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels to file '" + name + "': width and height must be at least 1");
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << width << " x " << height;
  }
}

// finish() with rows never written is refused: the writer ends without a file of the name, and
// the earlier file keeps its bytes. A row written twice counts once.
TEST(BandWriter, FinishWithRowsNeverWrittenIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> bands;  // first and last row of each band, in order
    int missing, firstMissing;
  };
  const Case cases[] = {
      {"no band", {}, kHeight, 1},
      {"rows 1 to 10", {{1, 10}}, kHeight - 10, 11},
      {"rows 1 to 10 twice, 12 to the last", {{1, 10}, {1, 10}, {12, kHeight}}, 1, 11},
      {"every row but the first", {{2, kHeight}}, 1, 1},
  };
  const orv::MArray<float, 2> image = testImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = test_support::programScratchDir("fits_band_missing");
    const std::string name = dir + "map.fits";
    const std::string before = writeEarlierFile(name);
    orv::FitsBandWriter writer(name, kWidth, kHeight);
    for (const auto& [first, last] : c.bands) writer.write(first, rowsOf(image, first, last));
    EXPECT_EQ(fits_test::messageOf([&] { writer.finish(); }),
              "cannot finish file '" + name + "': " + std::to_string(c.missing) + " of its " +
                  std::to_string(kHeight) + " rows were never written, the first of them row " +
                  std::to_string(c.firstMissing));
    EXPECT_EQ(test_support::readText(name), before);
    EXPECT_EQ(test_support::namesIn(dir), std::set<std::string>{"map.fits"});
    // The writer has ended.
    EXPECT_EQ(fits_test::messageOf([&] { writer.write(1, rowsOf(image, 1, 1)); }),
              "cannot write rows into file '" + name + "': its writer ended without it");
    EXPECT_EQ(fits_test::messageOf([&] { writer.finish(); }),
              "cannot finish file '" + name + "': its writer ended without it");
    EXPECT_EQ(test_support::namesIn(dir), std::set<std::string>{"map.fits"});
  }
}

// A band that does not fit the image is refused and changes nothing: the writer goes on, and the
// finished file is the whole image's.
TEST(BandWriter, BandThatDoesNotFitChangesNothing) {
  struct Case {
    const char* name;
    int firstRow, width, rows;
  };
  const Case cases[] = {
      {"row 0", 0, kWidth, 1},
      {"rows below 1", -5, kWidth, 3},
      {"beyond the last row", kHeight - 1, kWidth, 3},
      {"narrower", 1, kWidth - 1, 2},
      {"wider", 1, kWidth + 1, 2},
      {"after the last row", kHeight + 1, kWidth, 1},
  };
  const orv::MArray<float, 2> image = testImage();
  const std::string dir = test_support::programScratchDir("fits_band_fit");
  const std::string whole = dir + "whole.fits";
  {
    orv::FitsOut out(whole);
    out << image;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir + "bands.fits";
    orv::FitsBandWriter writer(name, kWidth, kHeight);
    writer.write(1, rowsOf(image, 1, 5));
    orv::MArray<float, 2> band(c.width, c.rows);
    band = 7.0f;
    EXPECT_EQ(fits_test::messageOf([&] { writer.write(c.firstRow, band); }),
              "cannot write a band of " + std::to_string(c.width) + " x " + std::to_string(c.rows) +
                  " pixels from row " + std::to_string(c.firstRow) + " into file '" + name + "' of " +
                  std::to_string(kWidth) + " x " + std::to_string(kHeight) + " pixels");
    writer.write(6, rowsOf(image, 6, kHeight));
    writer.finish();
    EXPECT_TRUE(test_support::fitsTextWithoutDate(name) == test_support::fitsTextWithoutDate(whole));
  }
}

}  // namespace
