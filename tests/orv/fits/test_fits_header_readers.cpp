// Header cards read by every reader of an image: FitsHeader alone, FitsIn whole (cards parsed or
// kept unparsed), through a mapped region and by readBox, and FitsOpenFile whole, by boxes and by
// runs. For each header of the table every reader gives the same values, bit for bit, or every
// reader refuses it with the same message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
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
using fits_test::valuesOf;

namespace {

// The image is 4 columns by 2 rows, 8 pixels, whose raw values are 1 to 8 in row order.
constexpr int kReadersWidth = 4, kReadersHeight = 2;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An image of 4 × 2 pixels whose raw values are 1 … 8 in the type of `bitpix`, with `cards`
// after its NAXISn cards; `bitpixCard` replaces the BITPIX card when it is not empty.
std::vector<unsigned char> imageBytes(int bitpix, const std::string& bitpixCard,
                                      const std::vector<std::string>& cards) {
  // The case's cards follow the NAXISn cards. A non-empty bitpixCard takes the BITPIX slot, so
  // malformed BITPIX cards can be tried.
  std::vector<std::string> header = {
      "SIMPLE  =                    T", bitpixCard.empty() ? intCard("BITPIX", bitpix) : bitpixCard,
      intCard("NAXIS", 2), intCard("NAXIS1", kReadersWidth), intCard("NAXIS2", kReadersHeight)};
  header.insert(header.end(), cards.begin(), cards.end());
  std::vector<unsigned char> bytes = headerBytes(header);
  for (int k = 1; k <= kReadersWidth * kReadersHeight; ++k) {
    // Integer types use k itself as the bit pattern. For -32 and -64 the IEEE bits of k are copied
    // instead, so float 1 becomes the bytes 3F 80 00 00.
    std::uint64_t bits = static_cast<std::uint64_t>(k);
    if (bitpix == -32) {
      const float v = static_cast<float>(k);
      std::uint32_t b;
      std::memcpy(&b, &v, sizeof b);
      bits = b;
    } else if (bitpix == -64) {
      const double v = k;
      std::memcpy(&bits, &v, sizeof bits);
    }
    // The bytes of each value are written most significant first; for BITPIX 16 and k = 3 that is
    // 00 03.
    for (int b = std::abs(bitpix) / 8 - 1; b >= 0; --b)
      bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
  }
  // Zero bytes pad the data to a whole 2880-byte record. The data take at most 8 × 8 = 64 bytes,
  // so exactly one data record follows the header.
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, 0);
  return bytes;
}

// The pixels of the image as one reader reads them, into elements of T.
template <class T>
using Reader = std::function<std::vector<T>(const std::string&)>;

// The box covers every pixel, columns 1 to 4 and rows 1 to 2, inclusive.
util::Region wholeBox() {
  util::Region box(2);
  box.setRange(1, 1, kReadersWidth);
  box.setRange(2, 1, kReadersHeight);
  return box;
}

// There are eight readers. The FitsHeader one only shows that the header is accepted or refused
// with the same message; its empty result skips the value comparison.
template <class T>
std::vector<std::pair<const char*, Reader<T>>> readers() {
  return {
      {"FitsHeader alone",
       [](const std::string& file) {
         orv::FitsHeader header(file, true, false);
         return std::vector<T>();  // values are not its business
       }},
      {"FitsIn whole", [](const std::string& file) { return valuesOf(orv::readFitsImage<T>(file, true)); }},
      {"FitsIn whole, cards kept unparsed",
       [](const std::string& file) { return valuesOf(orv::readFitsImage<T>(file, true, true)); }},
      {"FitsIn through a mapped region",
       [](const std::string& file) {
         orv::FitsIn in(file, wholeBox(), true);
         // The unique_ptr owns the array from getDataArray, and its 8 values are copied out.
         std::unique_ptr<T[]> values(in.getDataArray(T()));
         return std::vector<T>(values.get(), values.get() + kReadersWidth * kReadersHeight);
       }},
      {"FitsIn readBox",
       [](const std::string& file) {
         orv::FitsIn in(file, true);
         std::vector<T> values(kReadersWidth * kReadersHeight);
         in.readBox(wholeBox(), values.data());
         return values;
       }},
      {"FitsOpenFile whole",
       [](const std::string& file) { return valuesOf(orv::FitsOpenFile(file).readWhole<T>()); }},
      {"FitsOpenFile readBox",
       [](const std::string& file) {
         std::vector<T> values(kReadersWidth * kReadersHeight);
         orv::FitsOpenFile(file).readBox(1, kReadersWidth, 1, kReadersHeight, values.data());
         return values;
       }},
      {"FitsOpenFile runs",
       [](const std::string& file) {
         std::vector<T> values(kReadersWidth * kReadersHeight);
         // The three runs take the first row in two pieces and the second row in one, giving all
         // eight pixels in order.
         orv::FitsOpenFile(file).readRuns<T>({{1, 1, 3}, {4, 1, 1}, {1, 2, 4}}, values.data());
         return values;
       }},
  };
}

