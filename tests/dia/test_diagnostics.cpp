// Tests the median combination of cells, the diagnostic image writer (bounds and unit
// world-coordinate frame, read back here and by astropy, checked by fitsverify) and the
// printed tables of a fit over two cells.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dia/cell_median.h"
#include "tests/dia/dia_fixtures.h"
#include "tests/support/text_file.h"

namespace {

// Lets each case row hand plain vectors to combineCells, which takes one-dimensional arrays.
orv::MArray<double, 1> values(const std::vector<double>& v) { return dia_test::doubleArray(v); }

TEST(DiaCellMedian, CombinationCases) {
  struct Case {
    const char* name;
    std::vector<double> factor, factorErr, constant, constantErr;
    dia_detail::Combined expected;
  };
  // Case one drops cell 2, whose factor is 0. The remaining factors 0.9, 1.1 and 1.0 sort to 0.9,
  // 1.0, 1.1, so the single middle cell (1.0 ± 0.01) is taken for both middle slots. Its errors
  // add in quadrature without halving: sqrt(0.01² + 0.01²) = sqrt(2)·0.01.
  const double r2 = std::sqrt(2.0) * 0.01;
  // Case two sorts the factors 4, 1, 3, 2 to 1, 2, 3, 4, so the middle factors are 2 and 3 and
  // their mean is 2.5. Their errors 0.4 and 0.2 give sqrt(0.2² + 0.4²); the constants 20 and 30
  // give 25 with error sqrt(4 + 16). The last case shows that a zero factor marks a cell as
  // unfitted whatever its constant, and that no fitted cell yields all zeros.
  const Case cases[] = {
      {"three fitted, one not: the middle cell twice",
       {0.9, 0.0, 1.1, 1.0},
       {0.01, 0.0, 0.01, 0.01},
       {5, 0, 7, 6},
       {0.1, 0, 0.1, 0.1},
       {1.0, r2, 6.0, std::sqrt(2.0) * 0.1}},
      {"four fitted: the two middle cells",
       {4, 1, 3, 2},
       {0.3, 0.1, 0.2, 0.4},
       {40, 10, 30, 20},
       {3, 1, 2, 4},
       {2.5, std::sqrt(0.2 * 0.2 + 0.4 * 0.4), 25, std::sqrt(4.0 + 16.0)}},
      {"one cell, not fitted", {0.0}, {0.0}, {0.0}, {0.0}, {0, 0, 0, 0}},
      {"one cell as it is", {1.5}, {0.2}, {3.0}, {1e10}, {1.5, 0.2, 3.0, 1e10}},
      {"several cells, none fitted", {0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {1, 1, 1}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dia_detail::Combined r = dia_detail::combineCells(values(c.factor), values(c.factorErr),
                                                            values(c.constant), values(c.constantErr), 0);
    // EXPECT_DOUBLE_EQ allows a few ulps, so the sqrt values in the table need not match bit for
    // bit.
    EXPECT_DOUBLE_EQ(r.factor, c.expected.factor);
    EXPECT_DOUBLE_EQ(r.factor_err, c.expected.factor_err);
    EXPECT_DOUBLE_EQ(r.constant, c.expected.constant);
    EXPECT_DOUBLE_EQ(r.constant_err, c.expected.constant_err);
  }
}

TEST(DiaWriteIma, BoundsAndWorldCoordinates) {
  const std::string dir = test_support::programScratchDir("write_ima");
  // Each pixel holds x + 1000·y, so a value names its own indices. For example, (101, 51) holds
  // 51101 and (300, 150) holds 150300; the readers below check exactly these.
  orv::MArray<float, 2> image(orv::Range(101, 300), orv::Range(51, 150));
  for (int y = 51; y <= 150; ++y)
    for (int x = 101; x <= 300; ++x) image(x, y) = static_cast<float>(x + 1000 * y);
  {
    // The writer lives only in this block, so the file is complete before fitsverify and the other
    // readers open it.
    orv::FitsOut out(dir + "ima.fits");
    diffima::write_ima(out, image);
  }
  EXPECT_EQ(test_support::fitsverifyVerdict(dir + "ima.fits"), "clean");
  // Written by its name, the file is the same byte for byte but for the time in its DATE card,
  // which passes a second between the two writes now and then.
  diffima::write_ima(dir + "named.fits", image);
  // Checking for a non-empty text first keeps two empty reads from counting as equal.
  const std::string bytes = test_support::fitsTextWithoutDate(dir + "ima.fits");
  EXPECT_FALSE(bytes.empty());
  EXPECT_TRUE(test_support::fitsTextWithoutDate(dir + "named.fits") == bytes);
  // astropy takes pixel (1,1) with origin 1. The world coordinate is CRVAL + (p − CRPIX) = −1 + (1
  // + 101) = 101 on x, and 51 on y the same way, so the world frame gives back the array's own
  // indices. numpy's shape is (rows, columns) = (100, 200).
  const std::string script =
      "from astropy.io import fits\nfrom astropy.wcs import WCS\nimport warnings\n"
      "warnings.simplefilter('ignore')\nh=fits.getheader('" +
      dir + "ima.fits')\n" + R"(
for k in ('MIN_X','MAX_X','MIN_Y','MAX_Y','CRPIX1','CRPIX2','LTV1','LTV2','CRVAL1','CRDELT1','CD2_2','LTM1_1'):
  print(k, h[k])
w=WCS(h)
x,y=w.all_pix2world([[1,1]],1)[0]
print('pixel11', x, y)
d=fits.getdata(')" +
      dir + R"(ima.fits')
print('shape', d.shape[0], d.shape[1], d[0,0], d[99,199])
)";
  const std::string text = test_support::runPython(script).out;
  EXPECT_EQ(text,
            "MIN_X 101\nMAX_X 300\nMIN_Y 51\nMAX_Y 150\nCRPIX1 -101\nCRPIX2 -51\nLTV1 -100\nLTV2 -50\n"
            "CRVAL1 -1\nCRDELT1 1\nCD2_2 1\nLTM1_1 1\npixel11 101.0 51.0\nshape 100 200 51101.0 150300.0\n");
  // The file read back is indexed from 1, so its corners are the image's corners at (101, 51) and
  // (300, 150).
  orv::MArray<float, 2> back = orv::readFitsImage<float>(dir + "ima.fits");
  EXPECT_EQ(back(1, 1), image(101, 51));
  EXPECT_EQ(back(200, 100), image(300, 150));
  std::filesystem::remove_all(dir);
}

// A fit over two cells (2 × 1) with a small model, its printed tables at verbosity 1 and 2.
TEST(DiaCalcKernTables, TwoCellLayout) {
  // The reference step and both fitting engines use the same directory.
  const std::string dir = test_support::programScratchDir("tables");
  dia_test::Model small;
  small.d = {0};
  small.sig = {1.5};
  small.half[0] = small.half[1] = 2;
  // The stamp set below covers x 1..80 and y 1..40 of this field.
  dia_test::StarField field(80, 40, 6, 20);
  {
    std::unique_ptr<diffima> e(dia_test::makeEngine(small, dir));
    // A bound of 0 stands for the image's edge, so this region is the whole image.
    util::Region whole(2);
    whole.setRange(1, 0, 0);
    whole.setRange(2, 0, 0);
    ASSERT_EQ(e->calc_reference(field.image, field.error, whole, 0, ""), 0);
  }
  for (int verbose : {1, 2}) {
    SCOPED_TRACE(verbose);
    std::unique_ptr<diffima> e(dia_test::makeEngine(small, dir));
    e->verbose = verbose;
    // Axis 1 picks x or y, axis 2 picks the low or high end, and axis 3 is the stamp number; this
    // makes one stamp over the whole field.
    e->stampxy.makeReference(orv::MArray<int, 3>(orv::Range(1, 2), orv::Range(0, 1), orv::Range(1, 1)));
    e->stampxy(1, 0, 1) = 1, e->stampxy(1, 1, 1) = 80, e->stampxy(2, 0, 1) = 1, e->stampxy(2, 1, 1) = 40;
    util::Region whole(2);
    whole.setRange(1, 0, 0);
    whole.setRange(2, 0, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(e->calc_kern(field.image, field.error, whole, 38, false, 0, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(e->cell_factor.length(1), 2);
    // Numbers of the tables take the stream's precision as the formatter left it.
    const int lo = e->cell_factor(1) <= e->cell_factor(2) ? 1 : 2;
    std::ostringstream rows;
    rows << "\n"
         << std::string(50, '-') << "\n                 NR         FACTOR         BACKGR\n"
         << " field = " << std::setw(10) << lo;
    EXPECT_NE(out.find(rows.str()), std::string::npos) << out;
    std::ostringstream second;
    second << "\n field = " << std::setw(10) << 3 - lo;
    EXPECT_NE(out.find(second.str()), std::string::npos);
    EXPECT_NE(out.find("\n\n---------------------- MEDIAN ------------------\n factor:     "),
              std::string::npos);
    EXPECT_NE(out.find("\n constant:   "), std::string::npos);
    // The MEDIAN block must end with this rule, whatever the verbosity.
    EXPECT_NE(out.find("\n" + std::string(48, '-') + "\n"), std::string::npos);
    // The background table, the kernel-offset table and the array dump appear only at verbosity 2.
    const bool tables = out.find(" background parameter: \n" + std::string(15, ' ') + "i       j" +
                                 std::string(39, ' ') + "a           err_a\n") != std::string::npos;
    EXPECT_EQ(tables, verbose > 1);
    EXPECT_EQ(
        out.find("     dnx     dny    delx    dely               a           err_a\n") != std::string::npos,
        verbose > 1);
    EXPECT_EQ(out.find("N: MArray<T,1> ") != std::string::npos, verbose > 1);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
