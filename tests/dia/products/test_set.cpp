// Tests boxes and runs of pixels read through a product set: equal to a region read of the file,
// for several boxes of one file and for the element types of the products, and the same refusals
// naming the product;
// the header and the pixels of the file that was opened after another file replaced its name;
// a failure of the system to open a file told apart from a missing one;
// and a set of files given by the caller, which opens no other.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "dia/products/set.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_image.h"
#include "tests/dia/dia_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"
#include "util/open_files.h"

namespace {

using dia_detail::FitProduct;

// A refusal of the set: the product named, with the reason the file gives.
void expectRefused(const std::exception& e, const std::string& file, const std::string& reason) {
  const std::string what = e.what();
  EXPECT_EQ(what.rfind("reference product " + file + " cannot be used (", 0), 0u) << what;
  EXPECT_NE(what.find(reason), std::string::npos) << what;
  EXPECT_NE(what.find("): the reference step makes the products; run it again"), std::string::npos) << what;
}

template <class T>
void expectSameBox(const orv::MArray<T, 2>& a, const orv::MArray<T, 2>& b) {
  ASSERT_EQ(a.first(1), b.first(1));
  ASSERT_EQ(a.last(1), b.last(1));
  ASSERT_EQ(a.first(2), b.first(2));
  ASSERT_EQ(a.last(2), b.last(2));
  for (int y = a.first(2); y <= a.last(2); ++y)
    for (int x = a.first(1); x <= a.last(1); ++x) ASSERT_EQ(a(x, y), b(x, y)) << x << "," << y;
}

TEST(DiaProductSet, BoxesEqualRegionReads) {
  const std::string dir = test_support::programScratchDir("product_set_reads");
  const std::string v = dir + "e2.image_r.fits", m = dir + "rmask_calc.fits", s = dir + "bb0000.fits";
  const FitProduct values_ = FitProduct::referenceVariance(), mask_ = FitProduct::calcMask(),
                   scaled_ = FitProduct::parameter(1);
  orv::MArray<float, 2> values(300, 200);
  orv::MArray<short, 2> mask(300, 200);
  for (int y = 1; y <= 200; ++y)
    for (int x = 1; x <= 300; ++x) {
      values(x, y) = static_cast<float>(x * 0.25 - y * 1.5e3 + 1.0 / (x + y));
      mask(x, y) = static_cast<short>((x * 7 + y * 3) % 5 - 2);
    }
  orv::writeFitsImage(v, values);
  orv::writeFitsImage(m, mask);
  // A scaled file: 16-bit integers with BZERO and BSCALE, read back as floats.
  {
    orv::FitsOut out(s);
    out.setBitpixOut(16);
    out.addValueCard("BZERO   ", 100.0, "", true);
    out.addValueCard("BSCALE  ", 0.5, "", true);
    orv::MArray<float, 2> scaled(300, 200);
    for (int y = 1; y <= 200; ++y)
      for (int x = 1; x <= 300; ++x) scaled(x, y) = static_cast<float>(100.0 + 0.5 * ((x + 2 * y) % 97));
    out << scaled;
  }
  dia_detail::ProductSet files(dir, dia_test::twoParameterLayout());
  EXPECT_EQ(files.name(values_), v);
  EXPECT_EQ(files.name(mask_), m);
  EXPECT_EQ(files.name(scaled_), s);
  EXPECT_EQ(files.name(FitProduct::parameter(2)), dir + "cc0001.fits");
  struct Box {
    int x0, x1, y0, y1;
  };
  for (const Box& b : {Box{1, 300, 1, 200}, Box{40, 140, 60, 160}, Box{45, 145, 58, 158}, Box{299, 300, 1, 2},
                       Box{1, 2, 199, 200}, Box{200, 300, 100, 200}}) {
    expectSameBox(files.read<float>(values_, b.x0, b.x1, b.y0, b.y1),
                  orv::readFitsBox<float>(v, b.x0, b.x1, b.y0, b.y1));
    expectSameBox(files.read<short>(mask_, b.x0, b.x1, b.y0, b.y1),
                  orv::readFitsBox<short>(m, b.x0, b.x1, b.y0, b.y1));
    expectSameBox(files.read<float>(scaled_, b.x0, b.x1, b.y0, b.y1),
                  orv::readFitsBox<float>(s, b.x0, b.x1, b.y0, b.y1));
  }
  // A box beyond the image and a missing file are refused as a region read refuses them, naming
  // the product; the file stays usable after a refused box.
  for (const Box& b : {Box{0, 10, 1, 10}, Box{290, 301, 1, 10}, Box{1, 10, 195, 201}})
    EXPECT_THROW(files.read<float>(values_, b.x0, b.x1, b.y0, b.y1), std::runtime_error);
  try {
    files.read<float>(FitProduct::parameter(2), 1, 2, 1, 2);
    ADD_FAILURE() << "a missing product was read";
  } catch (const std::runtime_error& e) {
    expectRefused(e, dir + "cc0001.fits", "cannot open file '" + dir + "cc0001.fits' for reading");
  }
  EXPECT_EQ(files.read<float>(values_, 7, 7, 9, 9)(7, 9), values(7, 9));

  // Runs of pixels, run after run, are the pixels of a read of the whole file; a run outside the
  // image is refused.
  const std::vector<dia_detail::PixelRun> runs{{5, 7, 10}, {300, 7, 1}, {1, 8, 300}, {40, 200, 3}, {2, 1, 1}};
  std::size_t total = 0;
  for (const auto& r : runs) total += static_cast<std::size_t>(r.count);
  for (const FitProduct product : {values_, scaled_}) {
    const std::string name = files.name(product);
    std::vector<float> got(total);
    files.readRuns<float>(product, runs, got.data());
    const orv::MArray<float, 2> whole = orv::readFitsBox<float>(name, 1, 300, 1, 200);
    std::size_t k = 0;
    for (const auto& r : runs)
      for (int x = r.x; x < r.x + r.count; ++x)
        EXPECT_EQ(got[k++], whole(x, r.y)) << name << " " << x << "," << r.y;
  }
  std::vector<short> got(total);
  files.readRuns<short>(mask_, runs, got.data());
  std::size_t k = 0;
  for (const auto& r : runs)
    for (int x = r.x; x < r.x + r.count; ++x) EXPECT_EQ(got[k++], mask(x, r.y)) << x << "," << r.y;
  // A refused run is named by its first and last pixel; a run whose last pixel lies beyond the
  // largest int is refused as well, before anything is allocated or read.
  struct BadRun {
    dia_detail::PixelRun run;
    const char* pixels;
  };
  constexpr int most = std::numeric_limits<int>::max();
  for (const BadRun& bad :
       {BadRun{{0, 5, 2}, "pixels 0 to 1 of row 5"}, BadRun{{299, 5, 3}, "pixels 299 to 301 of row 5"},
        BadRun{{1, 201, 1}, "pixels 1 to 1 of row 201"}, BadRun{{1, 0, 1}, "pixels 1 to 1 of row 0"},
        BadRun{{2, 5, most}, "pixels 2 to 2147483648 of row 5"},
        BadRun{{most, 5, most}, "pixels 2147483647 to 4294967293 of row 5"}}) {
    float sink[4];
    try {
      files.readRuns<float>(values_, {bad.run}, sink);
      ADD_FAILURE() << bad.pixels << " were read";
    } catch (const std::runtime_error& e) {
      expectRefused(e, v, "file '" + v + "': " + bad.pixels + " are not in the image");
    }
  }
  EXPECT_NO_THROW(files.checkBox(values_, 1, 300, 1, 200));
  EXPECT_THROW(files.checkBox(values_, 1, 301, 1, 200), std::runtime_error);
}

// Another file renamed over the name of an open file (as the reference step replaces a product)
// changes nothing of what is read through it: the cards and every box are the opened file's. A
// file cut short, or not a FITS file, is refused naming it.
TEST(DiaProductFile, ReadsTheFileThatWasOpened) {
  const std::string dir = test_support::programScratchDir("product_file");
  orv::MArray<float, 2> first(60, 40), second(60, 40);
  for (int y = 1; y <= 40; ++y)
    for (int x = 1; x <= 60; ++x) {
      first(x, y) = static_cast<float>(x + 100 * y);
      second(x, y) = -first(x, y);
    }
  const auto write = [&](const std::string& name, const orv::MArray<float, 2>& a, const char* tag) {
    orv::FitsOut out(name);
    out.addValueCard("TAG     ", std::string(tag), "", true);
    out << a;
  };
  write(dir + "p.fits", first, "first");
  dia_detail::ProductFile held(dir + "p.fits");
  write(dir + "new.fits", second, "second");
  std::filesystem::rename(dir + "new.fits", dir + "p.fits");
  EXPECT_EQ(held.header().getString("TAG     ").substr(0, 5), "first");
  EXPECT_TRUE(held.holdsData());
  orv::MArray<float, 2> box = first(orv::Range(5, 30), orv::Range(2, 39));
  box.setBase(5, 2);
  expectSameBox(held.read<float>(5, 30, 2, 39), box);
  const orv::MArray<float, 2> whole = held.readWhole<float>();
  EXPECT_EQ(whole.first(1), 1);
  EXPECT_EQ(whole(60, 40), first(60, 40));
  EXPECT_EQ(dia_detail::ProductFile(dir + "p.fits").read<float>(7, 7, 9, 9)(7, 9), second(7, 9));

  std::filesystem::copy_file(dir + "p.fits", dir + "short.fits");
  std::filesystem::resize_file(dir + "short.fits", 2880 + 4 * 60 * 20);
  dia_detail::ProductFile cut(dir + "short.fits");
  EXPECT_FALSE(cut.holdsData());
  EXPECT_THROW(cut.read<float>(1, 2, 1, 2), orv::FitsException);
  test_support::writeText(dir + "text.fits", std::string(3000, 'x'));
  for (const char* bad : {"text.fits", "none.fits"}) {
    try {
      dia_detail::ProductFile file(dir + bad);
      ADD_FAILURE() << bad << " was opened";
    } catch (const orv::FitsException& e) {
      EXPECT_NE(std::string(e.what()).find(dir + bad), std::string::npos) << e.what();
    }
  }
}

// A product that the system cannot open, here for want of a descriptor under a lowered limit of
// open files, is a ProductReadError with the system's reason, not a file at fault; a missing
// file stays an orv::FitsException of its own.
TEST(DiaProductFile, AFailureOfTheSystemIsToldApart) {
  const std::string dir = test_support::programScratchDir("product_failure");
  orv::writeFitsImage(dir + "p.fits", orv::MArray<float, 2>(6, 4));
  // The undefined-behaviour sanitizer checks a dynamic type through a pipe the first time it
  // meets it: met here, while descriptors are left.
  EXPECT_EQ(dia_detail::ProductReadError("p.fits", true, EMFILE).error(), EMFILE);
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct rlimit lowered = limit;
  lowered.rlim_cur = static_cast<rlim_t>(util::openFileLimitFor(1) - 1);  // no number free below it
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::string failure, message;
  int error = 0;
  try {
    dia_detail::ProductFile file(dir + "p.fits");
  } catch (const dia_detail::ProductReadError& e) {
    failure = e.failure();
    message = e.message();
    error = e.error();
  } catch (const std::exception& e) {
    message = e.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(error, EMFILE) << message;
  EXPECT_EQ(failure, "cannot be opened: Too many open files");
  EXPECT_EQ(message, "cannot open file '" + dir + "p.fits' for reading: Too many open files");
  EXPECT_NO_THROW(dia_detail::ProductFile(dir + "p.fits"));
  try {
    dia_detail::ProductFile file(dir + "none.fits");
    ADD_FAILURE() << "none.fits was opened";
  } catch (const dia_detail::ProductReadError& e) {
    ADD_FAILURE() << e.what();
  } catch (const orv::FitsException& e) {
    EXPECT_EQ(e.message(), "cannot open file '" + dir + "none.fits' for reading: No such file or directory");
  }
}

// A set of files opened by the caller reads those files only, through their openings; it is
// given exactly the files that a fit reads, in their order, and knows the path and layout it is of.
TEST(DiaProductSet, AGivenSetOpensNoOtherFile) {
  const std::string dir = test_support::programScratchDir("product_set");
  orv::MArray<short, 2> mask(20, 10);
  mask = 3;
  const dia_detail::ParameterLayout layout = dia_test::twoParameterLayout();
  for (const char* name : {"rmask_calc.fits", "e2.image_r.fits", "bb0000.fits", "cc0001.fits"})
    orv::writeFitsImage(dir + name, mask);
  // The files of a fit that does not weigh by the reference's variance.
  const auto open = [&](std::vector<const char*> names) {
    std::vector<std::unique_ptr<dia_detail::ProductFile>> files;
    for (const char* name : names) files.push_back(std::make_unique<dia_detail::ProductFile>(dir + name));
    return files;
  };
  EXPECT_THROW(dia_detail::ProductSet(dir, layout, false, open({"rmask_calc.fits", "bb0000.fits"})),
               std::invalid_argument);
  EXPECT_THROW(
      dia_detail::ProductSet(dir, layout, true, open({"rmask_calc.fits", "bb0000.fits", "cc0001.fits"})),
      std::invalid_argument);
  EXPECT_THROW(
      dia_detail::ProductSet(dir, layout, false, open({"rmask_calc.fits", "cc0001.fits", "bb0000.fits"})),
      std::invalid_argument);
  dia_detail::ProductSet set(dir, layout, false, open({"rmask_calc.fits", "bb0000.fits", "cc0001.fits"}));
  EXPECT_TRUE(set.holds(dir, layout));
  EXPECT_FALSE(set.holds(dir + "other/", layout));
  orv::MArray<int, 1> degrees(1);
  degrees = 1;
  EXPECT_FALSE(set.holds(dir, dia_detail::ParameterLayout(degrees, 0, 0, 1)));  // more parameters
  degrees = 0;
  EXPECT_FALSE(set.holds(dir, dia_detail::ParameterLayout(degrees, 0, -1, 1)));  // no background term
  std::filesystem::remove(dir + "cc0001.fits");
  EXPECT_EQ(set.read<short>(FitProduct::parameter(2), 2, 5, 3, 4)(5, 4), 3);
  try {
    set.read<short>(FitProduct::referenceVariance(), 1, 2, 1, 2);
    ADD_FAILURE() << "a product not given was read";
  } catch (const std::runtime_error& e) {
    expectRefused(
        e, dir + "e2.image_r.fits",
        "file '" + dir + "e2.image_r.fits' is not one of the reference products opened for this run");
  }
}

}  // namespace
