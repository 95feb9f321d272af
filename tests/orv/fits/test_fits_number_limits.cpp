// Numbers beyond their type: a header integer of more than 64 bits is refused as an integer and read
// as a real from its digits, and written back unchanged; a finite double beyond the float range is
// refused at BITPIX -32, as the integer BITPIX refuse what they cannot hold, while infinities and NaN
// keep their meaning; a BLANK value that the raw type cannot hold is refused by its name. Each case
// that astropy reads is read by astropy as well.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orv/fits/fits.h"
#include "tests/orv/fits/fits_fixtures.h"
#include "tests/support/python_reference.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"

namespace {

// The card image of an integer text: right-aligned to column 30 when it fits there, else from
// column 11.
std::string limitsIntCard(const std::string& keyword, const std::string& text) {
  std::string card = keyword + std::string(8 - keyword.size(), ' ') + "= ";
  card += text.size() <= 20 ? std::string(20 - text.size(), ' ') + text : text;
  card.resize(80, ' ');
  return card;
}

// A primary header without data holding the cards, padded to a record.
std::string limitsHeaderText(const std::vector<std::string>& cards) {
  std::string text =
      limitsIntCard("SIMPLE", "T") + limitsIntCard("BITPIX", "8") + limitsIntCard("NAXIS", "0");
  for (const std::string& card : cards) text += card;
  text += std::string("END") + std::string(77, ' ');
  text.resize((text.size() + 2879) / 2880 * 2880, ' ');
  return text;
}

// The real that the digits stand for, by another reading than the parser's (from_chars takes no
// leading plus).
double limitsRealOf(const std::string& digits) {
  const std::string text = digits[0] == '+' ? digits.substr(1) : digits;
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The integer that the digits stand for when it fits in 64 bits.
bool limitsIntOf(const std::string& digits, std::int64_t& value) {
  const std::string text = digits[0] == '+' ? digits.substr(1) : digits;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  return read.ec == std::errc() && read.ptr == text.data() + text.size();
}

}  // namespace

TEST(FitsNumberLimits, HeaderIntegersBeyondSixtyFourBits) {
  struct Case {
    const char* keyword;
    const char* digits;
  };
  const Case cases[] = {
      {"BIG", "99999999999999999999"},
      {"NEGBIG", "-99999999999999999999"},
      {"TOP", "9223372036854775807"},
      {"ABOVE", "9223372036854775808"},
      {"BOTTOM", "-9223372036854775808"},
      {"BELOW", "-9223372036854775809"},
      {"PLUS", "+99999999999999999999"},
      {"LONG", "123456789012345678901234567890"},
      {"ZEROS", "0000000000000000000000000012"},
  };
  const test_support::ScratchDir dir("fits_number_limits");
  const std::string file = dir.path + "limits.fits";
  std::vector<std::string> cards;
  for (const Case& c : cases) cards.push_back(limitsIntCard(c.keyword, c.digits));
  test_support::writeText(file, limitsHeaderText(cards));

  orv::FitsHeader header(file, true, false);
  std::string script = "from astropy.io import fits\nh = fits.getheader('" + file + "')\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    std::string keyword = c.keyword;
    keyword.resize(8, ' ');
    std::int64_t value = 0;
    if (limitsIntOf(c.digits, value)) {
      EXPECT_EQ(value, header.getInt(keyword));
    } else {
      EXPECT_EQ(
          "value of '" + keyword + "' is no valid integer: " + c.digits + " lies beyond the 64-bit integers",
          fits_test::messageOf([&] { header.getInt(keyword); }));
    }
    EXPECT_EQ(limitsRealOf(c.digits), header.getFloat(keyword));
    script += "print(repr(float(h['" + std::string(c.keyword) + "'])), int(h['" + c.keyword + "']))\n";
  }
  // astropy reads every one as an integer of its own size: the same integer, the same real.
  const std::string out = test_support::pythonOutputIn(dir.path, script);
  std::istringstream lines(out);
  for (const Case& c : cases) {
    std::string real, integer;
    ASSERT_TRUE(static_cast<bool>(lines >> real >> integer)) << out;
    std::string keyword = c.keyword;
    keyword.resize(8, ' ');
    EXPECT_EQ(std::stod(real), header.getFloat(keyword)) << c.keyword;
    std::int64_t value = 0;
    EXPECT_EQ(limitsIntOf(integer, value), limitsIntOf(c.digits, value)) << c.keyword;
  }

  // Written back, every card beyond 64 bits keeps its digits, column for column.
  const std::string written = header.writeHeader(false);
  for (const Case& c : cases) {
    std::int64_t value = 0;
    if (!limitsIntOf(c.digits, value)) {
      EXPECT_NE(std::string::npos, written.find(limitsIntCard(c.keyword, c.digits))) << c.keyword;
    }
  }
}

// A value beyond 64 bits where the header needs an integer is refused with the card's keyword.
TEST(FitsNumberLimits, MandatoryIntegerBeyondSixtyFourBits) {
  const test_support::ScratchDir dir("fits_number_mandatory");
  const std::string file = dir.path + "bitpix.fits";
  std::string text = limitsHeaderText({});
  text.replace(80, 80, limitsIntCard("BITPIX", "99999999999999999999"));
  test_support::writeText(file, text);
  EXPECT_EQ(
      "value of 'BITPIX  ' is no valid integer: 99999999999999999999 lies beyond the 64-bit integers "
      "(file '" +
          file + "')",
      fits_test::messageOf([&] { orv::FitsHeader h(file, true, false); }));
}

