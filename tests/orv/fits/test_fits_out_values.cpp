// Values that an integer BITPIX cannot hold: a value outside its range, or a NaN where the header
// has no BLANK value, is refused with the value, its pixel and the file named, and the write fails
// as any failed write does (no file of the name, an earlier file kept); with a BLANK card a NaN is
// stored as the BLANK value and read back as undefined by astropy, and a copied scaled header
// gives the physical values back within the resolution of the integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "orv/fits/fits.h"
#include "tests/orv/fits/fits_fixtures.h"
#include "tests/support/python_reference.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"

namespace {

constexpr int kValuesWidth = 7, kValuesHeight = 5;  // 35 pixels: two blocks of the element loops and a rest

// Whole: one `out << a`. Bands: setGeometry, then bands of two rows by setRegion and `out << band`.
enum class Way { whole, bands };

// An image of small values that every BITPIX holds (pixel (x, y) holds x + 7 (y - 1) - 1), with
// `value` at pixel (x, y).
template <class T>
orv::MArray<T, 2> imageWith(double value, int x, int y) {
  orv::MArray<T, 2> a(kValuesWidth, kValuesHeight);
  for (int j = 1; j <= kValuesHeight; ++j)
    for (int i = 1; i <= kValuesWidth; ++i) a(i, j) = static_cast<T>(i + kValuesWidth * (j - 1) - 1);
  a(x, y) = static_cast<T>(value);
  return a;
}

util::Region rows(int first, int last) {
  util::Region r(2);
  r.setRange(1, 1, kValuesWidth);
  r.setRange(2, first, last);
  return r;
}

// Writes a to out's file the given way at bitpix.
template <class T>
void writeImage(orv::FitsOut& out, const orv::MArray<T, 2>& a, int bitpix, Way way) {
  out.setBitpixOut(bitpix);
  if (way == Way::whole) {
    out << a;
    return;
  }
  out.setGeometry(bitpix, rows(1, kValuesHeight));
  for (int y = 1; y <= kValuesHeight; y += 2) {
    const int last = std::min(kValuesHeight, y + 1);
    out.setRegion(rows(y, last));
    out << a(orv::Range(1, kValuesWidth), orv::Range(y, last));
  }
  out.finish();
}

// The message of writing an image holding value at (x, y) as type T to file at bitpix ("" when
// the write succeeds).
template <class T>
std::string messageOfWrite(const std::string& file, int bitpix, double value, int x, int y, Way way) {
  return fits_test::messageOf([&] {
    orv::FitsOut out(file);
    writeImage(out, imageWith<T>(value, x, y), bitpix, way);
  });
}

struct RefusedCase {
  const char* name;
  const char* type;
  int bitpix;
  double value;
  int x, y;
  const char* valueText;
  const char* reason;
};

const double kOutNan = std::numeric_limits<double>::quiet_NaN();
const double kOutInf = std::numeric_limits<double>::infinity();
const char* const k8 = "BITPIX 8 holds 0 to 255";
const char* const k16 = "BITPIX 16 holds -32768 to 32767";
const char* const k32 = "BITPIX 32 holds -2147483648 to 2147483647";

const RefusedCase kRefused[] = {
    {"float_1e6_16", "float", 16, 1e6, 1, 1, "1e+06", k16},
    {"float_minus_1e6_16", "float", 16, -1e6, 3, 2, "-1e+06", k16},
    {"float_32768_16", "float", 16, 32768, 7, 5, "32768", k16},
    {"double_minus_32769_16", "double", 16, -32769, 5, 5, "-32769", k16},
    {"float_inf_16", "float", 16, kOutInf, 2, 3, "inf", k16},
    {"int_40000_16", "int", 16, 40000, 6, 4, "40000", k16},
    {"int_minus_5_8", "int", 8, -5, 4, 1, "-5", k8},
    {"short_300_8", "short", 8, 300, 7, 5, "300", k8},
    {"float_256_8", "float", 8, 256, 2, 2, "256", k8},
    {"double_minus_1_8", "double", 8, -1, 1, 5, "-1", k8},
    {"float_2_pow_31_32", "float", 32, 2147483648.0, 1, 3, "2147483648", k32},
    {"double_minus_2147483649_32", "double", 32, -2147483649.0, 7, 5, "-2147483649", k32},
    {"float_3e38_32", "float", 32, 3e38, 4, 4, "3e+38", k32},
    {"double_minus_inf_32", "double", 32, -kOutInf, 5, 1, "-inf", k32},
    {"float_nan_8", "float", 8, kOutNan, 3, 3, "nan",
     "BITPIX 8 without a BLANK card holds no undefined value"},
    {"float_nan_16", "float", 16, kOutNan, 7, 5, "nan",
     "BITPIX 16 without a BLANK card holds no undefined value"},
    {"double_nan_32", "double", 32, kOutNan, 1, 1, "nan",
     "BITPIX 32 without a BLANK card holds no undefined value"},
};

class FitsOutRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(FitsOutRefused, NamesValuePixelAndFileAndKeepsTheEarlierFile) {
  const RefusedCase& c = GetParam();
  for (const Way way : {Way::whole, Way::bands}) {
    SCOPED_TRACE(way == Way::whole ? "whole" : "bands");
    const std::string dir = test_support::programScratchDir("fits_refused");
    const std::string file = dir + "image.fits";
    orv::MArray<float, 2> earlier(3, 3);
    earlier = 2.5f;
    {
      orv::FitsOut out(file);
      out << earlier;
    }
    const std::string before = test_support::readText(file);

    const std::string type = c.type;
    std::string message;
    if (type == "float") message = messageOfWrite<float>(file, c.bitpix, c.value, c.x, c.y, way);
    if (type == "double") message = messageOfWrite<double>(file, c.bitpix, c.value, c.x, c.y, way);
    if (type == "int") message = messageOfWrite<int>(file, c.bitpix, c.value, c.x, c.y, way);
    if (type == "short") message = messageOfWrite<short>(file, c.bitpix, c.value, c.x, c.y, way);
    EXPECT_EQ(message, std::string("cannot write value ") + c.valueText + " of pixel (" +
                           std::to_string(c.x) + "," + std::to_string(c.y) + ") to file '" + file +
                           "': " + c.reason);
    EXPECT_EQ(test_support::readText(file), before);
    EXPECT_EQ(test_support::namesIn(dir), std::set<std::string>{"image.fits"});
  }
}

INSTANTIATE_TEST_SUITE_P(Values, FitsOutRefused, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// The values at the edges of each range are written; a fraction is truncated toward zero first,
// so -0.9 is 0 at BITPIX 8.
TEST(FitsOutValues, EdgesOfEachRangeAreWritten) {
  const std::string dir = test_support::programScratchDir("fits_edges");
  struct Case {
    int bitpix;
    std::vector<double> values;
  };
  const Case cases[] = {{8, {0, 255, -0.9, 255.9}},
                        {16, {-32768, 32767, -32768.9, 32767.9}},
                        {32, {-2147483648.0, 2147483647.0, -2147483648.9, 2147483647.9}}};
  for (const Case& c : cases) {
    orv::MArray<double, 1> a(static_cast<int>(c.values.size()));
    for (int i = 1; i <= a.length(1); ++i) a(i) = c.values[static_cast<size_t>(i - 1)];
    const std::string file = dir + "edges" + std::to_string(c.bitpix) + ".fits";
    EXPECT_EQ(fits_test::messageOf([&] {
                orv::FitsOut out(file);
                out.setBitpixOut(c.bitpix);
                out << a;
              }),
              "");
    orv::FitsIn in(file, true);
    orv::MArray<double, 1> back;
    in >> back;
    for (int i = 1; i <= a.length(1); ++i) EXPECT_EQ(back(i), std::trunc(a(i))) << c.bitpix << " " << a(i);
  }
  // The floats next to the 32-bit range's ends: -2^31 and 2^31 - 128.
  orv::MArray<float, 1> a(2);
  a(1) = -2147483648.0f;
  a(2) = 2147483520.0f;
  const std::string file = dir + "edges_float32.fits";
  {
    orv::FitsOut out(file);
    out.setBitpixOut(32);
    out << a;
  }
  orv::FitsIn in(file, true);
  orv::MArray<double, 1> back;
  in >> back;
  EXPECT_EQ(back(1), -2147483648.0);
  EXPECT_EQ(back(2), 2147483520.0);
}

// With a BLANK card the image's integer BITPIX holds, NaN is stored as the BLANK value; astropy
// reads it back as NaN and every other pixel as written (none equals the BLANK value, which would
// read back as undefined too), and fitsverify passes the file. A BLANK card outside the BITPIX's
// range marks nothing, and NaN is refused.
TEST(FitsOutValues, NanIsWrittenAsBlankAndReadBackAsNan) {
  struct Case {
    int bitpix;
    long blank;
  };
  const Case cases[] = {{8, 255}, {8, 200}, {16, -32768}, {16, 1000}, {32, -2147483648L}, {32, 2147483647L}};
  const std::string dir = test_support::programScratchDir("fits_blank");
  std::string script =
      "import sys, numpy as np\nfrom astropy.io import fits\n"
      "for f in sys.argv[1:]:\n"
      "    d = fits.getdata(f).astype(np.float64)\n"
      "    want = np.fromfile(f + '.want', dtype='<f8').reshape(d.shape)\n"
      "    same = (d == want) | (np.isnan(d) & np.isnan(want))\n"
      "    print(f, 'ok' if same.all() else 'differs at %s: %s' % (np.argwhere(~same).tolist(), d[~same]))\n";
  std::vector<std::string> files;
  for (const Case& c : cases) {
    for (const Way way : {Way::whole, Way::bands}) {
      const std::string file = dir + "blank" + std::to_string(c.bitpix) + "_" + std::to_string(c.blank) +
                               (way == Way::whole ? "_whole" : "_bands") + ".fits";
      // NaN in a block of the element loops, in the rest after the blocks, and at the first pixel.
      orv::MArray<float, 2> a = imageWith<float>(kOutNan, 1, 1);
      a(4, 2) = static_cast<float>(kOutNan);
      a(7, 5) = static_cast<float>(kOutNan);
      orv::FitsOut out(file);
      out.addValueCard("BLANK   ", c.blank, "undefined pixels", true);
      writeImage(out, a, c.bitpix, way);
      // astropy's array, raveled, runs along x first, as the file does.
      std::vector<double> ordered;
      for (int y = 1; y <= kValuesHeight; ++y)
        for (int x = 1; x <= kValuesWidth; ++x) ordered.push_back(a(x, y));
      test_support::writeText(file + ".want", std::string(reinterpret_cast<const char*>(ordered.data()),
                                                          ordered.size() * sizeof(double)));
      std::string report;
      EXPECT_TRUE(test_support::fitsverifyClean(file, &report)) << report;
      files.push_back(file);
    }
  }
  test_support::writeText(dir + "check.py", script);
  std::string command = test_support::pythonCommand(dir + "check.py");
  for (const std::string& file : files) command += " " + file;
  std::string output;
  ASSERT_EQ(test_support::runCommand(command + " 2>&1", &output), 0) << output;
  for (const std::string& file : files) EXPECT_NE(output.find(file + " ok"), std::string::npos) << output;

  // A BLANK value that BITPIX 8 cannot hold marks nothing: the write is refused by the card,
  // with NaN or without.
  const std::string file = dir + "outside.fits";
  for (const double value : {kOutNan, 1.0})
    EXPECT_EQ(
        fits_test::messageOf([&] {
          orv::FitsOut out(file);
          out.addValueCard("BLANK   ", -1L, "", true);
          writeImage(out, imageWith<float>(value, 2, 1), 8, Way::whole);
        }),
        "cannot write file '" + file + "': its BLANK value -1 lies outside BITPIX 8, which holds 0 to 255");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// An output made from a scaled 16-bit header (BSCALE 2.5, BZERO -100, BLANK) holds neither scaling
// card but keeps the BLANK card: physical values written to it at BITPIX 16 are stored unscaled,
// so astropy reads them back within 1 (truncated toward zero) and the undefined pixels as NaN;
// physical values beyond the 16-bit range are refused, and no file is made.
TEST(FitsOutValues, CopiedScaledHeaderGivesThePhysicalValuesOrIsRefused) {
  const std::string dir = test_support::programScratchDir("fits_scaled_copy");
  const auto scaledInput = [&](const std::string& file, const std::vector<short>& raw) {
    orv::MArray<short, 2> a(static_cast<int>(raw.size()), 1);
    for (int i = 1; i <= a.length(1); ++i) a(i, 1) = raw[static_cast<size_t>(i - 1)];
    orv::FitsOut out(file);
    out.setBitpixOut(16);
    out.setBscale(2.5);
    out.setBzero(-100.0);
    out.addValueCard("BLANK   ", -32768L, "undefined pixels", true);
    out << a;
  };

  // Physical values -100, 150, 29900.25 ... within the 16-bit range, and one undefined pixel.
  scaledInput(dir + "in.fits", {0, 100, -32768, 12000, -13000, 7, -3});
  orv::FitsIn in(dir + "in.fits", true);
  orv::MArray<float, 2> physical;
  in >> physical;
  ASSERT_TRUE(std::isnan(physical(3, 1)));
  {
    orv::FitsOut out(dir + "out.fits", in);
    out.setBitpixOut(16);
    out << physical;
  }
  std::vector<double> want;
  for (int i = 1; i <= physical.length(1); ++i) want.push_back(physical(i, 1));
  test_support::writeText(dir + "want.raw", std::string(reinterpret_cast<const char*>(want.data()),
                                                        want.size() * sizeof(double)));
  const std::string output = test_support::pythonOutputIn(
      dir,
      "import numpy as np\nfrom astropy.io import fits\n"
      "h = fits.getheader('out.fits'); d = fits.getdata('out.fits').astype(np.float64).ravel()\n"
      "w = np.fromfile('want.raw', dtype='<f8')\n"
      "print('BSCALE' in h, 'BZERO' in h, h['BLANK'])\n"
      "print(bool(np.all(np.isnan(d) == np.isnan(w))), float(np.nanmax(np.abs(d - w))))\n");
  const std::vector<std::string> lines = {"False False -32768", "True"};
  ASSERT_NE(output, "");
  EXPECT_EQ(output.substr(0, output.find('\n')), lines[0]) << output;
  const std::string second = output.substr(output.find('\n') + 1);
  EXPECT_EQ(second.substr(0, 4), lines[1]) << output;
  EXPECT_LT(test_support::numbersIn(second.substr(4)).at(0), 1.0) << output;

  // Raw 21060 is the physical value 52550, which BITPIX 16 cannot hold.
  scaledInput(dir + "in2.fits", {0, 100, -32768, 21060});
  orv::FitsIn in2(dir + "in2.fits", true);
  orv::MArray<float, 2> physical2;
  in2 >> physical2;
  EXPECT_EQ(fits_test::messageOf([&] {
              orv::FitsOut out(dir + "out2.fits", in2);
              out.setBitpixOut(16);
              out << physical2;
            }),
            "cannot write value 52550 of pixel (4,1) to file '" + dir + "out2.fits': " + k16);
  EXPECT_FALSE(std::filesystem::exists(dir + "out2.fits"));
}

}  // namespace
