// Tests how runs of the sky program end: statuses and messages for missing or faulty inputs,
// outputs that would overwrite inputs and images of another extent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tarvole/tarvole_fixtures.h"

namespace {

using tarvole_test::small_pair_fit;
using tarvole_test::write_ref_img_pair;
using tarvole_test::write_small_pair;
using test_support::ScratchDir;

// One run of the program in a fresh directory; a null out or err leaves that stream unchecked, and
// names in written and not_written are relative to the directory.
struct StatusCase {
  const char* what;
  void (*setup)(const ScratchDir& dir);
  std::string arguments;
  int status;
  const char* out;                       // text standard output holds
  const char* err;                       // text the error stream holds
  std::vector<const char*> written;      // files that must exist afterwards
  std::vector<const char*> not_written;  // files that must not
};

// Lets gtest show a failing case by its description instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const StatusCase& c) { return os << c.what; }

// Writes the small pair twice, the second time as e.ref.fits and e.img.fits, so the error images
// share the extent of the data.
void pair_with_errors(const ScratchDir& d) {
  write_small_pair(d, "ref.fits", "img.fits");
  write_small_pair(d, "e.ref.fits", "e.img.fits");
}

// Each case appends the rest of its arguments straight after statusFit.
const std::string statusFit = small_pair_fit;

// Expected statuses: 255 for a run without files or with -d but no table, 1 for a refused or
// failed run, 0 for success. The limits follow the 40 x 30 reference: --radius at most max(2048,
// 40) = 2048, galcenter y from 1 - 2048 = -2047 to 30 + 2048 = 2078.
const StatusCase cases[] = {
    {"no file argument", write_ref_img_pair, "-v 1", 255, nullptr, "\nplease use fits files\n\n", {}, {}},
    {"difference imaging without a table",
     write_ref_img_pair,
     "-d ref.fits img.fits",
     255,
     "missing table for DIA\n",
     nullptr,
     {},
     {"bimg.fits"}},
    {"missing reference",
     write_ref_img_pair,
     statusFit + "nothere.fits img.fits",
     1,
     nullptr,
     "Caught exception : FitsException: cannot open file 'nothere.fits' for reading: No such file or "
     "directory",
     {},
     {"bimg.fits"}},
    {"reference behind a path through a file",
     write_ref_img_pair,
     statusFit + "img.fits/ref.fits img.fits",
     1,
     nullptr,
     "cannot open file 'img.fits/ref.fits' for reading: Not a directory",
     {},
     {"bimg.fits"}},
    {"truncated reference",
     [](const ScratchDir& d) {
       write_small_pair(d, "ref.fits", "img.fits");
       // Cut to 4000 bytes, not a whole number of 2880-byte FITS blocks; the expected text is only
       // the start of the exception message.
       std::filesystem::resize_file(d / "ref.fits", 4000);
     },
     statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "Caught exception : ",
     {},
     {"bimg.fits"}},
    {"reference that is a directory",
     [](const ScratchDir& d) {
       // The real reference goes to ref0.fits so that the name ref.fits is free for the directory.
       write_small_pair(d, "ref0.fits", "img.fits");
       std::filesystem::create_directory(d / "ref.fits");
     },
     statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "Caught exception : FitsException: cannot open file 'ref.fits' for reading: Is a directory",
     {},
     {"bimg.fits"}},
    {"missing error image of the reference",
     write_ref_img_pair,
     "-e " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "Caught exception : ",
     {},
     {"bimg.fits"}},
    {"missing error image of an image",
     [](const ScratchDir& d) {
       write_small_pair(d, "ref.fits", "img.fits");
       // The reference's error image exists, but the image's companion is written as other.fits,
       // so only e.img.fits is missing.
       write_small_pair(d, "e.ref.fits", "other.fits");
     },
     "-e " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "Caught exception : ",
     {},
     {"bimg.fits"}},
    {"with error images",
     pair_with_errors,
     "-e " + statusFit + "ref.fits img.fits",
     0,
     "e.bimg.fits\n",
     nullptr,
     {"bimg.fits", "e.bimg.fits"},
     {}},
    {"empty prefix writes onto the image",
     write_ref_img_pair,
     statusFit + "-p \"\" ref.fits img.fits",
     1,
     nullptr,
     "img.fits",
     {},
     {}},
    {"output of a.fits is the input ba.fits",
     [](const ScratchDir& d) {
       // With the default prefix b, the output of a.fits is ba.fits, the third argument; the run
       // must fail naming ba.fits and must write no bba.fits.
       write_small_pair(d, "ref.fits", "a.fits");
       write_small_pair(d, "ref2.fits", "ba.fits");
     },
     statusFit + "ref.fits a.fits ba.fits",
     1,
     nullptr,
     "ba.fits",
     {},
     {"bba.fits"}},
    {"prefix e. writes onto the error images",
     pair_with_errors,
     "-e -p e. " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "e.img.fits",
     {},
     {"e.e.img.fits"}},
    {"output onto the reference",
     [](const ScratchDir& d) { write_small_pair(d, "bimg.fits", "img.fits"); },
     statusFit + "bimg.fits img.fits",
     1,
     nullptr,
     "bimg.fits",
     {},
     {}},
    {"output onto the reference through another path",
     [](const ScratchDir& d) {
       // The reference argument ./sub/../bimg.fits becomes bimg.fits, the output name of img.fits,
       // only once sub/.. is followed; sub is created so the system can follow it.
       write_small_pair(d, "ref.fits", "img.fits");
       std::filesystem::create_directory(d / "sub");
     },
     statusFit + "./sub/../bimg.fits img.fits",
     1,
     nullptr,
     "bimg.fits",
     {},
     {}},
    {"output onto a hard link of the reference",
     [](const ScratchDir& d) {
       write_small_pair(d, "ref.fits", "img.fits");
       // A second name for the reference's inode sits at the output name, so the two paths differ
       // as text while naming one file; the input check afterwards confirms that file kept every
       // byte.
       std::filesystem::create_hard_link(d / "ref.fits", d / "bimg.fits");
     },
     statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "bimg.fits",
     {},
     {}},
    {"masked reference onto an input at verbosity 3",
     [](const ScratchDir& d) { write_small_pair(d, "ref_new.fits", "img.fits"); },
     "-v 3 " + statusFit + "ref_new.fits img.fits",
     1,
     nullptr,
     "ref_new.fits",
     {},
     {"bimg.fits"}},
    {"an image named as a product of the star reference step",
     [](const ScratchDir& d) {
       // The image gets a name the case treats as a product of the --ref step, with a one-line
       // star table for -t.
       write_small_pair(d, "ref.fits", "cc0050.fits");
       std::ofstream(d / "stars.txt") << "1 20.0 15.0\n";
     },
     "--ref -d -t stars.txt ref.fits cc0050.fits",
     1,
     nullptr,
     "cc0050.fits",
     {},
     {"bcc0050.fits", "image_r.fits"}},
    {"a reference named as a background product of the field reference step",
     [](const ScratchDir& d) {
       std::filesystem::create_directory(d / "sub");
       // The reference lies in sub under a name the case treats as a background product of the
       // field step; sub/image_r.fits, beside it, must not be written.
       write_small_pair(d, "sub/bb0100.fits", "img.fits");
     },
     "--ref --fielddiffima --ordsky 1 " + statusFit + "sub/bb0100.fits img.fits",
     1,
     nullptr,
     "bb0100.fits",
     {},
     {"bimg.fits", "sub/image_r.fits"}},
    {"a star table named as a product of the reference step",
     [](const ScratchDir& d) {
       write_small_pair(d, "ref.fits", "img.fits");
       // Text is written under a .fits name the case treats as a product of the reference step and
       // passed as the star table.
       std::ofstream(d / "rmask_calc.fits") << "1 20.0 15.0\n";
     },
     "--ref -d -t rmask_calc.fits ref.fits img.fits",
     1,
     nullptr,
     "rmask_calc.fits",
     {},
     {"bimg.fits", "image_r.fits"}},
    {"an image of another extent is skipped, the next one written",
     [](const ScratchDir& d) {
       write_small_pair(d, "ref.fits", "img.fits");
       // wide.fits is 41 x 30 against the 40 x 30 reference, so it is skipped while img.fits after
       // it is still written; that one skipped image makes the status 1.
       write_small_pair(d, "r2.fits", "wide.fits", 41, 30);
     },
     statusFit + "ref.fits wide.fits img.fits",
     1,
     nullptr,
     "wide.fits",
     {"bimg.fits"},
     {"bwide.fits"}},
    {"only the reference",
     write_ref_img_pair,
     statusFit + "-v 3 ref.fits",
     0,
     nullptr,
     nullptr,
     {"ref_new.fits"},
     {}},
    {"--radius beyond 2048 on a smaller image: refused before anything is written",
     write_ref_img_pair,
     "-v 3 -w --radius 2049 " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "radius must be at most 2048, the larger of 2048 and the larger side of the reference, ref.fits being "
     "40 x "
     "30 pixels, not 2049\n",
     {},
     {"bimg.fits", "ref_new.fits"}},
    {"--radius far beyond the image with a method that bins with it",
     write_ref_img_pair,
     "-w --radius 900000 " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "radius must be at most 2048",
     {},
     {"bimg.fits"}},
    // The run gets past the options to the fit, which this small pair is too small for.
    {"--radius far beyond the image with a method that does not bin with it",
     write_ref_img_pair,
     "-m --radius 3000 " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "absorption surface could not be built",
     {},
     {}},
    {"--radius above the larger side of a small image",
     write_ref_img_pair,
     "--radius 41 " + statusFit + "ref.fits img.fits",
     0,
     nullptr,
     nullptr,
     {"bimg.fits"},
     {}},
    {"galcenter farther beyond the image than 2048 pixels: refused before anything is written",
     write_ref_img_pair,
     "-v 3 -s -r 3:38,3:28 -a 4 -i 5 -g 20,2079 ref.fits img.fits",
     1,
     nullptr,
     "galcenter must be at most 2078, 2048 pixels beyond the last pixel of the reference, ref.fits being 40 "
     "x "
     "30 pixels, not 2079\n",
     {},
     {"bimg.fits", "ref_new.fits"}},
    {"galcenter far before the image with a method that lists its blank knots",
     write_ref_img_pair,
     "-m -r 3:38,3:28 -a 4 -i 5 -g -900000,15 ref.fits img.fits",
     1,
     nullptr,
     "galcenter must be at least -2047, 2048 pixels before the first pixel of the reference",
     {},
     {"bimg.fits"}},
    {"galcenter 2048 pixels outside the image",
     write_ref_img_pair,
     "-r 3:38,3:28 -a 4 -i 5 -g -2047,2078 ref.fits img.fits",
     0,
     nullptr,
     "warning: the center -2047 2078 lies outside the reference",
     {"bimg.fits"},
     {}},
    // An integer option whose text is not wholly an integer is refused before any work.
    {"--ordsky abc",
     write_ref_img_pair,
     "--ordsky abc " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "Caught exception : option --ordsky: 'abc' is not an integer\n",
     {},
     {"bimg.fits"}},
    {"--ordsky 1.5",
     write_ref_img_pair,
     "--ordsky 1.5 " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "option --ordsky: '1.5' is not an integer\n",
     {},
     {"bimg.fits"}},
    {"--ordsky beyond int",
     write_ref_img_pair,
     "--ordsky 99999999999 " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "option --ordsky: '99999999999' lies beyond the integers it takes, -2147483648 to 2147483647\n",
     {},
     {"bimg.fits"}},
    {"--radius x",
     write_ref_img_pair,
     "-w --radius x " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "option --radius: 'x' is not an integer\n",
     {},
     {"bimg.fits"}},
    {"-v 2x",
     write_ref_img_pair,
     "-v 2x " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "option -v / --verbose: '2x' is not an integer\n",
     {},
     {"bimg.fits"}},
    {"galcenter with a piece that is no integer",
     write_ref_img_pair,
     "-g 10,y " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "option -g / --galcenter: 'y' in '10,y' is not an integer\n",
     {},
     {"bimg.fits"}},
    {"region without its last column",
     write_ref_img_pair,
     "-r 3:38,3 -a 4 -i 5 ref.fits img.fits",
     1,
     nullptr,
     "option -r / --region: '3' in '3:38,3' is not a range first:last of integers\n",
     {},
     {"bimg.fits"}},
    {"configuration file with a value that is no integer",
     [](const ScratchDir& d) {
       write_ref_img_pair(d);
       // The configuration file sets ordsky to 2.5, separated by a tab, and must meet the same
       // integer check as the command line.
       test_support::writeText(d / "run.cfg", "ordsky\t= 2.5\n");
     },
     "--read_config_file run.cfg " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "option --ordsky: '2.5' is not an integer\n",
     {},
     {"bimg.fits"}},
    // Files that cannot be read or written are named with the system's reason.
    {"configuration file that is a directory",
     [](const ScratchDir& d) {
       write_ref_img_pair(d);
       // An unreadable configuration file is only a warning: the run goes on with the defaults and
       // ends with 0.
       std::filesystem::create_directory(d / "run.cfg");
     },
     "--read_config_file run.cfg " + statusFit + "ref.fits img.fits",
     0,
     nullptr,
     "warning: cannot read config file run.cfg (Is a directory), the built-in defaults stand\n",
     {"bimg.fits"},
     {}},
    {"configuration written to a full device",
     write_ref_img_pair,
     "--write_config_file /dev/full " + statusFit + "ref.fits img.fits",
     1,
     nullptr,
     "Caught exception : Cannot write file /dev/full: No space left on device\n",
     {},
     {"bimg.fits"}},
};

class TarvoleRun : public testing::TestWithParam<StatusCase> {};

// One run in a fresh directory: its status, its messages, the files it leaves, and every input
// byte for byte as it was.
TEST_P(TarvoleRun, Statuses) {
  const StatusCase& c = GetParam();
  ScratchDir dir;
  c.setup(dir);
  // Every file present before the run is read in full, so any change to an input afterwards fails
  // the case, even after a refused run.
  const auto inputs = tarvole_test::file_contents(dir.path);
  const auto run = tarvole_test::run_tarvole(dir.path, c.arguments);
  EXPECT_EQ(run.status, c.status) << run.err;
  // Streams are matched as substrings, so a case may give only the start of a message.
  if (c.out) {
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  }
  if (c.err) {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  for (const char* name : c.written) EXPECT_TRUE(tarvole_test::exists(dir / name)) << name;
  for (const char* name : c.not_written) EXPECT_FALSE(tarvole_test::exists(dir / name)) << name;
  // The keys of file_contents go to readText as they stand and must read back the bytes taken
  // before the run.
  for (const auto& [name, content] : inputs) EXPECT_TRUE(test_support::readText(name) == content) << name;
}

// Each instance is named by case_name from its description.
INSTANTIATE_TEST_SUITE_P(Cases, TarvoleRun, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<StatusCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

}  // namespace
