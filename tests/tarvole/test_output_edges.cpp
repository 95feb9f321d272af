// The sky program at the edges of its outputs and options. Each case runs in a fresh directory
// and ends with its status (128 + the signal, as a shell sees it, for a run that a signal ends),
// its message and exactly the files it names, hidden ones too, so that no temporary file is left;
// every file that was there before keeps its bytes but those the case replaces, and every FITS
// file the run writes passes fitsverify.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "tests/tarvole/tarvole_fixtures.h"

namespace {

using tarvole_test::small_pair_fit;
using tarvole_test::write_ref_img_pair;
using tarvole_test::write_small_pair;
using test_support::namesIn;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::shellQuoted;

// "{tarvole}" in a case's command stands for the program.
const std::string program = "{tarvole} ";

// The command of a run that a signal ends in the write of its first output image: strace sends
// the signal as the program enters the first fdatasync, which syncs the data of that image. The
// leak check of a sanitizer build cannot run in a traced process.
std::string signalled(const std::string& signal, const std::string& arguments) {
  return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -o /dev/null -e trace=fdatasync "
         "-e inject=fdatasync:signal=" +
         signal + ":when=1 " + program + arguments;
}

// An image name of 255 bytes, the longest a name may be: its output "b" + name is one too long.
const std::string longest_name = std::string(250, 'i') + ".fits";

// The image img2.fits named through a path of 4089 bytes ("./" repeated before it): with the
// prefix "pppppppp" its output's path has 4097 bytes, two more than a path may have.
const std::string deep_path = [] {
  std::string path;
  while (path.size() < 4080) path += "./";
  return path + "img2.fits";
}();

// An earlier output bimg.fits beside the pair.
void pair_and_earlier_output(const ScratchDir& d) {
  write_ref_img_pair(d);
  orv::MArray<float, 2> earlier(4, 3);
  earlier = 7.0f;
  orv::writeFitsImage(d / "bimg.fits", earlier);
}

// A pair of 96 x 96 pixels, large enough for the kernel of difference imaging (a 35 x 35
// footprint that must fit 17 pixels inside the reference).
void pair96(const ScratchDir& d) { write_small_pair(d, "ref.fits", "img.fits", 96, 96); }

// The 96 x 96 pair and a star table of `count` stars on a grid inside it.
void pair96_with_stars(const ScratchDir& d, int count) {
  pair96(d);
  std::ofstream table(d / "stars.txt");
  for (int k = 0; k < count; ++k) table << k + 1 << " " << 20 + k % 50 << " " << 20 + k / 50 << "\n";
}

struct EdgeCase {
  const char* what;
  void (*setup)(const ScratchDir& dir);
  std::string command;                  // shell text run in the directory
  int status;                           // as the shell sees it
  std::string err;                      // text the error stream holds; empty: not checked
  std::set<std::string> after;          // every name in the directory afterwards
  std::set<std::string> replaced = {};  // earlier files the run replaces; all others keep their bytes
  bool traced = false;                  // the command runs the program under strace
};

std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << c.what; }

const std::set<std::string> pair_names = {"ref.fits", "img.fits"};
const std::set<std::string> pair_and_output = {"ref.fits", "img.fits", "bimg.fits"};