// One row of the table. A non-empty astropyDiffers reverses the outcome expected of astropy: it
// must read what is refused here, or refuse what is read here.
struct CardCase {
  const char* name;
  int bitpix;
  std::vector<std::string> cards;
  std::vector<float> values;  // of pixels 1 … 8 read as float; empty when the file is refused
  std::string refusal;        // the message, "F" standing for the file's name
  std::string bitpixCard = "";
  // Why astropy reads the file otherwise, or "" when it reads the same values or refuses it too.
  const char* astropyDiffers = "";
};

// Pixel k becomes k × bscale + bzero, rounded to float; scaled(2, 10) gives 12, 14, …, 26.
std::vector<float> scaled(double bscale, double bzero) {
  std::vector<float> v;
  for (int k = 1; k <= kReadersWidth * kReadersHeight; ++k)
    v.push_back(static_cast<float>(k * bscale + bzero));
  return v;
}

std::vector<CardCase> cardCases() {
  const std::vector<float> plain = scaled(1, 0);
  // Index 2 holds raw value 3, so BLANK = 3 turns it into NaN with or without scaling, since BLANK
  // matches the raw value.
  std::vector<float> blank3 = plain, blank3Scaled = scaled(2, 0);
  blank3[2] = blank3Scaled[2] = kNaN;
  // Besides plain values, the table covers BLANK being ignored when it cannot match: 300 in 8
  // bits, 3.0 as no integer, or a float image. It also covers a malformed scaling card refusing
  // the file unless a later valid card replaces it.
  std::vector<CardCase> cases = {
      {"no scaling cards", 16, {}, plain, ""},
      {"whole-number scaling", 16, {"BSCALE  = 2", "BZERO   = 10"}, scaled(2, 10), ""},
      {"real scaling", 16, {"BSCALE  = 0.5", "BZERO   = -1.5 / offset"}, scaled(0.5, -1.5), ""},
      {"D exponents", 16, {"BSCALE  = 2.5D0", "BZERO   = 1.0D+01"}, scaled(2.5, 10), ""},
      {"a number with two points",
       16,
       {"BSCALE  = 2.0.0"},
       {},
       "malformed scaling card in file 'F': BSCALE  = 2.0.0"},
      {"an exponent without digits",
       16,
       {"BZERO   = 1.5e"},
       {},
       "malformed scaling card in file 'F': BZERO   = 1.5e"},
      {"a number followed by letters",
       16,
       {"BZERO   = 32768x"},
       {},
       "malformed scaling card in file 'F': BZERO   = 32768x"},
      {"no value", 16, {"BSCALE  ="}, {}, "malformed scaling card in file 'F': BSCALE  ="},
      {"a string for a number",
       16,
       {"BSCALE  = '2.0'"},
       {},
       "malformed scaling card in file 'F': BSCALE  = '2.0'"},
      {"a logical for a number",
       16,
       {"BZERO   =                    T"},
       {},
       "malformed scaling card in file 'F': BZERO   =                    T",
       "",
       "astropy takes the logical T as the number 1"},
      {"not finite",
       16,
       {"BSCALE  =                  inf"},
       {},
       "malformed scaling card in file 'F': BSCALE  =                  inf"},
      {"a card twice, the later counts", 16, {"BSCALE  = 3", "BSCALE  = 2"}, scaled(2, 0), ""},
      {"a malformed card replaced by a later one", 16, {"BSCALE  = 2.0.0", "BSCALE  = 2"}, scaled(2, 0), ""},
      {"a card replaced by a later malformed one",
       16,
       {"BSCALE  = 2", "BSCALE  = 2.0.0"},
       {},
       "malformed scaling card in file 'F': BSCALE  = 2.0.0"},
      {"scaling in commentary only", 16, {"COMMENT BSCALE  = 2", "HISTORY BZERO   = 1"}, plain, ""},
      {"BLANK on an integer image", 16, {"BLANK   = 3"}, blank3, ""},
      {"BLANK with scaling", 16, {"BSCALE  = 2", "BLANK   =                    3"}, blank3Scaled, ""},
      {"BLANK outside the raw type", 8, {"BLANK   = 300"}, plain, ""},
      {"a BLANK that is no integer", 16, {"BLANK   = 3.0"}, plain, ""},
      {"BLANK on a float image", -32, {"BLANK   = 3"}, plain, ""},
      {"BLANK on a double image", -64, {"BLANK   = 3"}, plain, ""},
      {"BITPIX 64",
       16,
       {},
       {},
       "FITS file has invalid BITPIX (not 8, 16, 32, -32 , -64) (file 'F')",
       intCard("BITPIX", 64),
       "astropy reads 64-bit integer images, which this library does not"},
      {"BITPIX as a real number",
       16,
       {},
       {},
       "value of 'BITPIX  ' is no valid integer (file 'F')",
       "BITPIX  =                 16.0"},
      {"BITPIX in free format",
       16,
       {},
       {},
       "value must use fixed format (file 'F')",
       "BITPIX  = 16",
       "astropy reads a mandatory card in free format"},
  };
  // Numbers by the FITS grammar: no hexadecimal, infinity or NaN; an exponent of E or D.
  const std::string malformedBscale = "malformed scaling card in file 'F': BSCALE  = ";
  // Each spelling outside the FITS number grammar refuses the file, and the message ends with the
  // card's value as written.
  for (const char* number :
       {"0x10", "0x1p4", "nan", "NaN", "inf", "-INF", "infinity", "1e", "1.5E+", "+.e1", "1_0", "16q"})
    cases.push_back(
        {"no FITS number", 16, {std::string("BSCALE  = ") + number}, {}, malformedBscale + number});
  for (const char* number : {"1.5 E0", "+ 1.5"})
    cases.push_back({"a number with a blank inside",
                     16,
                     {std::string("BSCALE  = ") + number},
                     {},
                     malformedBscale + number,
                     "",
                     "astropy reads blanks inside a number, beyond the FITS grammar"});
  // Spellings the grammar allows, with their values: "25D-1" is 25 × 10⁻¹ = 2.5 and ".5E1" is 5.
  const std::pair<const char*, double> numbers[] = {
      {"+2", 2},      {"2.", 2},      {".5E1", 5}, {"5.E-1", 0.5}, {"1.5D+00", 1.5},
      {"1.5d0", 1.5}, {"2.5e0", 2.5}, {"0002", 2}, {"-3", -3},     {"25D-1", 2.5}};
  for (const auto& [number, value] : numbers)
    cases.push_back({"a FITS number", 16, {std::string("BSCALE  = ") + number}, scaled(value, 0), ""});
  // A hexadecimal BITPIX is refused with the message about text after the value, not with the
  // invalid-integer message.
  cases.push_back({"a hexadecimal BITPIX",
                   16,
                   {},
                   {},
                   "neither comment nore blanks after value (file 'F')",
                   "BITPIX  =                 0x10"});

  // A keyword given twice: the last card counts, also of cards kept unparsed.
  std::vector<float> blank4 = plain;
  // Index 3 holds raw value 4.
  blank4[3] = kNaN;
  cases.push_back({"BLANK twice, the later counts", 16, {"BLANK   = 3", "BLANK   = 4"}, blank4, ""});
  // A later BLANK that holds no integer drops the earlier BLANK = 3 instead of refusing the file,
  // so all values stay plain.
  cases.push_back({"BLANK replaced by a later malformed one",
                   16,
                   {"BLANK   = 3", "BLANK   = 0x3"},
                   plain,
                   "",
                   "",
                   "astropy refuses a file whose BLANK holds no integer"});
  const std::string repeated = "FITS file repeats the mandatory keyword '";
  const std::string inFile = "' (file 'F')";
  // A mandatory keyword given again after the axes refuses the file, even with the value it
  // already had.
  cases.push_back({"NAXIS1 twice",
                   16,
                   {intCard("NAXIS1", 2)},
                   {},
                   repeated + "NAXIS1  " + inFile,
                   "",
                   "astropy reads the last NAXIS1"});
  cases.push_back({"NAXIS1 twice, the same value",
                   16,
                   {"NAXIS1  = 4"},
                   {},
                   repeated + "NAXIS1  " + inFile,
                   "",
                   "astropy reads the last NAXIS1"});
  cases.push_back({"BITPIX twice",
                   16,
                   {intCard("BITPIX", 8)},
                   {},
                   repeated + "BITPIX  " + inFile,
                   "",
                   "astropy reads the last BITPIX"});
  cases.push_back({"NAXIS twice",
                   16,
                   {intCard("NAXIS", 1)},
                   {},
                   repeated + "NAXIS   " + inFile,
                   "",
                   "astropy reads the last NAXIS"});
  cases.push_back({"SIMPLE twice",
                   16,
                   {"SIMPLE  =                    T"},
                   {},
                   repeated + "SIMPLE  " + inFile,
                   "",
                   "astropy reads the last SIMPLE"});
  // NAXIS3 beyond NAXIS = 2 is accepted, and the image reads as plain.
  cases.push_back({"NAXIS3 after a two-axis image", 16, {intCard("NAXIS3", 5)}, plain, ""});
  // "NAXIS1  5" has no "= " and so holds no value. Neither it nor the comment card changes the
  // axes.
  cases.push_back({"NAXIS1 in a comment", 16, {"COMMENT NAXIS1  = 5", "NAXIS1  5"}, plain, ""});

  // Every BITPIX through the same whole-number scaling.
  for (const int bitpix : {8, 16, 32, -32, -64})
    cases.push_back({"BITPIX with scaling", bitpix, {"BSCALE  = 2", "BZERO   = -1"}, scaled(2, -1), ""});
  return cases;
}

