// Tests that the runs of difference imaging read reference products only when they belong to
// this reference and this run: products that are missing, of another shape, of another
// reference, step or --ordsky, or a mix of two runs of the step, and outputs named as products,
// read by the run or not, each refused before anything is written; every product a run reads
// refused, naming it, when a card is malformed or the file cut short or zeroed, and every product
// it does not read changing nothing when so damaged; every setting of the step
// that changes a product (-r, --varmask, -e) refused when the run has another value and read, to
// the clean result, when it has the same; a product the system fails to read, and a limit of
// open files too low for the products, each told as what it is (with the limit the run needs),
// not as a product to make again; a reference replaced between the check and the run refused;
// references too small for the kernel refused by the reference step (the sanitizer build runs
// these too); and the cards of a clean step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tarvole/dia_product_check.h"
#include "tarvole/masking.h"
#include "tests/support/text_file.h"
#include "tests/tarvole/reference_scene.h"
#include "tests/tarvole/tarvole_fixtures.h"

namespace {

using tarvole_test::Image;
using test_support::ScratchDir;
namespace fs = std::filesystem;

using reference_scene::scene_file;
using reference_scene::side;
using reference_scene::write_scene;
const std::string fieldRegion = "-r 1:90,1:90 ";

// A scene with the products of one reference step, made once per test program.
struct ProductSet {
  const char* name;
  const char* step;  // the arguments of the reference step in the scene
};
const ProductSet stars{"stars", "--ref -d -t stars.txt ref.fits"};
const ProductSet starsAgain{"stars_again", "--ref -d -t stars.txt ref.fits"};
const ProductSet starsWithErrors{"stars_e", "--ref -d -e -t stars.txt ref.fits"};
const ProductSet starsOfOther{"stars_other", "--ref -d -t stars.txt other.fits"};
const ProductSet field0{"field0", "--ref --fielddiffima --ordsky 0 -r 1:90,1:90 ref.fits"};
const ProductSet field1{"field1", "--ref --fielddiffima --ordsky 1 -r 1:90,1:90 ref.fits"};
// --ref with the row-wise sky, whose fits read no products, runs the field's step all the same.
const ProductSet fieldY{"fieldY", "--ref --fielddiffimaY --ordsky 0 -r 1:90,1:90 ref.fits"};

const std::string& made(const ProductSet& set) {
  static std::map<std::string, std::string> dirs;
  auto found = dirs.find(set.name);
  if (found != dirs.end()) return found->second;
  const std::string dir = test_support::programScratchDir(set.name);
  write_scene(dir);
  const auto run = tarvole_test::run_tarvole(dir, set.step);
  EXPECT_EQ(run.status, 0) << set.step << "\n" << run.err;
  return dirs.emplace(set.name, dir).first->second;
}

// Every file of the set's scene into dir.
void copy_scene(const ProductSet& set, const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(made(set)))
    fs::copy_file(entry.path(), dir + entry.path().filename().string(), fs::copy_options::overwrite_existing);
}

std::string cc(int q) {
  char name[32];
  std::snprintf(name, sizeof name, "cc%4.4d.fits", q);
  return name;
}

// The basis images q of the set `from` put over those of dir.
void take_basis_images(const ProductSet& from, const std::string& dir, int first, int last, int step = 1) {
  for (int q = first; q <= last; q += step)
    fs::copy_file(made(from) + cc(q), dir + cc(q), fs::copy_options::overwrite_existing);
}

struct ProductCase {
  const char* what;
  const ProductSet* set;                          // the scene the case starts from
  std::function<void(const std::string&)> spoil;  // what happened to it since
  std::string arguments;
  const char* message;  // the line on the error stream, or its start
};

std::ostream& operator<<(std::ostream& os, const ProductCase& c) { return os << c.what; }

const std::string again = "; run the reference step again (--ref)\n";

