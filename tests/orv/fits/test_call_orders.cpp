// Every public operation of the FITS reader, the writer and the reader of files held open,
// called as a new client might call it: before the call that prepares it, twice, after a refused
// call, on a file without data and with empty arrays, boxes and run lists. Each case runs in a
// child process, so that a crash or a sanitizer report shows as the child's end; each states
// what the call gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orv/fits/fits.h"
#include "orv/fits/fits_image.h"
#include "orv/fits/fits_open_file.h"
#include "tests/orv/fits/fits_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/image_box.h"
#include "tests/support/scratch_dir.h"

namespace {

using test_support::imageBox;

// The files of the cases: a 4 x 3 float image whose pixel (x, y) holds 10 y + x, and a file of
// a header alone (NAXIS 0).
struct Files {
  // dir is used as a prefix, as in dir + "image.fits", so it ends with the path separator.
  std::string image, headerOnly, dir;
};

const Files& files() {
  // A function-local static is built once per process, on the first call, which happens in the
  // parent (see the test body).
  static const Files f = [] {
    Files made;
    made.dir = test_support::programScratchDir("fits_call_orders");
    made.image = made.dir + "image.fits";
    made.headerOnly = made.dir + "header.fits";
    orv::MArray<float, 2> a(4, 3);
    // The pixel sum is 40 * (1 + 2 + 3) + 3 * 10 = 270, the figure the whole-image cases expect.
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 4; ++x) a(x, y) = static_cast<float>(10 * y + x);
    orv::writeFitsImage(made.image, a);
    orv::FitsOut empty(made.headerOnly);
    // BITPIX -32 (IEEE float) with NAXIS 0 and no axis lengths gives a file that is only a header.
    empty.setGeometry(-32, 0, nullptr);
    empty.finish();
    return made;
  }();
  return f;
}

std::string sum(const orv::MArray<float, 2>& a) {
  if (a.isEmpty()) return "empty";
  double s = 0;
  // Loops run from first to last of each dimension, because a read region may be indexed from its
  // own start. The sum is truncated to long for the text.
  for (int j = a.first(2); j <= a.last(2); ++j)
    for (int i = a.first(1); i <= a.last(1); ++i) s += a(i, j);
  return std::to_string(a.length(1)) + "x" + std::to_string(a.length(2)) + " sum " + std::to_string(long(s));
}

struct Case {
  const char* what;
  std::function<std::string()> call;
  std::string gives;  // the call's result (or "throws " and the message), " | " and what it printed
};

// Makes gtest print a case by its label rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class FitsCallOrders : public ::testing::TestWithParam<Case> {};

TEST_P(FitsCallOrders, EndsWithItsAnswer) {
  const Case& c = GetParam();
  // The files are made here, not in the child. Messages name them without the scratch directory.
  const std::string& dir = files().dir;
  // The call runs in a child process. The text it returns is compared whole against c.gives.
  std::string outcome = test_support::outcomeInChild(c.call);
  // Strips every occurrence of the scratch directory, so messages compare as bare file names.
  for (std::size_t at; (at = outcome.find(dir)) != std::string::npos;) outcome.erase(at, dir.size());
  EXPECT_EQ(outcome, c.gives);
}

