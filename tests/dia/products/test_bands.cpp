// Tests runs of pixels read through bands of rows during a sweep: the same values as the file's
// own read (the plain path, and a region read of the file) for runs that straddle several
// bands, for both element types of the products; each band read once and released behind the
// sweep; and runs that the bands do not serve (before the released rows, outside the image),
// which the file reads or refuses as without a sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dia/products/set.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_image.h"
#include "tests/dia/dia_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

using dia_detail::FitProduct;
using dia_detail::PixelRun;

constexpr int kWidth = 37, kHeight = 29;

// Four products of a set of two parameters, of the element types and conversions of the
// products: floats, shorts, and 16-bit integers scaled to floats; one of them wider.
struct Files {
  std::string dir;
  FitProduct values = FitProduct::referenceVariance(), mask = FitProduct::calcMask(),
             scaled = FitProduct::parameter(1), wide = FitProduct::parameter(2);
  // The file of a product.
  std::string operator()(FitProduct product) const { return set().name(product); }
  dia_detail::ProductSet set() const { return {dir, dia_test::twoParameterLayout()}; }
};

// A wider image, whose boxes can lie far enough apart to be held as separate columns.
constexpr int kWideWidth = 300;

const Files& files() {
  static const Files f = [] {
    const std::string dir = test_support::programScratchDir("product_bands");
    orv::MArray<float, 2> values(kWidth, kHeight);
    orv::MArray<short, 2> mask(kWidth, kHeight);
    for (int y = 1; y <= kHeight; ++y)
      for (int x = 1; x <= kWidth; ++x) {
        values(x, y) = static_cast<float>(x * 0.37 - y * 1.9e3 + 1.0 / (x + 2 * y));
        mask(x, y) = static_cast<short>((x * 5 + y * 11) % 7 - 3);
      }
    orv::writeFitsImage(dir + "e2.image_r.fits", values);
    orv::writeFitsImage(dir + "rmask_calc.fits", mask);
    {  // 16-bit integers with BZERO and BSCALE, read as floats.
      orv::FitsOut out(dir + "bb0000.fits");
      out.setBitpixOut(16);
      out.addValueCard("BZERO   ", 100.0, "", true);
      out.addValueCard("BSCALE  ", 0.5, "", true);
      orv::MArray<float, 2> scaled(kWidth, kHeight);
      for (int y = 1; y <= kHeight; ++y)
        for (int x = 1; x <= kWidth; ++x) scaled(x, y) = static_cast<float>(100.0 + 0.5 * ((x + 2 * y) % 97));
      out << scaled;
    }
    orv::MArray<float, 2> wide(kWideWidth, kHeight);
    for (int y = 1; y <= kHeight; ++y)
      for (int x = 1; x <= kWideWidth; ++x)
        wide(x, y) = static_cast<float>(x * 1e-3 + y * 7.25 - 1.0 / (x + y));
    orv::writeFitsImage(dir + "cc0001.fits", wide);
    return Files{dir};
  }();
  return f;
}

// The runs of a box, one per row.
std::vector<PixelRun> boxRuns(int x0, int x1, int y0, int y1) {
  std::vector<PixelRun> runs;
  for (int y = y0; y <= y1; ++y) runs.push_back({x0, y, x1 - x0 + 1});
  return runs;
}

template <class T>
std::vector<T> plainRead(FitProduct product, const std::vector<PixelRun>& runs) {
  std::size_t n = 0;
  for (const PixelRun& r : runs) n += static_cast<std::size_t>(r.count);
  std::vector<T> out(n);
  dia_detail::ProductFile(files()(product)).readRuns<T>(runs, out.data());
  return out;
}

template <class T>
std::vector<T> sweptRead(dia_detail::ProductSet& boxes, FitProduct file, const std::vector<PixelRun>& runs) {
  std::size_t n = 0;
  for (const PixelRun& r : runs) n += static_cast<std::size_t>(r.count);
  std::vector<T> out(n);
  boxes.readRuns<T>(file, runs, out.data());
  return out;
}

// Boxes down the image, as a sweep of fits reads them: each starts at or below the one before.
struct Box {
  int x0, x1, y0, y1;
};
constexpr Box kBoxes[] = {{3, 20, 1, 9}, {1, 37, 2, 14}, {15, 16, 6, 7}, {9, 30, 6, 25}, {20, 37, 17, 29}};