const ProductCase productCases[] = {
    {"a product replaced by an unrelated larger image", &stars,
     [](const std::string& d) { orv::writeFitsImage(d + "cc0010.fits", Image(120, 120)); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product cc0010.fits has 120 x 120 pixels, the reference ref.fits 90 x 90; run the reference "
     "step again (--ref)\n"},
    {"a product of a smaller shape", &stars,
     [](const std::string& d) { orv::writeFitsImage(d + "rmask_calc.fits", orv::MArray<short, 2>(40, 40)); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product rmask_calc.fits has 40 x 40 pixels, the reference ref.fits 90 x 90; run the "
     "reference "
     "step again (--ref)\n"},
    {"a missing product", &stars, [](const std::string& d) { fs::remove(d + "cc0010.fits"); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product cc0010.fits is missing (the reference step makes it); run the reference step again "
     "(--ref)\n"},
    {"a missing product beside a reference in a directory", &stars,
     [](const std::string& d) {
       fs::create_directory(d + "sub");
       for (const auto& entry : fs::directory_iterator(d))
         if (entry.is_regular_file()) fs::rename(entry.path(), d + "sub/" + entry.path().filename().string());
       fs::remove(d + "sub/cc0050.fits");
     },
     "-d -t sub/stars.txt sub/ref.fits sub/img.fits",
     "reference product sub/cc0050.fits is missing (the reference step makes it); run the reference step "
     "again "
     "(--ref)\n"},
    {"a product that is not a FITS file", &stars,
     [](const std::string& d) { test_support::writeText(d + "cc0010.fits", "not an image\n"); },
     "-d -t stars.txt ref.fits img.fits", "reference product cc0010.fits cannot be read ("},
    {"a product cut short", &stars,
     [](const std::string& d) { fs::resize_file(d + "cc0010.fits", 2880 * 3); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product cc0010.fits is shorter than its header says; run the reference step again (--ref)\n"},
    {"an image of the reference's size without the cards of the step", &stars,
     [](const std::string& d) { orv::writeFitsImage(d + "cc0010.fits", Image(side, side)); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product cc0010.fits does not carry the cards of the reference step (such as DIASET): the "
     "step "
     "did not write it; run the reference step again (--ref)\n"},
    {"a set made by an older version of the step, without DIAAREA, DIAVMASK and DIAERRCK", &stars,
     [](const std::string& d) {
       EXPECT_EQ(test_support::pythonOutputIn(d, R"(
import glob
from astropy.io import fits
older=0
for n in glob.glob('*.fits'):
  with fits.open(n, mode='update') as f:
    if 'DIASET' in f[0].header:
      for k in ('DIAAREA','DIAVMASK','DIAERRCK'): del f[0].header[k]
      older+=1
print(older)
)"),
                 "106\n");
     },
     "-d -t stars.txt ref.fits img.fits",
     "reference product rmask_calc.fits belongs to a set made by an older version of the reference step (it "
     "carries DIASET but not DIAAREA), which this version cannot check; run the reference step again "
     "(--ref)\n"},
    {"products of another reference of the same size", &starsOfOther, nullptr,
     "-d -t stars.txt ref.fits img.fits",
     "reference product rmask_calc.fits was made from another reference (90 x 90 pixels, checksum "},
    {"field products of --ordsky 0 read with the default --ordsky -1", &field0, nullptr,
     "--fielddiffima " + fieldRegion + "ref.fits img.fits",
     "reference product rmask_calc.fits was made with --ordsky 0, this run has --ordsky -1 (a run reads the "
     "products with the --ordsky of the step); run the reference step again (--ref)\n"},
    {"field products read by difference imaging of stars", &field0, nullptr,
     "-d -t stars.txt ref.fits img.fits",
     "reference product rmask_calc.fits was made by the reference step for difference imaging in the field "
     "(--fielddiffima), this run does difference imaging of stars (-d); run the reference step again "
     "(--ref)\n"},
    {"star products read by difference imaging in the field", &stars, nullptr,
     "--fielddiffima --ordsky 0 " + fieldRegion + "ref.fits img.fits",
     "reference product rmask_calc.fits was made by the reference step for difference imaging of stars (-d), "
     "this run does difference imaging in the field (--fielddiffima); run the reference step again "
     "(--ref)\n"},
    {"a set left half new, half old by a failed step with another reference", &stars,
     [](const std::string& d) { take_basis_images(starsOfOther, d, 26, 50); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product cc0026.fits was made from another reference (90 x 90 pixels, checksum "},
    {"a set left half new, half old by a failed step with the same settings", &stars,
     [](const std::string& d) { take_basis_images(starsAgain, d, 26, 50); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product cc0026.fits and rmask_calc.fits were made by two runs of the reference step ("},
    {"two steps with different references at once", &stars,
     [](const std::string& d) { take_basis_images(starsOfOther, d, 2, 50, 2); },
     "-d -t stars.txt ref.fits img.fits",
     "reference product cc0002.fits was made from another reference (90 x 90 pixels, checksum "},
    {"the configuration file named as a product", &stars, nullptr,
     "-d -t stars.txt --write_config_file rmask_calc.fits ref.fits img.fits",
     "output file rmask_calc.fits would overwrite the input file rmask_calc.fits\n"},
    {"a prefix that names an output as a product", &stars,
     [](const std::string& d) { fs::copy_file(d + "img.fits", d + "calc.fits"); },
     "-d -t stars.txt -p rmask_ ref.fits calc.fits",
     "output file rmask_calc.fits would overwrite the input file rmask_calc.fits\n"},
    {"the configuration file named as a product the run does not read", &stars, nullptr,
     "-d -t stars.txt --write_config_file e2.cc0001.fits ref.fits img.fits",
     "output file e2.cc0001.fits would replace the reference product e2.cc0001.fits\n"},
    {"a prefix that names an output as a mask the run does not read", &stars,
     [](const std::string& d) { fs::copy_file(d + "img.fits", d + "mask_conv.fits"); },
     "-d -t stars.txt -p e.r ref.fits mask_conv.fits",
     "output file e.rmask_conv.fits would replace the reference product e.rmask_conv.fits\n"},
    {"a prefix that names an output as a variance of the field the run does not read", &field0,
     [](const std::string& d) { fs::copy_file(d + "img.fits", d + "c0007.fits"); },
     "--fielddiffima --ordsky 0 " + fieldRegion + "-p e2.c ref.fits c0007.fits",
     "output file e2.cc0007.fits would replace the reference product e2.cc0007.fits\n"},
    {"a prefix that names an output as a product of the run's own reference step", &stars,
     [](const std::string& d) { fs::copy_file(d + "img.fits", d + "calc.fits"); },
     "--ref -d -t stars.txt -p rmask_ ref.fits calc.fits",
     "output file rmask_calc.fits would replace the reference product rmask_calc.fits\n"},
    {"a prefix that names an output as a basis image of the field", &field0,
     [](const std::string& d) { fs::copy_file(d + "img.fits", d + "c0001.fits"); },
     "--fielddiffima --ordsky 0 " + fieldRegion + "-p c ref.fits c0001.fits",
     "output file cc0001.fits would overwrite the input file cc0001.fits\n"},
};

// The run ends with status 1 and a message holding the fragments in order before it writes
// anything: afterwards the directory holds the files it held, each byte for byte as it was,
// products and inputs alike.
// `program` runs the program, through a shell text that sets its conditions or not.
test_support::RunResult expect_refused_unchanged(const std::string& dir, const std::string& arguments,
                                                 const std::vector<std::string>& fragments,
                                                 const std::string& program = TARVOLE_EXE) {
  const auto before = reference_scene::files_under(dir);
  const auto run = test_support::runProgram(dir, program, arguments);
  EXPECT_EQ(run.status, 1) << run.err;
  std::size_t at = 0;
  for (const std::string& fragment : fragments) {
    at = run.err.find(fragment, at);
    EXPECT_NE(at, std::string::npos) << "'" << fragment << "' in\n" << run.err;
    if (at == std::string::npos) break;
  }
  EXPECT_EQ(reference_scene::files_under(dir).size(), before.size());
  for (const auto& [name, content] : before) EXPECT_TRUE(test_support::readText(name) == content) << name;
  return run;
}

class ProductRun : public testing::TestWithParam<ProductCase> {};

TEST_P(ProductRun, RefusedBeforeAnyOutput) {
  const ProductCase& c = GetParam();
  ScratchDir dir;
  copy_scene(*c.set, dir.path);
  if (c.spoil) c.spoil(dir.path);
  expect_refused_unchanged(dir.path, c.arguments, {c.message});
}

INSTANTIATE_TEST_SUITE_P(Cases, ProductRun, testing::ValuesIn(productCases),
                         [](const testing::TestParamInfo<ProductCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

// Damage done to a product file since its step made it, and what the refusal says of the product
// after its name.
struct Damage {
  const char* what;
  void (*apply)(const std::string& file);
  std::string told;
};

const Damage damages[] = {
    {"a malformed card",
     [](const std::string& file) {
       std::string bytes = test_support::readText(file);
       bytes[bytes.find("BITPIX") + 30] = 'x';  // right after the value, where a blank or "/" belongs
       test_support::writeText(file, bytes);
     },
     " cannot be read (FitsException: "},
    {"cut short", [](const std::string& file) { fs::resize_file(file, fs::file_size(file) - 2880); },
     " is shorter than its header says" + again},
    {"zeroed",
     [](const std::string& file) { test_support::writeText(file, std::string(fs::file_size(file), '\0')); },
     " cannot be read (FitsException: FITS file not SIMPLE"},
};

// The header cards and data of a FITS file without its DATE card, which tells when it was written.
std::string without_date(const std::string& file) {
  std::string bytes = test_support::readText(file);
  for (std::size_t card = 0; card + 80 <= bytes.size(); card += 80) {
    if (bytes.compare(card, 8, "DATE    ") == 0) bytes.replace(card, 80, 80, ' ');
    if (bytes.compare(card, 8, "END     ") == 0) break;
  }
  return bytes;
}

// Every product that a run reads, as the program lists them for the check (dia_fit_products), is
// refused when damaged in any way, naming it, before anything is written; every other product of
// the step (the modified reference, the convolution masks and the basis images' variances, which
// no run reads) changes nothing when damaged: the run writes the clean run's image, bit for bit.
TEST(ReferenceProducts, EveryProductARunReadsIsCheckedAndNoOther) {
  struct ReadCase {
    const ProductSet* set;
    bool field;
    int ordsky;
    std::string run;
  };
  const ReadCase cases[] = {
      {&stars, false, -1, "-d -t stars.txt ref.fits img.fits"},
      {&field1, true, 1, "--fielddiffima --ordsky 1 --radius 5 " + fieldRegion + "ref.fits img.fits"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.set->name);
    ScratchDir dir;
    copy_scene(*c.set, dir.path);
    Pliste P;
    P.ordsky = c.ordsky;
    const ReferenceStep step = c.field ? field_reference_step(P) : stars_reference_step(P);
    const std::vector<std::string> read = dia_fit_products(step, P);
    std::vector<std::string> unread;
    for (const std::string& name : dia_reference_products(step, P))
      if (std::find(read.begin(), read.end(), name) == read.end()) unread.push_back(name);
    // The lists of the README: the runs read rmask_calc.fits, e2.image_r.fits, bb*.fits and
    // cc*.fits, and no other product.
    for (const std::string& name : read)
      EXPECT_TRUE(name == "rmask_calc.fits" || name == "e2.image_r.fits" || name.rfind("bb", 0) == 0 ||
                  name.rfind("cc", 0) == 0)
          << name;
    for (const std::string& name : unread)
      EXPECT_TRUE(name == "image_r.fits" || name == "rmask_conv.fits" || name == "e.rmask_conv.fits" ||
                  name.rfind("e2.cc", 0) == 0)
          << name;
    EXPECT_EQ(read.size(), c.field ? 55u : 53u);
    EXPECT_EQ(unread.size(), 53u);

    for (const std::string& name : read) {
      const std::string clean = test_support::readText(dir / name);
      for (const Damage& damage : damages) {
        SCOPED_TRACE(name + " " + damage.what);
        damage.apply(dir / name);
        const auto run = test_support::runProgram(dir.path, TARVOLE_EXE, c.run);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("reference product " + name + damage.told), std::string::npos) << run.err;
        EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));
        test_support::writeText(dir / name, clean);
      }
    }

    const auto clean = test_support::runProgram(dir.path, TARVOLE_EXE, c.run);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string image = without_date(dir / "bimg.fits");
    fs::remove(dir / "bimg.fits");
    for (std::size_t k = 0; k < unread.size(); ++k) damages[k % 3].apply(dir / unread[k]);
    const auto damaged = test_support::runProgram(dir.path, TARVOLE_EXE, c.run);
    EXPECT_EQ(damaged.status, 0) << damaged.err;
    EXPECT_EQ(damaged.out, clean.out);
    EXPECT_TRUE(without_date(dir / "bimg.fits") == image);
  }
}

// Failures that are not the products' fault: the system fails to read a product (strace makes a
// pread of cc0010.fits fail with EIO: the first reads its header at the check, the second its
// pixels in the first fit), or the limit of open files is too low to hold the products open
// beside the run's other files (a reference step in the run does not start). Each is told as
// what it is, naming the file and the system's reason or the limit the run needs, never as a
// product to make again; the run ends with status 1 before any output, every file as it was.
struct SystemCase {
  const char* what;
  const ProductSet* set;
  std::string condition;  // shell text before the program: "strace …", "ulimit -n 40;"
  std::string arguments;
  std::vector<std::string> message;  // fragments of the error stream, in order
};

std::ostream& operator<<(std::ostream& os, const SystemCase& c) { return os << c.what; }

// The leak check of a sanitizer build can run neither in a traced process nor short of
// descriptors.
const std::string noLeakCheck = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";

std::string eio_at_read(int k) {
  return "strace -f -o /dev/null -e trace=pread64 -P cc0010.fits -e inject=pread64:error=EIO:when=" +
         std::to_string(k);
}

const std::string eio = "reference product cc0010.fits cannot be read: Input/output error\n";
const std::string starsProducts = "the run holds its 53 reference products open at once and needs ";
const std::string fieldRun = "--fielddiffima --ordsky 0 --radius 5 " + fieldRegion;

const SystemCase systemCases[] = {
    {"an I/O error reading a product's header at the check",
     &stars,
     eio_at_read(1),
     "-d -t stars.txt ref.fits img.fits",
     {eio}},
    {"an I/O error reading a product's pixels in the fit of stars",
     &stars,
     eio_at_read(2),
     "-d -t stars.txt ref.fits img.fits",
     {eio}},
    {"an I/O error reading a product's pixels in the fit of the field",
     &field0,
     eio_at_read(2),
     fieldRun + "ref.fits img.fits",
     {eio}},
    {"a limit of open files too low for the products of stars",
     &stars,
     "ulimit -n 40;",
     "-d -t stars.txt ref.fits img.fits",
     {starsProducts, " file descriptors, more than the limit of 40 open files (ulimit -n)\n"}},
    {"a limit of open files too low for the products of the run's own step",
     &stars,
     "ulimit -n 40;",
     "--ref -d -t stars.txt ref.fits img.fits",
     {starsProducts, " file descriptors, more than the limit of 40 open files (ulimit -n)\n"}},
    {"a limit of open files too low for the products of the field",
     &field0,
     "ulimit -n 50;",
     fieldRun + "ref.fits img.fits",
     {starsProducts, " file descriptors, more than the limit of 50 open files (ulimit -n)\n"}},
};

class SystemFailure : public testing::TestWithParam<SystemCase> {};

TEST_P(SystemFailure, ToldAsItIsBeforeAnyOutput) {
  const SystemCase& c = GetParam();
  if (c.condition.rfind("strace", 0) == 0 && !test_support::canInjectSystemCallFaults())
    GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  copy_scene(*c.set, dir.path);
  const std::string program = "sh -c " +
                              test_support::shellQuoted(noLeakCheck + c.condition + " " +
                                                        test_support::shellQuoted(TARVOLE_EXE) + " \"$@\"") +
                              " tarvole";
  const auto run = expect_refused_unchanged(dir.path, c.arguments, c.message, program);
  EXPECT_EQ(run.err.find("--ref"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("shorter than its header"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemFailure, testing::ValuesIn(systemCases),
                         [](const testing::TestParamInfo<SystemCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

// The sanitizers of a sanitizer build check a dynamic type through a pipe of their own: there a
// run needs two descriptors more than the program itself.
#ifdef __SANITIZE_ADDRESS__
constexpr int sanitizerDescriptors = 2;
#else
constexpr int sanitizerDescriptors = 0;
#endif

// The limit of open files that a refusal names is the one the run needs: one below it the run is
// refused with the same number, under it the run calibrates its image, for the stars and the
// field, with the products of an earlier step and with its own.
TEST(ReferenceProducts, TheLimitOfOpenFilesNamedIsEnough) {
  struct LimitCase {
    const ProductSet* set;
    std::string arguments;
  };
  const LimitCase cases[] = {
      {&stars, "-d -t stars.txt ref.fits img.fits"},
      {&stars, "--ref -d -t stars.txt ref.fits img.fits"},
      {&field0, fieldRun + "ref.fits img.fits"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    ScratchDir dir;
    copy_scene(*c.set, dir.path);
    const auto under = [&](int limit) {
      return test_support::runProgram(
          dir.path, "sh -c",
          test_support::shellQuoted(noLeakCheck + "ulimit -n " + std::to_string(limit) + "; exec " +
                                    test_support::shellQuoted(TARVOLE_EXE) + " " + c.arguments));
    };
    const auto refused = under(20);
    ASSERT_EQ(refused.status, 1) << refused.err;
    const std::size_t at = refused.err.find(starsProducts);
    ASSERT_NE(at, std::string::npos) << refused.err;
    const int needed = std::stoi(refused.err.substr(at + starsProducts.size()));
    EXPECT_GT(needed, 53 + 3);
    const auto short_by_one = under(needed - 1);
    EXPECT_EQ(short_by_one.status, 1);
    EXPECT_NE(
        short_by_one.err.find(starsProducts + std::to_string(needed) +
                              " file descriptors, more than the limit of " + std::to_string(needed - 1)),
        std::string::npos)
        << short_by_one.err;
    EXPECT_EQ(short_by_one.err.find("runtime error"), std::string::npos) << short_by_one.err;
    EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));
    const auto enough = under(needed + sanitizerDescriptors);
    EXPECT_EQ(enough.status, 0) << enough.err;
    EXPECT_TRUE(tarvole_test::exists(dir / "bimg.fits"));
  }
}

// A setting of the reference step that changes its products, with the step made with one value
// and the run given another (or the same, or one with which the step makes the same products).
struct SettingCase {
  const char* what;
  std::string step;                               // options of the step, before "ref.fits"
  std::function<void(const std::string&)> spoil;  // what changed since the step
  std::string run;                                // options of the run, before "ref.fits img.fits"
  std::vector<std::string> message;               // fragments of the refusal; none: the run reads
};

std::ostream& operator<<(std::ostream& os, const SettingCase& c) { return os << c.what; }

// The field run bins its sky in cells of 2 * 5 + 1 pixels: the default radius of 30 leaves the 90
// pixels of the scene too few cells for the spline.
const std::string field = "--fielddiffima --ordsky 0 --radius 5 ";
const std::string starsRun = "-d -t stars.txt ";
const std::string refused = "; run the reference step again (--ref)\n";

const SettingCase settingCases[] = {
    {"a -r of another fit area",
     field + "-r 20:70,20:70",
     nullptr,
     field + fieldRegion,
     {"reference product rmask_calc.fits was made over the fit area 20:70,20:70, this run's -r 1:90,1:90 "
      "gives the fit area 18:73,18:73" +
      refused}},
    {"a --varmask left out",
     field + fieldRegion + "--varmask m.fits",
     nullptr,
     field + fieldRegion,
     {"reference product rmask_calc.fits was made with a --varmask of checksum ",
      ", this run has no --varmask" + refused}},
    {"a --varmask added",
     field + fieldRegion,
     nullptr,
     field + fieldRegion + "--varmask m.fits",
     {"reference product rmask_calc.fits was made without --varmask, this run has --varmask m.fits "
      "(checksum ",
      ")" + refused}},
    {"another --varmask",
     field + fieldRegion + "--varmask m.fits",
     nullptr,
     field + fieldRegion + "--varmask m2.fits",
     {"reference product rmask_calc.fits was made with a --varmask of checksum ",
      ", this run has --varmask m2.fits (checksum "}},
    {"-e left out in the field",
     field + fieldRegion + "-e",
     nullptr,
     field + fieldRegion,
     {"reference product rmask_calc.fits was made with -e (an error image of checksum ",
      "), this run has no -e (errors from the square root of the reference)" + refused}},
    {"-e added for the stars",
     starsRun,
     nullptr,
     starsRun + "-e",
     {"reference product rmask_calc.fits was made without -e (errors from the square root of the "
      "reference), this run has -e (e.ref.fits, checksum ",
      ")" + refused}},
    {"the error image of the reference changed since the step",
     starsRun + "-e",
     [](const std::string& d) {
       Image error(side, side);
       error = 3.0f;
       orv::writeFitsImage(d + "e.ref.fits", error);
     },
     starsRun + "-e",
     {"reference product rmask_calc.fits was made with -e (an error image of checksum ",
      "), this run has -e (e.ref.fits, checksum "}},
    {"the same settings in the field",
     field + fieldRegion + "-e --varmask m.fits",
     nullptr,
     field + fieldRegion + "-e --varmask m.fits",
     {}},
    {"the same --ordsky 1 in the field",
     "--fielddiffima --ordsky 1 --radius 5 " + fieldRegion,
     nullptr,
     "--fielddiffima --ordsky 1 --radius 5 " + fieldRegion,
     {}},
    {"a -r of the same fit area", field + fieldRegion, nullptr, field + "-r 5:85,5:85", {}},
    {"a --varmask of the same pixels",
     field + fieldRegion + "--varmask m.fits",
     nullptr,
     field + fieldRegion + "--varmask mcopy.fits",
     {}},
    {"the same settings for the stars", starsRun + "-e", nullptr, starsRun + "-e", {}},
    {"-r and --varmask, which the stars' step does not take",
     starsRun + "-r 20:70,20:70",
     nullptr,
     starsRun + fieldRegion + "--varmask m.fits",
     {}},
};

class SettingRun : public testing::TestWithParam<SettingCase> {};

// A run with another value is refused before any output, every file left as it was. A run that
// reads the products gives, bit for bit but for the date of writing, the outputs of a run that
// makes its own products with its settings (--ref).
TEST_P(SettingRun, RefusedUnlessTheStepWouldMakeTheSameProducts) {
  const SettingCase& c = GetParam();
  static const std::string scene = [] {
    const std::string dir = test_support::programScratchDir("setting_scene");
    write_scene(dir);
    return dir;
  }();
  ScratchDir dir;
  for (const std::string& name : reference_scene::scene_files()) fs::copy_file(scene + name, dir / name);
  const auto step = tarvole_test::run_tarvole(dir.path, "--ref " + c.step + " ref.fits");
  ASSERT_EQ(step.status, 0) << step.err;
  if (c.spoil) c.spoil(dir.path);
  const std::string arguments = c.run + " ref.fits img.fits";
  if (!c.message.empty()) {
    expect_refused_unchanged(dir.path, arguments, c.message);
    return;
  }
  const auto run = tarvole_test::run_tarvole(dir.path, arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  ScratchDir clean;
  for (const std::string& name : reference_scene::scene_files()) fs::copy_file(scene + name, clean / name);
  const auto own = tarvole_test::run_tarvole(clean.path, "--ref " + arguments);
  ASSERT_EQ(own.status, 0) << own.err;
  const bool errors = c.run.find("-e") != std::string::npos;
  for (const char* output : {"bimg.fits", "e.bimg.fits"}) {
    if (std::string(output) == "e.bimg.fits" && !errors) continue;
    SCOPED_TRACE(output);
    ASSERT_TRUE(tarvole_test::exists(dir / output));
    EXPECT_TRUE(test_support::fitsTextWithoutDate(dir / output) ==
                test_support::fitsTextWithoutDate(clean / output));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingRun, testing::ValuesIn(settingCases),
                         [](const testing::TestParamInfo<SettingCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

// A clean reference step and the runs after it: the products carry one identifier, the step, the
// fit area, no mask file and the checksums of the reference and of its error image, the square
// root of its values (FNV-1a in python), and the runs read them. The field's step run for the
// row-wise sky makes the products a field run reads.
TEST(ReferenceProducts, CleanStepsAreReadByTheirRuns) {
  for (const ProductSet* set : {&stars, &field0, &fieldY}) {
    SCOPED_TRACE(set->name);
    ScratchDir dir;
    copy_scene(*set, dir.path);
    std::string scene;
    for (const std::string& name : reference_scene::scene_files()) scene += "'" + name + "',";
    const std::string seen = test_support::pythonOutputIn(dir.path, R"(
import glob
import numpy as np
from astropy.io import fits
def fnv(a):
  h=14695981039346656037
  for b in a.tobytes():
    h=((h^b)*1099511628211)&0xffffffffffffffff
  return '%016x'%h
ref=fits.getdata('ref.fits').astype('<f4')
err=np.where(ref>0,np.sqrt(np.maximum(ref,0)),0).astype('<f4')
names=[n for n in glob.glob('*.fits') if n not in ()" + scene + R"()]
keys=('DIASET','DIASTEP','DIABGORD','DIAREFCK','DIAERRCK','DIAAREA','DIAVMASK')
cards=set(tuple(fits.getheader(n)[k] for k in keys) for n in names)
c=list(cards)[0]
print(len(names), c[1], c[2], len(cards)==1 and c[3]==fnv(ref) and c[4]==fnv(err), c[5], c[6])
)");
    EXPECT_EQ(seen,
              set == &stars ? "106 stars 0 True 18:73,18:73 none\n" : "106 field 0 True 18:73,18:73 none\n");
    // The cards keep every product valid FITS.
    std::string products, report;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path))
      if (!scene_file(entry.path().filename())) products += " " + entry.path().string(), ++count;
    test_support::runCommand("fitsverify" + products + " 2>&1", &report);
    int clean = 0;
    for (std::size_t at = 0; (at = report.find("found 0 warning(s) and 0 error(s)", at)) != std::string::npos;
         ++at)
      ++clean;
    EXPECT_EQ(clean, count);
    // The field run bins its sky in cells of 2 * 5 + 1 pixels: the default radius of 30 leaves
    // the 90 pixels of the scene too few cells for the spline.
    const auto run = tarvole_test::run_tarvole(
        dir.path, set == &stars
                      ? "-d -t stars.txt ref.fits img.fits"
                      : "--fielddiffima --ordsky 0 --radius 5 " + fieldRegion + "ref.fits img.fits");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(tarvole_test::exists(dir / "bimg.fits"));
  }
}

// The reference and error image that a run reads after the check must be those the products
// were checked against: one replaced in between is named, and the run stops.
TEST(ReferenceProducts, AReferenceChangedAfterTheCheckIsRefused) {
  for (const bool errors : {false, true}) {
    SCOPED_TRACE(errors);
    ScratchDir dir;
    copy_scene(errors ? starsWithErrors : stars, dir.path);
    Pliste P;
    P.diffima = true;
    P.error = errors;
    P.inputtab = dir / "stars.txt";
    P.refdir = dir.path;
    const std::string reference = dir / "ref.fits";
    CheckedDiaProducts checked;
    ASSERT_EQ(dia_product_problem(stars_reference_step(P), P, reference, checked), "");
    ASSERT_TRUE(checked.files);
    Image R = orv::readFitsImage<float>(reference);
    Image eR = errors ? orv::readFitsImage<float>(dir / "e.ref.fits") : error_from_values(R);
    EXPECT_EQ(dia_reference_changed(checked, reference, R, eR, P), "");
    Image changed(eR.getShape());
    changed = eR;
    changed(40, 40) += 1.0f;
    EXPECT_EQ(dia_reference_changed(checked, reference, R, changed, P),
              (errors ? "the error image " + dir / "e.ref.fits" : "the reference " + reference) +
                  " changed after its reference products were checked; run the reference step again (--ref)");
    // Without the checked images the checksums decide alone, as they do for other bits.
    CheckedDiaProducts by_sums = checked;
    by_sums.reference.makeReference(Image());
    by_sums.reference_error.makeReference(Image());
    EXPECT_EQ(dia_reference_changed(by_sums, reference, R, eR, P), "");
    EXPECT_EQ(dia_reference_changed(by_sums, reference, R, changed, P),
              dia_reference_changed(checked, reference, R, changed, P));
    // Without -e, the error image of the checked bits is the checked one; of other bits, or with
    // -e, the square root anew.
    const Image same_error = derived_reference_error(checked, R);
    EXPECT_EQ(same_error.firstElement() == checked.reference_error.firstElement(), !errors);
    R(1, 1) = -R(1, 1);
    EXPECT_EQ(dia_reference_changed(checked, reference, R, eR, P),
              "the reference " + reference +
                  " changed after its reference products were checked; run the reference step again (--ref)");
    EXPECT_EQ(dia_reference_changed(by_sums, reference, R, eR, P),
              dia_reference_changed(checked, reference, R, eR, P));
    const Image other_error = derived_reference_error(checked, R), expected = error_from_values(R);
    EXPECT_NE(other_error.firstElement(), checked.reference_error.firstElement());
    for (int y = R.first(2); y <= R.last(2); ++y)
      for (int x = R.first(1); x <= R.last(1); ++x) ASSERT_EQ(other_error(x, y), expected(x, y));
  }
}

// References narrower or lower than the kernel (35 x 35 pixels) and its margin of 17 pixels on
// each side are refused by the reference step, of stars and of the field, before it writes a
// product; from 69 pixels on the step runs (in the field, once the fit area holds more pixels
// than the kernel has parameters). Under the sanitizer build no run reports a fault.
struct NarrowCase {
  int nx, ny;
  bool field;
  std::string region;  // for the field step; empty: the whole reference
};

std::ostream& operator<<(std::ostream& os, const NarrowCase& c) {
  return os << c.nx << "x" << c.ny << (c.field ? " field " : " stars ") << c.region;
}

std::vector<NarrowCase> narrowCases() {
  std::vector<NarrowCase> cases;
  for (const bool field : {false, true}) {
    for (const int n : {1, 2, 18, 35, 36, 37, 48, 60, 67, 68, 69, 80}) {
      cases.push_back({n, 80, field, ""});
      if (n != 80) cases.push_back({80, n, field, ""});
    }
  }
  cases.push_back({80, 80, true, "20:50,1:80"});
  cases.push_back({80, 80, true, "20:54,1:80"});
  return cases;
}

class NarrowReference : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowReference, RefusedUnlessTheKernelFits) {
  const NarrowCase& c = GetParam();
  ScratchDir dir;
  orv::writeFitsImage(dir / "ref.fits",
                      tarvole_test::with_noise(tarvole_test::sky_reference(80, 40, 40, 3), 4, 2.0)(
                          orv::Range(1, c.nx), orv::Range(1, c.ny)));
  test_support::writeText(dir / "stars.txt",
                          "1 " + std::to_string(c.nx / 2.0) + " " + std::to_string(c.ny / 2.0) + "\n");
  const std::string region =
      c.region.empty() ? std::to_string(1) + ":" + std::to_string(c.nx) + ",1:" + std::to_string(c.ny)
                       : c.region;
  const auto run =
      tarvole_test::run_tarvole(dir.path, c.field ? "--ref --fielddiffima -r " + region + " ref.fits"
                                                  : "--ref -d -t stars.txt ref.fits");
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  // The fit area lies 17 pixels inside the reference and within the region; it must hold 35.
  const auto fitLength = [&](int n, int axis) {
    if (c.region.empty()) return n - 34;
    const int first = axis == 1 ? 20 : 1, last = axis == 1 ? std::stoi(c.region.substr(3, 2)) : 80;
    return std::min(last, n - 17) - std::max(first, 18) + 1;
  };
  const int width = fitLength(c.nx, 1), height = fitLength(c.ny, 2);
  // The kernel fit in the field has pixels only where the footprint lies inside the fit area; a
  // run whose kernel's 50 parameters outnumber them is refused before the step.
  if (c.field && width >= 35 && height >= 35 && (width - 34) * (height - 34) < 50) {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.err.find("ordsky -1 cannot be fitted, nor any other: the 50 kernel parameters alone outnumber"),
        std::string::npos)
        << run.err;
    EXPECT_FALSE(tarvole_test::exists(dir / "cc0001.fits"));
    return;
  }
  if (width >= 35 && height >= 35) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(tarvole_test::exists(dir / "cc0050.fits"));
    return;
  }
  EXPECT_EQ(run.status, 1);
  const std::string step = c.field ? "in the field" : "of stars";
  EXPECT_NE(run.err.find("wrong area in diffima"), std::string::npos) << run.err;
  if (width >= 2 && height >= 2) {
    EXPECT_NE(run.err.find("is smaller than the kernel footprint of 35 x 35 pixels"), std::string::npos)
        << run.err;
  }
  EXPECT_NE(run.err.find("the reference step for difference imaging " + step + " failed\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(tarvole_test::exists(dir / "image_r.fits"));
  EXPECT_FALSE(tarvole_test::exists(dir / "cc0001.fits"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, NarrowReference, testing::ValuesIn(narrowCases()),
                         [](const testing::TestParamInfo<NarrowCase>& info) {
                           std::ostringstream name;
                           name << info.param;
                           return tarvole_test::case_name(name.str());
                         });

}  // namespace

// Memory running out is no fault of the products: under a limit of address space stepped from too
// small to start up to enough for the run, each run that fails, wherever an allocation failed,
// ends with status 1, writes nothing, leaves every file as it was and never tells the user to
// make the products again. What failed is named: memory that ran out, with the image the run was
// working on, or the mapping of an input image, which the limit refuses as well.
TEST(ReferenceProducts, MemoryRunningOutIsNotAProductToMakeAgain) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator reserves more address space than these limits";
#endif
  ScratchDir dir;
  copy_scene(stars, dir.path);
  int failed = 0, calibrated = 0;
  for (int kilobytes = 8192; kilobytes <= 16384; kilobytes += 256) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
    const std::string program =
        "sh -c " +
        test_support::shellQuoted("ulimit -v " + std::to_string(kilobytes) + "; exec " +
                                  test_support::shellQuoted(TARVOLE_EXE) + " \"$@\"") +
        " tarvole";
    const auto before = reference_scene::files_under(dir.path);
    const auto run = test_support::runProgram(dir.path, program, "-d -t stars.txt ref.fits img.fits");
    if (run.status == 0) {
      ++calibrated;
      fs::remove(dir.path + "bimg.fits");
      continue;
    }
    ++failed;
    EXPECT_EQ(run.status, 1) << run.err;
    // Memory that runs out is said so, naming the image worked on.
    EXPECT_TRUE(run.err.find("memory ran out while ") != std::string::npos ||
                run.err.find("cannot map file '") != std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("run it again"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("--ref"), std::string::npos) << run.err;
    EXPECT_EQ(reference_scene::files_under(dir.path), before);
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(calibrated, 0);
}
