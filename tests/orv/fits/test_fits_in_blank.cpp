// Integer images with a BLANK card: read into float or double elements, the pixels whose raw
// value is BLANK are NaN, where astropy reads NaN; integer elements keep the scaled stored
// values. Every way of reading an image gives the same, the box reader included.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "orv/fits/fits.h"
#include "tests/orv/fits/fits_fixtures.h"

using fits_test::expectedValue;
using fits_test::imageFixtures;
using fits_test::sameValue;
using fits_test::typeName;
using fits_test::valuesOf;

namespace {

// One fixture image with a BLANK card: its BITPIX, scaling, BLANK value and axis lengths as the
// manifest lists them.
struct BlankCase {
  std::string name;
  int bitpix;
  double bscale, bzero;
  long blank;
  int nx, ny;
  std::string file() const { return imageFixtures() + "img_blank_" + name + ".fits"; }
};

// Each manifest line gives one case as whitespace-separated fields in the order name, bitpix,
// bscale, bzero, blank, nx, ny.
std::vector<BlankCase> blankCases() {
  std::vector<BlankCase> cases;
  for (const std::string& line : fits_test::readLines(imageFixtures() + "blank_manifest.txt")) {
    std::istringstream in(line);
    BlankCase c;
    in >> c.name >> c.bitpix >> c.bscale >> c.bzero >> c.blank >> c.nx >> c.ny;
    cases.push_back(c);
  }
  return cases;
}

// One way of reading rows y0 ... ny of the image into elements of T, first axis fastest.
template <class T>
struct Read {
  const char* name;
  int y0;
  // Returns only rows y0 to ny, so its length is nx * (ny - y0 + 1).
  std::function<std::vector<T>(const BlankCase&)> read;
};

// Every reader opens its own FitsIn, so the readers share no position or state.
template <class T>
std::vector<Read<T>> readsOf() {
  return {
      {"new array", 1,
       [](const BlankCase& c) {
         orv::FitsIn in(c.file(), true);
         orv::MArray<T, 2> a;
         in >> a;
         return valuesOf(a);
       }},
      {"array of the image's size", 1,
       [](const BlankCase& c) {
         orv::FitsIn in(c.file(), true);
         orv::MArray<T, 2> a(c.nx, c.ny);
         in >> a;
         return valuesOf(a);
       }},
      {"buffer", 1,
       [](const BlankCase& c) {
         orv::FitsIn in(c.file(), true);
         // The unique_ptr owns the array that getDataArray returns and frees it after the copy; nx
         // * ny is multiplied in long.
         std::unique_ptr<T[]> buffer(in.getDataArray(T()));
         return std::vector<T>(buffer.get(), buffer.get() + static_cast<long>(c.nx) * c.ny);
       }},
      {"region of the rows from the third on", 3,
       [](const BlankCase& c) {
         util::Region rows(2);
         rows.setRange(1, 1, c.nx);
         // Rows 3 to ny, so this reader's y0 is 3 and it skips the first 2 * nx raw values.
         rows.setRange(2, 3, c.ny);
         orv::FitsIn in(c.file(), rows, true);
         orv::MArray<T, 2> a;
         in >> a;
         return valuesOf(a);
       }},
      {"box of the rows from the third on, read by a reader held open", 3,
       [](const BlankCase& c) {
         orv::FitsIn in(c.file(), true);
         util::Region rows(2);
         rows.setRange(1, 1, c.nx);
         rows.setRange(2, 3, c.ny);
         // Rows 3 to ny are ny - 2 rows, so the box needs nx * (ny - 2) elements before readBox
         // fills it.
         std::vector<T> values(static_cast<long>(c.nx) * (c.ny - 2));
         in.readBox(rows, values.data());
         return values;
       }},
      {"reader that keeps the cards unparsed", 1,
       [](const BlankCase& c) {
         orv::FitsIn in(c.file(), true, true);
         orv::MArray<T, 2> a;
         in >> a;
         return valuesOf(a);
       }},
  };
}

// Checks every reader for one element type against raw and nan, both of which hold the whole image
// with the first axis fastest.
template <class T>
void checkBlankReads(const BlankCase& c, const std::vector<double>& raw,
                     const std::vector<unsigned char>& nan) {
  for (const Read<T>& r : readsOf<T>()) {
    SCOPED_TRACE("img_blank_" + c.name + " into " + typeName<T>() + ", " + r.name);
    const std::vector<T> got = r.read(c);
    // The index in raw of the first value returned; for example, y0 = 3 and nx = 10 give 20.
    const size_t first = static_cast<size_t>(r.y0 - 1) * c.nx;
    ASSERT_EQ(got.size(), raw.size() - first);
    for (size_t i = 0; i < got.size(); ++i) {
      T want = expectedValue<T>(raw[first + i], c.bscale, c.bzero);
      // Only float and double turn a BLANK pixel into NaN; short and int expect the scaled raw
      // value there too.
      if (std::is_floating_point_v<T> && nan[first + i]) want = std::numeric_limits<T>::quiet_NaN();
      ASSERT_TRUE(sameValue(got[i], want)) << "pixel " << first + i << ": raw " << raw[first + i] << ", read "
                                           << got[i] << ", expected " << want;
    }
  }
}

TEST(FitsInBlank, BlankPixelsAreNanInFloatingPointAndKeptInIntegers) {
  const std::vector<BlankCase> cases = blankCases();
  // The manifest must list exactly eight cases, so a missing or extra line fails here and not
  // silently.
  ASSERT_EQ(cases.size(), 8u);
  for (const BlankCase& c : cases) {
    const std::string base = imageFixtures() + "img_blank_" + c.name;
    const std::vector<double> raw = fits_test::readDoubles(base + ".raw");
    const std::vector<unsigned char> nan = fits_test::readBytes(base + ".nan");
    // nan holds one flag per raw value, so the same index addresses both.
    ASSERT_EQ(nan.size(), raw.size()) << c.name;
    checkBlankReads<float>(c, raw, nan);
    checkBlankReads<double>(c, raw, nan);
    checkBlankReads<short>(c, raw, nan);
    checkBlankReads<int>(c, raw, nan);
  }
}

}  // namespace