// Only the first 'F' is replaced by the quoted path.
std::string withFile(std::string text, const std::string& file) {
  const std::size_t at = text.find("'F'");
  if (at != std::string::npos) text.replace(at, 3, "'" + file + "'");
  return text;
}

// The file of case k in dir, written.
std::string caseFile(const std::string& dir, int k, const CardCase& c) {
  // Files are named by their index in the table, so case k is case<k>.fits in both tests.
  const std::string file = dir + "case" + std::to_string(k) + ".fits";
  fits_test::writeBytes(file, imageBytes(c.bitpix, c.bitpixCard, c.cards));
  return file;
}

TEST(FitsHeaderReaders, EveryReaderReadsTheSameValuesOrRefusesAlike) {
  const std::string dir = test_support::programScratchDir("fits_header_readers");
  int k = 0;
  for (const CardCase& c : cardCases()) {
    const std::string file = caseFile(dir, k++, c);
    SCOPED_TRACE(std::string(c.name) + ", BITPIX " + std::to_string(c.bitpix));
    const std::string refusal = withFile(c.refusal, file);
    for (const auto& [name, read] : readers<float>()) {
      SCOPED_TRACE(name);
      std::vector<float> values;
      // messageOf's text is compared with the expected refusal, which is empty for files that
      // read.
      EXPECT_EQ(messageOf([&] { values = read(file); }), refusal);
      // Only readers that return values are compared. The comparison is bit for bit, so NaN pixels
      // must match too.
      if (refusal.empty() && !values.empty()) {
        EXPECT_TRUE(sameBits(values, c.values));
      }
    }
    if (!refusal.empty()) continue;
    // Into short, every reader as FitsIn reads the whole image.
    const std::vector<short> shorts = valuesOf(orv::readFitsImage<short>(file, true));
    for (const auto& [name, read] : readers<short>()) {
      const std::vector<short> values = read(file);
      if (!values.empty()) {
        EXPECT_TRUE(sameBits(values, shorts)) << name;
      }
    }
  }
}