TEST(DiaProductBands, SweptRunsEqualTheFilesOwnRead) {
  struct Case {
    int bandRows;
  };
  // Bands of 1 and 2 rows put every box across several; 5 does not divide the height; 29 and 64
  // hold the whole image in one band.
  for (const Case c : {Case{1}, Case{2}, Case{5}, Case{29}, Case{64}}) {
    SCOPED_TRACE("band rows " + std::to_string(c.bandRows));
    dia_detail::ProductSet boxes = files().set();
    boxes.beginSweep(c.bandRows);
    for (const Box& b : kBoxes) {
      boxes.sweepPast(b.y0);
      const auto runs = boxRuns(b.x0, b.x1, b.y0, b.y1);
      EXPECT_EQ(sweptRead<float>(boxes, files().values, runs), plainRead<float>(files().values, runs));
      EXPECT_EQ(sweptRead<short>(boxes, files().mask, runs), plainRead<short>(files().mask, runs));
      // Boxes read as arrays equal region reads of the files.
      const orv::MArray<float, 2> box = boxes.read<float>(files().scaled, b.x0, b.x1, b.y0, b.y1);
      const orv::MArray<float, 2> direct =
          orv::readFitsBox<float>(files()(files().scaled), b.x0, b.x1, b.y0, b.y1);
      const orv::MArray<short, 2> maskBox = boxes.read<short>(files().mask, b.x0, b.x1, b.y0, b.y1);
      const orv::MArray<short, 2> maskDirect =
          orv::readFitsBox<short>(files()(files().mask), b.x0, b.x1, b.y0, b.y1);
      for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
          ASSERT_EQ(box(x, y), direct(x, y)) << x << "," << y;
          ASSERT_EQ(maskBox(x, y), maskDirect(x, y)) << x << "," << y;
        }
    }
    // Every band of the three files read once: the boxes reach every row.
    const long bands = (kHeight + c.bandRows - 1) / c.bandRows;
    EXPECT_EQ(boxes.bandsRead(), 3 * bands);
    boxes.endSweep();
    EXPECT_EQ(boxes.bandsRead(), 3 * bands);
    // Held at most: the bands from the first row of the box that reaches the end to the end.
    const long firstRow = (kBoxes[3].y0 - 1) / c.bandRows * c.bandRows + 1;
    const long rowsHeld = kHeight - firstRow + 1;
    EXPECT_LE(boxes.peakBandBytes(),
              static_cast<std::size_t>(rowsHeld * kWidth) * (2 * sizeof(float) + sizeof(short)));
  }
}

// A sweep told its boxes holds only their columns: every box, and every run inside one, the same
// values as the file's own read, served by the bands; columns outside the boxes are read by the
// file, value for value.
TEST(DiaProductBands, PlannedSweepHoldsTheColumnsOfItsBoxes) {
  // Wide boxes: two far apart in one band, one near the first, one at the right edge.
  constexpr Box kWideBoxes[] = {
      {5, 40, 1, 9}, {200, 230, 3, 12}, {90, 110, 6, 7}, {250, 300, 10, 29}, {1, 300, 20, 22}};
  for (const int bandRows : {1, 2, 5, 29, 64}) {
    SCOPED_TRACE("band rows " + std::to_string(bandRows));
    std::vector<dia_detail::SweepBox> plan;
    for (const Box& b : kBoxes) plan.push_back({b.x0, b.x1, b.y0, b.y1});
    for (const Box& b : kWideBoxes) plan.push_back({b.x0, b.x1, b.y0, b.y1});
    dia_detail::ProductSet boxes = files().set();
    boxes.beginSweep(bandRows, plan);
    // Both lists down the image, merged.
    std::vector<std::pair<Box, bool>> sweep;
    for (const Box& b : kBoxes) sweep.push_back({b, false});
    for (const Box& b : kWideBoxes) sweep.push_back({b, true});
    std::stable_sort(sweep.begin(), sweep.end(),
                     [](const auto& a, const auto& b) { return a.first.y0 < b.first.y0; });
    for (const auto& [b, wide] : sweep) {
      boxes.sweepPast(b.y0);
      const auto runs = boxRuns(b.x0, b.x1, b.y0, b.y1);
      if (wide) {
        EXPECT_EQ(sweptRead<float>(boxes, files().wide, runs), plainRead<float>(files().wide, runs));
        // A run inside the box: its middle row, one pixel in from each side.
        const std::vector<PixelRun> inner{{b.x0 + 1, (b.y0 + b.y1) / 2, b.x1 - b.x0 - 1}};
        EXPECT_EQ(sweptRead<float>(boxes, files().wide, inner), plainRead<float>(files().wide, inner));
        continue;
      }
      EXPECT_EQ(sweptRead<float>(boxes, files().values, runs), plainRead<float>(files().values, runs));
      EXPECT_EQ(sweptRead<short>(boxes, files().mask, runs), plainRead<short>(files().mask, runs));
      const orv::MArray<float, 2> box = boxes.read<float>(files().scaled, b.x0, b.x1, b.y0, b.y1);
      const orv::MArray<float, 2> direct =
          orv::readFitsBox<float>(files()(files().scaled), b.x0, b.x1, b.y0, b.y1);
      for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) ASSERT_EQ(box(x, y), direct(x, y)) << x << "," << y;
    }
    EXPECT_EQ(boxes.readsNotServed(), 0);
    // Columns between the far boxes are not held: the file reads them, as it would.
    const std::vector<PixelRun> between{{150, 29, 20}};
    EXPECT_EQ(sweptRead<float>(boxes, files().wide, between), plainRead<float>(files().wide, between));
    EXPECT_EQ(boxes.readsNotServed(), 0 + (bandRows >= 29 ? 0 : 1));
    boxes.endSweep();
    EXPECT_EQ(boxes.readsNotServed(), bandRows >= 29 ? 0 : 1);
  }
}