const EdgeCase edge_cases[] = {
    // Names the file system cannot hold: refused before the first output, naming the output.
    {"an output name one byte longer than a name may be",
     [](const ScratchDir& d) {
       write_ref_img_pair(d);
       std::filesystem::copy_file(d / "img.fits", d / longest_name);
     },
     program + small_pair_fit + "ref.fits img.fits " + longest_name,
     1,
     "cannot write 'b" + std::string(250, 'i') + ".fits': the name is too long: its part 'b" +
         std::string(250, 'i') + ".fits' has 256 bytes, a name may have at most 255\n",
     {"ref.fits", "img.fits", longest_name}},
    {"an output path two bytes longer than a path may be",
     [](const ScratchDir& d) {
       write_ref_img_pair(d);
       std::filesystem::copy_file(d / "img.fits", d / "img2.fits");
     },
     program + "-p pppppppp " + small_pair_fit + "ref.fits img.fits " + deep_path,
     1,
     "': the name is too long: it has 4097 bytes, a path may have at most 4095\n",
     {"ref.fits", "img.fits", "img2.fits"}},
    // Signals that end a run while it writes: the earlier output stays, no hidden file is left.
    {"SIGQUIT (Ctrl-\\)",
     pair_and_earlier_output,
     signalled("QUIT", small_pair_fit + "ref.fits img.fits"),
     128 + SIGQUIT,
     "",
     pair_and_output,
     {},
     true},
    {"SIGXFSZ",
     pair_and_earlier_output,
     signalled("XFSZ", small_pair_fit + "ref.fits img.fits"),
     128 + SIGXFSZ,
     "",
     pair_and_output,
     {},
     true},
    {"SIGPIPE",
     pair_and_earlier_output,
     signalled("PIPE", small_pair_fit + "ref.fits img.fits"),
     128 + SIGPIPE,
     "",
     pair_and_output,
     {},
     true},
    {"SIGALRM",
     pair_and_earlier_output,
     signalled("ALRM", small_pair_fit + "ref.fits img.fits"),
     128 + SIGALRM,
     "",
     pair_and_output,
     {},
     true},
    {"SIGUSR1",
     pair_and_earlier_output,
     signalled("USR1", small_pair_fit + "ref.fits img.fits"),
     128 + SIGUSR1,
     "",
     pair_and_output,
     {},
     true},
    {"SIGUSR2",
     pair_and_earlier_output,
     signalled("USR2", small_pair_fit + "ref.fits img.fits"),
     128 + SIGUSR2,
     "",
     pair_and_output,
     {},
     true},
    // Outputs named as a device are written in place: a text output is, a FITS output cannot be sized
    // to whole records there and stops the run.
    {"the configuration file written to /dev/null", write_ref_img_pair,
     program + "--write_config_file /dev/null " + small_pair_fit + "ref.fits img.fits", 0, "",
     pair_and_output},
    {"a FITS output that leads to /dev/null",
     [](const ScratchDir& d) {
       write_ref_img_pair(d);
       std::filesystem::create_symlink("/dev/null", d / "bimg.fits");
     },
     program + small_pair_fit + "ref.fits img.fits", 1,
     "cannot (re)set file size for file 'bimg.fits': Invalid argument\n", pair_and_output},
    // The output image (8640 bytes) passes a file-size limit of 2048 bytes.
    {"a write beyond the shell's file-size limit", pair_and_earlier_output,
     "ulimit -f 4; " + program + small_pair_fit + "ref.fits img.fits", 128 + SIGXFSZ, "", pair_and_output},
    // The knot table replaces the earlier one as every output does: a hard link to the earlier
    // table keeps the earlier content.
    {"skygrid.tab replaced, not rewritten in place",
     [](const ScratchDir& d) {
       write_ref_img_pair(d);
       test_support::writeText(d / "skygrid.tab", "an earlier knot table\n");
       std::filesystem::create_hard_link(d / "skygrid.tab", d / "mine.tab");
     },
     program + "-w -v 1 --radius 2 " + small_pair_fit + "ref.fits img.fits",
     0,
     "",
     {"ref.fits", "img.fits", "bimg.fits", "sky-bimg.fits", "skygrid.fits", "skygrid.tab", "mine.tab",
      "abs_binspline-bimg.fits", "sky_binspline-bimg.fits"},
     {"skygrid.tab"}},
    // Orders that the fit cannot hold: refused before anything is written, also the
    // configuration file, naming the option, its value and the highest order allowed. The default
    // region leaves the 96 x 96 reference no fit area: its reference step refuses it, and until
    // then the order is held to the bound of every fit.
    {"--ordsky above every fit's order", pair96,
     program + "--fielddiffima --ref --ordsky 200 --write_config_file my.cfg ref.fits img.fits", 1,
     "ordsky must be at most 127, not 200: a term x^i*y^j of a higher order passes the largest "
     "single-precision number once x or y reaches 2, and no higher order is examined\n",
     pair_names},
    {"--ordabs above every fit's order without a reference to examine it against",
     [](const ScratchDir&) {},
     program + "-d --ordabs 200 --write_config_file my.cfg",
     1,
     "ordabs must be at most 127, not 200: a term x^i*y^j of a higher order passes the largest "
     "single-precision number once x or y reaches 2\n",
     {}},
    {"--ordabs typed beyond the range of int, named as typed",
     [](const ScratchDir& d) { pair96_with_stars(d, 3); },
     program + "-d --ref -t stars.txt --ordabs 2147483648 ref.fits img.fits",
     1,
     "option --ordabs: '2147483648' lies beyond the integers it takes, -2147483648 to 2147483647",
     {"ref.fits", "img.fits", "stars.txt"}},
    // A method that reads no order runs whatever the orders are.
    {"orders that no fit of the method reads", write_ref_img_pair,
     program + "--ordsky 200 --ordabs 200 " + small_pair_fit + "ref.fits img.fits", 0, "", pair_and_output},
};

class TarvoleEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(TarvoleEdge, EndsBeforeOrWithoutLeavingAHalfWrittenFile) {
  const EdgeCase& c = GetParam();
  if (c.traced && !test_support::canInjectSystemCallFaults())
    GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  c.setup(dir);
  std::map<std::string, std::string> before;
  for (const std::string& name : namesIn(dir.path)) before[name] = test_support::readText(dir / name);

  std::string command = c.command;
  for (std::size_t at; (at = command.find("{tarvole}")) != std::string::npos;)
    command.replace(at, 9, shellQuoted(TARVOLE_EXE));
  // No core dump joins the files of a run that a signal ends; the shell reports the status.
  const RunResult run =
      test_support::runProgram(dir.path, "sh -c", shellQuoted("ulimit -c 0; " + command + "; exit $?"));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  EXPECT_EQ(namesIn(dir.path), c.after);
  for (const auto& [name, content] : before)
    if (!c.replaced.count(name) && std::filesystem::exists(dir / name)) {
      EXPECT_TRUE(test_support::readText(dir / name) == content) << name;
    }
  for (const std::string& name : c.after)
    if (!before.count(name) || c.replaced.count(name)) {
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".fits") == 0) {
        EXPECT_EQ(test_support::fitsverifyVerdict(dir / name), "clean") << name;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TarvoleEdge, testing::ValuesIn(edge_cases),
                         [](const testing::TestParamInfo<EdgeCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

// Orders the fit cannot hold, refused before anything is written: the message names the highest
// order that every check admits, and the check that sets it, and that order then runs. On fit
// areas this small the kernel fit of the highest background order ends at fit time, as a
// near-singular solve, once the reference step is done.
struct OrderCase {
  const char* what;
  void (*setup)(const ScratchDir& dir);
  std::string options;  // of both runs, before the order
  const char* option;
  int refused, named;
  std::string reason;     // after "<option> must be at most <named>, not <refused>: "
  bool ends_at_fit_time;  // the named order's run ends in the kernel fit, with no output
};

std::ostream& operator<<(std::ostream& os, const OrderCase& c) { return os << c.what; }

// A 96 x 96 pair with stars, which the kernel of difference imaging can be fitted to.
void starry_pair96(const ScratchDir& d) {
  const auto pair = tarvole_test::galaxy_pair(96, 96, 48, 48, 5.0, -3, 30);
  orv::writeFitsImage(d / "ref.fits", pair.R);
  orv::writeFitsImage(d / "img.fits", pair.I);
}

// The starry pair with a table of three stars: on one row, or apart.
void starry_pair96_with_stars_on_a_row(const ScratchDir& d) {
  starry_pair96(d);
  std::ofstream(d / "stars.txt") << "1 25 40\n2 45 40\n3 70 40\n";
}
void starry_pair96_with_stars_apart(const ScratchDir& d) {
  starry_pair96(d);
  std::ofstream(d / "stars.txt") << "1 25 25\n2 70 30\n3 45 70\n";
}

const OrderCase order_cases[] = {
    // The terms pass single precision from order 22 on, but are too alike from order 8.
    {"background terms too alike long before they pass single precision", starry_pair96,
     "--fielddiffima --ref -r 1:96,1:96", "ordsky", 22, 7,
     "the background terms x^i*y^j of order 8 are too alike over the pixels 35:62,35:62 of the fit area "
     "18:79,18:79 of ref.fits, the kernel's half size inside its edges: their condition, each term scaled to "
     "unit size, is ",
     true},
    // The terms outnumber the pixels from order 13 on, but are too alike from order 6.
    {"background terms too alike before they outnumber the pixels", starry_pair96,
     "--fielddiffima --ref -r 30:75,30:75", "ordsky", 13, 5,
     "the background terms x^i*y^j of order 6 are too alike over the pixels 47:58,47:58 of the fit area "
     "30:75,30:75 of ref.fits",
     true},
    {"background terms that outnumber the pixels of the fit", starry_pair96,
     "--fielddiffima --ref -r 1:59,1:59", "ordsky", 6, 3,
     "its 28 terms and the 50 kernel parameters outnumber the 64 pixels 35:42,35:42 of the fit area "
     "18:59,18:59 of ref.fits, the kernel's half size inside its edges\n",
     true},
    // Three stars on one row hold as many terms as order 1 asks for, but no y term.
    {"star surface terms the stars on one row cannot tell apart", starry_pair96_with_stars_on_a_row,
     "-d --ref -t stars.txt", "ordabs", 2, 0,
     "the terms (x-cx)^i*(y-cy)^j of order 1 are too alike at the 3 stars of stars.txt: their condition, "
     "each term scaled to unit size, is ",
     false},
    {"star surface terms that outnumber the stars", starry_pair96_with_stars_apart, "-d --ref -t stars.txt",
     "ordsky", 2, 1, "its 6 terms outnumber the 3 stars of stars.txt\n", false},
};

class RefusedOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(RefusedOrder, NamesTheHighestOrderThatRuns) {
  const OrderCase& c = GetParam();
  ScratchDir dir;
  c.setup(dir);
  const std::set<std::string> inputs = namesIn(dir.path);
  const auto run = [&](int order) {
    return tarvole_test::run_tarvole(
        dir.path, c.options + " --" + c.option + " " + std::to_string(order) + " ref.fits img.fits");
  };
  const RunResult refused = run(c.refused);
  EXPECT_EQ(refused.status, 1);
  const std::string message = std::string(c.option) + " must be at most " + std::to_string(c.named) +
                              ", not " + std::to_string(c.refused) + ": " + c.reason;
  EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
  EXPECT_EQ(namesIn(dir.path), inputs);

  const RunResult named = run(c.named);
  EXPECT_EQ(named.err.find("must be at most"), std::string::npos) << named.err;
  EXPECT_TRUE(tarvole_test::exists(dir / "cc0001.fits"));  // the reference step ran
  if (c.ends_at_fit_time) {
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("img.fits: the kernel fit's normal equations are near-singular: one more "
                             "improvement step of the solve would move the flux factor by "),
              std::string::npos)
        << named.err;
    EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));
  } else {
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(test_support::fitsverifyVerdict(dir / "bimg.fits"), "clean");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOrder, testing::ValuesIn(order_cases),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

// Every value of an order, close above the highest admitted, around the 127 of every fit and far
// beyond any (beyond int as typed), is refused with one message on each field: it names the
// highest order that every check admits for that field, and that order then passes the checks.
struct NamedOrderCase {
  const char* what;
  void (*setup)(const ScratchDir& dir);
  std::string options;  // of every run, before the order
  const char* option;
  int named;
  std::string reason;  // after "<option> must be at most <named>, not <value>: "
  bool step_runs;      // the named order's run gets as far as its reference step
};

std::ostream& operator<<(std::ostream& os, const NamedOrderCase& c) { return os << c.what; }

// A 256 x 256 pair with stars, and a table of 60 positions spread over it.
void starry_pair256(const ScratchDir& d) {
  const auto pair = tarvole_test::galaxy_pair(256, 256, 128, 128, 8.0, -7, 60);
  orv::writeFitsImage(d / "ref.fits", pair.R);
  orv::writeFitsImage(d / "img.fits", pair.I);
  std::ofstream table(d / "stars.txt");
  for (int k = 0; k < 60; ++k)
    table << k + 1 << " " << 30 + (k * 67) % 197 << " " << 30 + (k * 41) % 197 << "\n";
}

// A reference of two pixels a side, whose terms stay single-precision numbers at every order.
void pair2(const ScratchDir& d) { write_small_pair(d, "ref.fits", "img.fits", 2, 2); }

const NamedOrderCase named_order_cases[] = {
    {"field background of 96 x 96", starry_pair96, "--fielddiffima --ref -r 1:96,1:96", "ordsky", 7,
     "the background terms x^i*y^j of order 8 are too alike over the pixels 35:62,35:62", true},
    {"field background of 256 x 256", starry_pair256, "--fielddiffima --ref -r 20:236,20:236 -g 128,128",
     "ordsky", 10, "the background terms x^i*y^j of order 11 are too alike over the pixels 37:219,37:219",
     true},
    {"star absorption of 96 x 96", starry_pair96_with_stars_apart, "-d --ref -t stars.txt", "ordabs", 1,
     "its ", true},
    {"star sky of 96 x 96", starry_pair96_with_stars_apart, "-d --ref -t stars.txt", "ordsky", 1, "its ",
     true},
    {"star absorption of 256 x 256", starry_pair256, "-d --ref -t stars.txt", "ordabs", 8,
     "the terms (x-cx)^i*(y-cy)^j of order 9 are too alike at the 60 stars of stars.txt", true},
    {"star sky of 256 x 256", starry_pair256, "-d --ref -t stars.txt", "ordsky", 8,
     "the terms (x-cx)^i*(y-cy)^j of order 9 are too alike at the 60 stars of stars.txt", true},
    {"star absorption of 256 x 256 without a star table", starry_pair256, "-d --ref", "ordabs", 18,
     "a term (x-cx)^i*(y-cy)^j of a higher order passes the largest single-precision number where x or y "
     "lies "
     "128 pixels from the centre 128, 128 of ref.fits\n",
     false},
    {"star absorption of 2 x 2", pair2, "-d --ref", "ordabs", 127,
     "a term x^i*y^j of a higher order passes the largest single-precision number once x or y reaches 2, and "
     "no higher order is examined\n",
     false},
};

class NamedOrder : public testing::TestWithParam<NamedOrderCase> {};

TEST_P(NamedOrder, EveryValueNamesTheOrderThatPassesTheChecks) {
  const NamedOrderCase& c = GetParam();
  ScratchDir dir;
  c.setup(dir);
  const std::set<std::string> inputs = namesIn(dir.path);
  const auto run = [&](const std::string& order) {
    return tarvole_test::run_tarvole(dir.path,
                                     c.options + " --" + c.option + " " + order + " ref.fits img.fits");
  };
  for (const std::string& value :
       {std::to_string(c.named + 1), std::string("126"), std::string("127"), std::string("128"),
        std::string("200"), std::string("100000"), std::string("2147483648")}) {
    if (std::stoll(value) <= c.named) continue;
    SCOPED_TRACE(value);
    const RunResult refused = run(value);
    EXPECT_EQ(refused.status, 1);
    // A value beyond int is no order at all: refused as the option's text.
    const std::string message = std::stoll(value) > INT_MAX
                                    ? "option --" + std::string(c.option) + ": '" + value +
                                          "' lies beyond the integers it takes, -2147483648 to 2147483647"
                                    : std::string(c.option) + " must be at most " + std::to_string(c.named) +
                                          ", not " + value + ": " + c.reason;
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    EXPECT_EQ(namesIn(dir.path), inputs);
  }
  const RunResult named = run(std::to_string(c.named));
  EXPECT_EQ(named.err.find("must be at most"), std::string::npos) << named.err;
  EXPECT_EQ(tarvole_test::exists(dir / "cc0001.fits"), c.step_runs) << named.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedOrder, testing::ValuesIn(named_order_cases),
                         [](const testing::TestParamInfo<NamedOrderCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

// A star surface whose solve is singular at fit time ends the image: the table's four stars hold
// a plane, but the one off the row lies outside the image and is not fitted, and the three left on
// the row through the centre (y - cy = 0 at each) leave the y term's normal equations zero.
TEST(TarvoleFitTime, SingularStarSurfaceEndsTheImage) {
  ScratchDir dir;
  starry_pair96(dir);
  std::ofstream(dir / "stars.txt") << "1 25 48\n2 48 48\n3 70 48\n4 48 150\n";
  const RunResult run =
      tarvole_test::run_tarvole(dir.path, "-d --ref -t stars.txt --ordabs 1 ref.fits img.fits");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\n    4       48.00000      150.00000        0.00000 +/-  0.00000"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("img.fits: the 3 stars cannot hold the absorption surface of order 1: the condition "
                         "of its terms there, each scaled to unit size, is inf, above 10000"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));
}

// Every way an image can end (written, skipped for its extent or for that of its error image, or
// failed in its fit) leaves standard output as a written image does: the lines of the image after
// it are the same whichever way the image before it ended.
TEST(TarvoleImageEnd, NextImagePrintsAsAfterAWrittenOne) {
  ScratchDir dir;
  write_small_pair(dir, "ref.fits", "img.fits");
  write_small_pair(dir, "e.ref.fits", "e.img.fits");
  write_small_pair(dir, "r2.fits", "wide.fits", 41, 30);
  write_small_pair(dir, "r3.fits", "e.wide.fits", 41, 30);
  // same.fits is img.fits again; odd.fits too, with the error image of wide.fits.
  const std::pair<const char*, const char*> copies[] = {{"img.fits", "same.fits"},
                                                        {"e.img.fits", "e.same.fits"},
                                                        {"img.fits", "odd.fits"},
                                                        {"e.wide.fits", "e.odd.fits"},
                                                        {"e.img.fits", "e.zero.fits"}};
  for (const auto& [from, to] : copies) std::filesystem::copy_file(dir / from, dir / to);
  // An image without data: every pixel is masked, and the fit fails.
  orv::MArray<float, 2> zero(40, 30);
  zero = 0.0f;
  orv::writeFitsImage(dir / "zero.fits", zero);

  // The lines of img.fits: from the line that names it, the last one to do so, to the end.
  const auto lines_of_img = [&](const std::string& first, int status) {
    const RunResult run =
        tarvole_test::run_tarvole(dir.path, "-e " + small_pair_fit + "ref.fits " + first + " img.fits");
    EXPECT_EQ(run.status, status) << first << "\n" << run.err;
    const std::size_t at = run.out.rfind("\nimg.fits\n");
    EXPECT_NE(at, std::string::npos) << run.out;
    return at == std::string::npos ? std::string() : run.out.substr(at);
  };
  const std::string after_written = lines_of_img("same.fits", 0);
  ASSERT_NE(after_written, "");
  struct Case {
    const char* what;
    const char* first;
  };
  for (const Case& c : {Case{"skipped for its extent", "wide.fits"},
                        Case{"skipped for the extent of its error image", "odd.fits"},
                        Case{"failed in its fit", "zero.fits"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines_of_img(c.first, 1), after_written);
  }
}

}  // namespace