// astropy reads every file of the table as the readers do: the same values, or it refuses the
// file too; the cases where it reads otherwise say why.
TEST(FitsHeaderReaders, AstropyReadsTheFilesAlike) {
  const std::string dir = test_support::programScratchDir("fits_header_readers_astropy");
  const std::vector<CardCase> cases = cardCases();
  // All files are written first; then one Python run reads them in table order and prints one line
  // each.
  for (std::size_t k = 0; k < cases.size(); ++k) caseFile(dir, static_cast<int>(k), cases[k]);
  // One line per file: "refused", or its pixels as float, NaN for BLANK.
  const std::string printed = test_support::pythonOutputIn(dir, R"(
import warnings
import numpy as np
from astropy.io import fits
warnings.simplefilter('ignore')
for k in range()" + std::to_string(cases.size()) + R"():
    try:
        with fits.open('case%d.fits' % k) as f:
            data = np.asarray(f[0].data, dtype=np.float64).astype(np.float32).ravel()
        print(' '.join(repr(float(v)) for v in data))
    except Exception:
        print('refused')
)");
  // Each line is matched to the case at the same index.
  std::istringstream lines(printed);
  for (const CardCase& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "astropy printed too few lines";
    SCOPED_TRACE(std::string(c.name) + ", BITPIX " + std::to_string(c.bitpix) + ": " +
                 (c.cards.empty() ? c.bitpixCard : c.cards.back()));
    // For a case where astropy differs, only the outcome is checked: one side reads the file and
    // the other refuses it.
    if (*c.astropyDiffers != '\0') {
      EXPECT_NE(line == "refused", !c.refusal.empty()) << c.astropyDiffers;
      continue;
    }
    if (!c.refusal.empty()) {
      EXPECT_EQ("refused", line);
      continue;
    }
    std::vector<float> values;
    // The printed numbers become floats and are compared bit for bit with the expected values.
    for (const double v : test_support::numbersIn(line)) values.push_back(static_cast<float>(v));
    EXPECT_TRUE(sameBits(values, c.values)) << line;
  }
}

}  // namespace
