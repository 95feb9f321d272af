// Tests the kernel fits around stars made down the image with the products read in bands: with
// bands so small that every box straddles several, with bands that hold the whole image, and in
// strips of columns swept one after the other, every fit (factor, constant and their errors) is
// the fit of each box read by itself, bit for bit, in both passes (free and fixed flux), for
// boxes inside the image, clipped at its edges and overlapping one another, listed in no order
// down the image; and each fit of the pass's one engine is the fit of a new engine made for its
// box.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarvole/dia_engine.h"
#include "tarvole/masking.h"
#include "tarvole/star_fits.h"
#include "tests/tarvole/tarvole_fixtures.h"

namespace {

using tarvole_test::Image;

constexpr int kWidth = 190, kHeight = 170;
struct Star {
  double x, y;
};
// Boxes about these positions, listed out of order down the image; two pairs overlap; some reach
// past the edges.
constexpr Star kFitStars[] = {{95.3, 120.6}, {60.2, 40.8},  {150.7, 45.1}, {20.4, 150.2},
                              {70.9, 52.3},  {175.5, 10.9}, {120.1, 85.6}, {100.6, 118.2}};

using tarvole_test::same_bits;

TEST(StarFits, BandedFitsEqualFitsOfBoxesReadByThemselves) {
  test_support::ScratchDir dir;
  // A galaxy with stars on a sky; the image is the reference / 0.8 + 50 plus a plane.
  const tarvole_test::ImagePair pair = tarvole_test::galaxy_pair(kWidth, kHeight, 90, 80, 25.0, -11, 40);
  const Image& R = pair.R;
  const Image& I = pair.I;
  const Image eR = error_from_values(R), eI = error_from_values(I);
  Pliste P;
  P.diffima = true;
  P.refdir = dir.path;
  P.outname = dir.path + "out.fits";
  ::testing::internal::CaptureStdout();
  RunState state;
  const bool done = run_dia_reference_step(stars_reference_step(P), "reference", R, eR, P, state);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  std::vector<util::Region> boxes;
  for (const Star& st : kFitStars) boxes.push_back(star_box(R, st.x, st.y));

  struct Case {
    int band_rows;
    int strip_columns;  // 0: one strip
  };
  for (const double scale : {0.0, 1.0}) {
    const auto plain_files = dia_fit_product_set(stars_reference_step(P), P);
    ::testing::internal::CaptureStdout();
    const std::vector<StarKernelFit> plain = fit_star_boxes(I, eI, boxes, scale, P, plain_files, 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(plain_files->bandsRead(), 0);
    for (const StarKernelFit& f : plain) {
      ASSERT_TRUE(f.ran);
      ASSERT_NE(f.f, 0.0);  // every box is fitted
    }
    // The pass's one engine, its stamp moved from box to box, fits each box as a new engine does;
    // a box too small for the kernel's margin, after a fitted one, gives zeros, not the last fit.
    util::Region tiny(2);
    tiny.setRange(1, 60, 60);
    tiny.setRange(2, 60, 70);
    std::vector<util::Region> moved;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      moved.push_back(boxes[k]);
      if (k == 0) moved.push_back(tiny);
    }
    ::testing::internal::CaptureStdout();
    const std::vector<StarKernelFit> one = fit_star_boxes(I, eI, moved, scale, P, plain_files, 0);
    std::vector<StarKernelFit> fresh;
    for (const util::Region& b : moved) {
      auto engine = make_dia_engine(stars_background_order, scale, P);
      engine->products = plain_files;
      set_dia_stamp(*engine, b.getStart(1), b.getEnd(1), b.getStart(2), b.getEnd(2));
      util::Region area = b;
      const bool ran = engine->calc_kern(I, eI, area, 1000, true, 0, 0) == 0;
      fresh.push_back({engine->factor, engine->factor_err, engine->constant, engine->constant_err, ran});
    }
    ::testing::internal::GetCapturedStdout();
    for (std::size_t k = 0; k < moved.size(); ++k) {
      SCOPED_TRACE("box " + std::to_string(k + 1));
      EXPECT_EQ(one[k].ran, fresh[k].ran);
      EXPECT_TRUE(same_bits(one[k].f, fresh[k].f)) << one[k].f << " " << fresh[k].f;
      EXPECT_TRUE(same_bits(one[k].ef, fresh[k].ef));
      EXPECT_TRUE(same_bits(one[k].k, fresh[k].k));
      EXPECT_TRUE(same_bits(one[k].ek, fresh[k].ek));
    }
    EXPECT_FALSE(one[1].ran);
    // 1 and 3 rows: a box of 101 rows straddles dozens of bands; 7 does not divide the height;
    // 200 holds the image in one band. Strips of 60 columns split the boxes three ways, with boxes
    // reaching from one strip into the next; strips of one column sweep every box by itself.
    for (const Case c : {Case{1, 0}, Case{3, 0}, Case{7, 0}, Case{star_band_rows, star_strip_columns},
                         Case{200, 0}, Case{7, 60}, Case{star_band_rows, 1}}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + ", band rows " + std::to_string(c.band_rows) +
                   ", strip columns " + std::to_string(c.strip_columns));
      const auto files = dia_fit_product_set(stars_reference_step(P), P);
      ::testing::internal::CaptureStdout();
      const std::vector<StarKernelFit> banded =
          fit_star_boxes(I, eI, boxes, scale, P, files, c.band_rows, c.strip_columns);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      ASSERT_EQ(banded.size(), plain.size());
      for (std::size_t k = 0; k < plain.size(); ++k) {
        SCOPED_TRACE("star " + std::to_string(k + 1));
        EXPECT_TRUE(same_bits(banded[k].f, plain[k].f)) << banded[k].f << " " << plain[k].f;
        EXPECT_TRUE(same_bits(banded[k].ef, plain[k].ef)) << banded[k].ef << " " << plain[k].ef;
        EXPECT_TRUE(same_bits(banded[k].k, plain[k].k)) << banded[k].k << " " << plain[k].k;
        EXPECT_TRUE(same_bits(banded[k].ek, plain[k].ek)) << banded[k].ek << " " << plain[k].ek;
        EXPECT_EQ(banded[k].ran, plain[k].ran);
      }
      // The bands served the fits, each read once per strip: no more than the bands of every row
      // of the mask, the variance and the 51 parameter images, per strip.
      const long bands = (kHeight + c.band_rows - 1) / c.band_rows;
      const long strips = c.strip_columns > 0 ? (kWidth + c.strip_columns - 1) / c.strip_columns : 1;
      EXPECT_GT(files->bandsRead(), 0);
      EXPECT_LE(files->bandsRead(), 53 * bands * strips);
      // The bands, holding the columns of the boxes alone, served every read of the fits.
      EXPECT_EQ(files->readsNotServed(), 0);
      // Held at once: no more than the rows of one box (101) and two bands about it, per file, and
      // of a strip no more than its columns and a box's width.
      const long rows = std::min<long>(kHeight, 101 + 2L * c.band_rows);
      const long columns = c.strip_columns > 0 ? std::min<long>(kWidth, c.strip_columns + 100) : kWidth;
      EXPECT_LE(files->peakBandBytes(), static_cast<std::size_t>(53L * rows * columns * sizeof(float)));
    }
  }
}

}  // namespace