const Case cases[] = {
    // The reader.
    {"reader: bytes before the data are mapped",
     [] {
       orv::FitsIn in(files().image);
       // 4 x 3 floats are 48 bytes, and the position starts at 0.
       return std::to_string(in.end() - in.begin()) + " " + std::to_string(in.getPosition());
     },
     "48 0 | "},
    {"reader: data freed twice, then read",
     [] {
       orv::FitsIn in(files().image);
       in.freeData();
       in.freeData();
       orv::MArray<float, 2> a;
       in >> a;
       return sum(a);
     },
     "4x3 sum 270 | "},
    {"reader: region refused, then the whole image read",
     [] {
       orv::FitsIn in(files().image);
       // The box starts at x = 0. substr(0, 27) keeps only "request for illegal region:", the
       // fixed part of the message.
       const std::string refused = fits_test::messageOf([&] { in.setRegion(imageBox(0, 2, 1, 1)); });
       orv::MArray<float, 2> a;
       in >> a;
       return refused.substr(0, 27) + " " + sum(a);
     },
     "request for illegal region: 4x3 sum 270 | "},
    {"reader: region reset twice, then read",
     [] {
       orv::FitsIn in(files().image, imageBox(2, 3, 2, 2));
       in.resetRegion();
       in.resetRegion();
       orv::MArray<float, 2> a;
       in >> a;
       return sum(a);
     },
     "4x3 sum 270 | "},
    {"reader: region read twice",
     [] {
       // The box x 2..3, y 2..3 holds 22 + 23 + 32 + 33 = 110, and a second read gives it again.
       orv::FitsIn in(files().image, imageBox(2, 3, 2, 3));
       orv::MArray<float, 2> a, b;
       in >> a;
       in >> b;
       return sum(a) + " " + sum(b);
     },
     "2x2 sum 110 2x2 sum 110 | "},
    {"reader: region axis 0 and axis 3",
     [] {
       orv::FitsIn in(files().image, imageBox(1, 2, 1, 1));
       // Axis 0 and axis 3 of a two-dimensional image give two different messages.
       return fits_test::messageOf([&] { in.getRegionStart(0); }) + " / " +
              test_support::messageOf([&] { in.getRegionStart(3); });
     },
     "request for invalid region parameter / request for region parameter of illegal dimension | "},
    {"reader: region accessor without a region",
     [] {
       orv::FitsIn in(files().image);
       // Without a region, the start accessor throws, but getRegionLength() answers 0 (the
       // trailing " 0" in the expected text).
       return fits_test::messageOf([&] { in.getRegionStart(1); }) + " " +
              std::to_string(in.getRegionLength());
     },
     "request for unset region 0 | "},
    {"reader: data of a header alone",
     [] {
       orv::FitsIn in(files().headerOnly);
       orv::MArray<float, 2> a;
       return fits_test::messageOf([&] { in >> a; }) + " / " + fits_test::messageOf([&] { in.begin(); });
     },
     "NAXIS or slice does not match MArray dimensions (file 'header.fits') / No data segment associated with "
     "header (NAXIS = 0). (file 'header.fits') | "},
    {"reader: next extension of a file without one",
     [] {
       orv::FitsIn in(files().image);
       return fits_test::messageOf([&] { in.getNextExtension(); });
     },
     "No extension present | "},
    {"reader: a box outside the image",
     [] {
       orv::FitsIn in(files().image);
       std::vector<float> out(4);
       // The box x 4..5 reaches past the width of 4.
       return fits_test::messageOf([&] { in.readBox(imageBox(4, 5, 1, 1), out.data()); }).substr(0, 27);
     },
     "request for illegal region: | "},
    {"reader: copied with its region, assigned to itself, then both read",
     [] {
       orv::FitsIn in(files().image, imageBox(2, 3, 2, 3));
       orv::MArray<float, 2> a, b;
       in >> a;
       // The copy is made after a region read, then assigned to itself. Freeing the original's
       // data must not affect the copy, and both still read the 110 region.
       orv::FitsIn copy(in);
       copy = copy;
       in.freeData();
       copy >> b;
       in >> a;
       return sum(a) + " " + sum(b);
     },
     "2x2 sum 110 2x2 sum 110 | "},
    // The writer.
    {"writer: bytes before a geometry",
     [] {
       orv::FitsOut out(files().dir + "w1.fits");
       // Before setGeometry, both begin() and setPosition() give the same refusal.
       return fits_test::messageOf([&] { out.begin(); }) + " / " +
              fits_test::messageOf([&] { out.setPosition(4); });
     },
     "Attempt to write file of unspecified geometry. / Attempt to write file of unspecified geometry. | "},
    {"writer: region before a geometry",
     [] {
       orv::FitsOut out(files().dir + "w2.fits");
       return fits_test::messageOf([&] { out.setRegion(imageBox(1, 1, 1, 1)); }).substr(0, 27);
     },
     "request for illegal region: | "},
    {"writer: region array without a region",
     [] {
       orv::FitsOut out(files().dir + "w3.fits");
       orv::MArray<float, 1> row(4);
       row = 1.0f;
       orv::MArrayIterConst<float, 1> it(row);
       // Writing through a region iterator needs setRegion first.
       return fits_test::messageOf([&] { out.writeRegionArray(it); });
     },
     "no region set | "},
    {"writer: closed and finished twice before anything",
     [] {
       orv::FitsOut out(files().dir + "w4.fits");
       // With nothing written, a repeated closeData and finish throw nothing.
       out.closeData();
       out.closeData();
       out.finish();
       out.finish();
       return std::string("nothing written");
     },
     "nothing written | "},
    {"writer: an empty array",
     [] {
       orv::FitsOut out(files().dir + "w5.fits");
       orv::MArray<float, 2> none;
       // The empty array is refused, and the writer stays usable: the 2 x 2 write that follows
       // succeeds.
       const std::string refused = fits_test::messageOf([&] { out << none; });
       orv::MArray<float, 2> a(2, 2);
       a = 1.0f;
       out << a;
       return refused;
     },
     "invalid or insane NAXIS setting (NAXIS negative or 0) | "},
    {"writer: the same array twice",
     [] {
       const std::string file = files().dir + "w6.fits";
       {
         orv::FitsOut out(file);
         orv::MArray<float, 2> a(2, 2);
         a = 1.0f;
         out << a;
         a = 2.0f;
         out << a;
       }
       orv::FitsIn in(file);
       orv::MArray<float, 2> b;
       in >> b;
       return sum(b);
     },
     "2x2 sum 8 | "},
    {"writer: region of a file without data",
     [] {
       orv::FitsOut out(files().dir + "w7.fits");
       out.setGeometry(-32, 0, nullptr);
       util::Region none(0);
       return fits_test::messageOf([&] { out.setRegion(none); });
     },
     "No data segment associated with header (NAXIS = 0). | "},
    {"writer: copy of a file without data",
     [] {
       orv::FitsIn in(files().headerOnly);
       // This constructor takes its header from the reader, so copying no data gives a file whose
       // NAXIS reads back as 0.
       orv::FitsOut out(files().dir + "w8.fits", in);
       out.copyData(in);
       orv::FitsIn back(files().dir + "w8.fits");
       return std::to_string(back.getNaxis());
     },
     "0 | "},
    // The reader of files held open.
    {"open file: box outside, then inside",
     [] {
       orv::FitsOpenFile file(files().image);
       const std::string refused = fits_test::messageOf([&] { file.read<float>(0, 2, 1, 1); });
       // The refused box x 0..2 leaves the file usable for x 2..3, y 2, which gives 22 + 23 = 45
       // in a 2 x 1 array.
       return refused.substr(0, 27) + " " + sum(file.read<float>(2, 3, 2, 2));
     },
     "request for illegal region: 2x1 sum 45 | "},
    {"open file: a box whose start lies after its end",
     [] {
       orv::FitsOpenFile file(files().image);
       return fits_test::messageOf([&] { file.read<float>(3, 2, 1, 1); }).substr(0, 27);
     },
     "request for illegal region: | "},
    {"open file: no runs, and a run outside",
     [] {
       orv::FitsOpenFile file(files().image);
       std::vector<float> out(8, 7.0f);
       // An empty run list reads nothing and leaves out[0] at 7. The next run covers pixels 3 to 5
       // of row 1, past the width of 4.
       file.readRuns<float>({}, out.data());
       const std::string refused = fits_test::messageOf([&] {
         file.readRuns<float>({{3, 1, 3}}, out.data());
       });
       return std::to_string(long(out[0])) + " " + refused;
     },
     "7 file 'image.fits': pixels 3 to 5 of row 1 are not in the image | "},
    {"open file: the image of a header alone",
     [] {
       orv::FitsOpenFile file(files().headerOnly);
       // For a header alone, holdsData() answers 1 here, while readWhole refuses it as not a
       // two-dimensional image.
       return std::to_string(file.holdsData()) + " " + fits_test::messageOf([&] { file.readWhole<float>(); });
     },
     "1 file 'header.fits' does not hold a two-dimensional image | "},
};

// Each instance is named after its case through test_support::caseName.
INSTANTIATE_TEST_SUITE_P(Cases, FitsCallOrders, ::testing::ValuesIn(cases), test_support::caseName<Case>);

}  // namespace