// A planned band holds the rows of its boxes alone: rows of the band above and below every box
// are neither read nor held, and a run there is read by the file, value for value.
TEST(DiaProductBands, PlannedSweepHoldsTheRowsOfItsBoxes) {
  struct Case {
    int bandRows;
    std::size_t peakRows;  // rows held at once at most
  };
  // One band over both boxes holds rows 3 … 22; bands of 4 hold rows 3 … 5, then 20 … 22.
  for (const Case c : {Case{4, 3}, Case{64, 20}}) {
    SCOPED_TRACE("band rows " + std::to_string(c.bandRows));
    dia_detail::ProductSet boxes = files().set();
    boxes.beginSweep(c.bandRows, {{2, 10, 3, 5}, {2, 10, 20, 22}});
    for (const Box& b : {Box{2, 10, 3, 5}, Box{2, 10, 20, 22}}) {
      boxes.sweepPast(b.y0);
      const auto runs = boxRuns(b.x0, b.x1, b.y0, b.y1);
      EXPECT_EQ(sweptRead<float>(boxes, files().values, runs), plainRead<float>(files().values, runs));
    }
    EXPECT_EQ(boxes.readsNotServed(), 0);
    EXPECT_EQ(boxes.peakBandBytes(), c.peakRows * 9 * sizeof(float));
    // Below the last box, in the band's rows: read by the file.
    const auto below = boxRuns(2, 10, 23, 24);
    EXPECT_EQ(sweptRead<float>(boxes, files().values, below), plainRead<float>(files().values, below));
    EXPECT_EQ(boxes.readsNotServed(), 1);
  }
}

TEST(DiaProductBands, RunsTheBandsDoNotServe) {
  dia_detail::ProductSet boxes = files().set();
  boxes.beginSweep(4);
  boxes.sweepPast(13);
  // Rows before the sweep are read from the file, value for value.
  const auto early = boxRuns(2, 30, 3, 15);
  EXPECT_EQ(sweptRead<float>(boxes, files().values, early), plainRead<float>(files().values, early));
  EXPECT_EQ(boxes.bandsRead(), 0);
  // A run outside the image is refused as without a sweep, naming the product.
  const std::vector<PixelRun> outside{{30, 14, 9}};
  std::vector<float> out(9);
  std::string swept, plain;
  try {
    boxes.readRuns<float>(files().values, outside, out.data());
  } catch (const std::runtime_error& e) {
    swept = e.what();
  }
  try {
    dia_detail::ProductFile(files()(files().values)).readRuns<float>(outside, out.data());
  } catch (const orv::FitsException& e) {
    plain = e.what();
  }
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(swept, "reference product " + files()(files().values) + " cannot be used (" + plain +
                       "): the reference step makes the products; run it again");
  EXPECT_EQ(boxes.bandsRead(), 0);
}

}  // namespace