// Any integer text of up to 30 digits: getInt gives the integer where it fits in 64 bits and
// refuses it elsewhere, where the card is written back as it was read; getFloat gives the real of
// the digits.
RC_GTEST_PROP(FitsNumberLimits, HeaderIntegersAgreeWithAnotherReading, ()) {
  const int length = *rc::gen::inRange(1, 31);
  std::string digits = *rc::gen::element(std::string(""), std::string("-"), std::string("+"));
  for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + *rc::gen::inRange(0, 10));
  const orv::FitsHeader header;
  const std::unique_ptr<orv::FitsCard> card(header.parseCard(limitsIntCard("KEY", digits)));
  RC_ASSERT(card != nullptr);
  std::int64_t value = 0;
  if (limitsIntOf(digits, value)) {
    RC_ASSERT(card->getInt() == value);
  } else {
    RC_ASSERT_THROWS_AS(card->getInt(), orv::FitsException);
    RC_ASSERT(card->writeCard() == limitsIntCard("KEY", digits));
  }
  RC_ASSERT(card->getFloat() == limitsRealOf(digits));
}

TEST(FitsNumberLimits, DoublesBeyondTheFloatRange) {
  struct Case {
    double value;
    bool refused;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e300, true},
      {-1e300, true},
      {3.4028235677973366e38, true},  // halfway to 2^128: rounds to infinity
      {std::nextafter(3.4028235677973366e38, 0.0), false},
      {double{FLT_MAX}, false},
      {-double{FLT_MAX}, false},
      {1e-50, false},
      {inf, false},
      {-inf, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  const test_support::ScratchDir dir("fits_number_floats");
  std::string script = "from astropy.io import fits\n";
  std::vector<double> written;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.value);
    const std::string file = dir.path + "f" + std::to_string(k) + ".fits";
    // The value among 20 ordinary ones, so that the element loop's blocks take it.
    orv::MArray<double, 2> a(5, 4);
    a = 1.5;
    a(3, 2) = c.value;
    const std::string message = fits_test::messageOf([&] {
      orv::FitsOut out(file);
      out.setBitpixOut(-32);
      out << a;
    });
    if (c.refused) {
      EXPECT_EQ("cannot write value " + orv::fitsValueText(c.value) + " of pixel (3,2) to file '" + file +
                    "': BITPIX -32 holds finite values up to 3.4028235e+38 in magnitude",
                message);
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    EXPECT_EQ("", message);
    script += "print(repr(float(fits.getdata('" + file + "')[1, 2])))\n";
    written.push_back(c.value);
  }
  const std::vector<double> read = test_support::numbersIn(test_support::pythonOutputIn(dir.path, script));
  ASSERT_EQ(written.size(), read.size());
  for (std::size_t k = 0; k < written.size(); ++k) {
    const float stored = static_cast<float>(written[k]);
    if (std::isnan(stored))
      EXPECT_TRUE(std::isnan(read[k]));
    else
      EXPECT_EQ(static_cast<double>(stored), read[k]) << written[k];
  }
}

TEST(FitsNumberLimits, BlankTheTypeCannotHold) {
  struct Case {
    int bitpix;
    long blank;
    bool refused;
  };
  const Case cases[] = {{16, 40000, true},  {16, -32769, true},  {32, 3000000000L, true},   {8, 256, true},
                        {16, 32767, false}, {16, -32768, false}, {32, -2147483648L, false}, {8, 255, false}};
  const test_support::ScratchDir dir("fits_number_blank");
  std::string script = "import numpy as np\nfrom astropy.io import fits\n";
  int kept = 0;
  for (const Case& c : cases) {
    for (const bool withNan : {true, false}) {
      SCOPED_TRACE(std::to_string(c.bitpix) + " " + std::to_string(c.blank) + (withNan ? " nan" : ""));
      const std::string file = dir.path + "b" + std::to_string(c.bitpix) + "_" + std::to_string(c.blank) +
                               (withNan ? "n" : "") + ".fits";
      orv::MArray<float, 2> a(3, 1);
      a = 7.0f;
      if (withNan) a(2, 1) = std::numeric_limits<float>::quiet_NaN();
      const std::string message = fits_test::messageOf([&] {
        orv::FitsOut out(file);
        out.addValueCard("BLANK   ", c.blank, "", true);
        out.setBitpixOut(c.bitpix);
        out << a;
      });
      if (c.refused) {
        const char* range = c.bitpix == 8    ? "0 to 255"
                            : c.bitpix == 16 ? "-32768 to 32767"
                                             : "-2147483648 to 2147483647";
        EXPECT_EQ("cannot write file '" + file + "': its BLANK value " + std::to_string(c.blank) +
                      " lies outside BITPIX " + std::to_string(c.bitpix) + ", which holds " + range,
                  message);
        EXPECT_FALSE(std::filesystem::exists(file));
        continue;
      }
      EXPECT_EQ("", message);
      // astropy reads the BLANK pixel as NaN, the others as 7.
      script +=
          "d = fits.getdata('" + file + "').astype(float); print(d[0, 0], np.isnan(d[0, 1]), d[0, 2])\n";
      if (withNan) ++kept;
    }
  }
  const std::string out = test_support::pythonOutputIn(dir.path, script);
  std::istringstream lines(out);
  for (int k = 0; k < 2 * 4; ++k) {
    double first = 0, last = 0;
    std::string isNan;
    ASSERT_TRUE(static_cast<bool>(lines >> first >> isNan >> last)) << out;
    EXPECT_EQ(7.0, first);
    EXPECT_EQ(7.0, last);
    EXPECT_EQ(k % 2 == 0 ? "True" : "False", isNan) << out;
  }
  EXPECT_EQ(4, kept);
}
