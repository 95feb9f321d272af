// Tests the FITS-table writers: read back with astropy, checked by fitsverify.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lightcurve/pellib.h"
#include "tests/lightcurve/lightcurve_fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"

namespace {

using lightcurve_test::arrayOf;
using lightcurve_test::captured;
using lightcurve_test::pyList;

using test_support::tempPath;

// Checks that Lightcurve's FITS writers produce binary tables that fitsverify accepts and that
// astropy reads back with the expected extension, column names, formats, units and values; that
// each writer refuses when its data is absent; and that an unwritable target ends the process with
// code 255 and a message. curve() builds a 30-point curve with large dates and filled nchi and
// boxval. Each table written is copied aside so that one astropy run at the end reads them all.
// expectedTable builds the text astropy's view should match, and expectSameTable compares the two
// word by word.
std::unique_ptr<Lightcurve> curve() {
  std::vector<double> jd, fl, er;
  for (int i = 0; i < 30; ++i) {
    jd.push_back(2454321.123456789 + 0.37 * i);
    // (i·7)%5 cycles 0,2,4,1,3, giving small flux steps, and points whose index is a multiple of 9
    // dip by 0.01.
    fl.push_back(1.0 + 0.001 * ((i * 7) % 5) - (i % 9 == 0 ? 0.01 : 0.0));
    er.push_back(0.001 + 0.0001 * (i % 4));
  }
  auto lc = std::make_unique<Lightcurve>(arrayOf(jd), arrayOf(fl), arrayOf(er));
  for (int i = 1; i <= 30; ++i) {
    lc->nchi(i) = 1.0 + 0.1 * i;
    lc->boxval(i) = 0.5 * i;
  }
  return lc;
}

// astropy's view of each table file: EXTNAME, then name, TFORM, TUNIT and
// values of each column (values one per line, every digit); one entry per file.
std::vector<std::string> astropyTables(const std::vector<std::string>& paths) {
  // The script prints, for each file, the HDU count, EXTNAME and EXTVER (1 when absent); then, per
  // column, its name, format, unit and row count, and each value as repr(float). A "==" line
  // closes each file.
  const std::string script = tempPath("read.py");
  std::ofstream(script) << "import sys\nfrom astropy.io import fits\nfor name in sys.argv[1:]:\n"
                           "  h=fits.open(name)\n"
                           "  print(len(h), h[1].header['EXTNAME'], h[1].header.get('EXTVER', 1))\n"
                           "  for c in h[1].columns:\n    print(c.name, c.format, c.unit, len(h[1].data))\n"
                           "    for v in h[1].data[c.name]: print(repr(float(v)))\n"
                           "  print('==')\n";
  std::string command = test_support::pythonCommand(script), text;
  for (const std::string& p : paths) command += " " + p;
  test_support::runCommand(command, &text);
  std::remove(script.c_str());
  // Every file ends with "==", leaving one trailing section that pop_back drops, so there is one
  // view per path, in the order given.
  std::vector<std::string> views = lightcurve_test::sections(text, "==");
  views.pop_back();
  return views;
}

// A copy of the file under another name.
void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  // Streaming rdbuf copies the bytes unchanged, so the copy is the same table astropy would read
  // at the original path.
  out << in.rdbuf();
}

// The expected view: columns of doubles ("D") or float32 values ("E").
std::string expectedTable(const std::vector<std::pair<std::string, std::vector<double>>>& columns,
                          int doubleColumn) {
  std::ostringstream out;
  out.precision(17);
  // Two HDUs, extension TABLE_BINARY, EXTVER 1: the header line astropy prints for every table
  // written here.
  out << "2 TABLE_BINARY 1\n";
  for (size_t c = 0; c < columns.size(); ++c) {
    const bool isDouble = static_cast<int>(c) == doubleColumn;
    // Only the column at doubleColumn is stored as "D"; every other column is "E" (float32). Pass
    // -1 to make all columns float32. Each column's unit is expected to read "none".
    out << columns[c].first << " " << (isDouble ? "D" : "E") << " none " << columns[c].second.size() << "\n";
    for (double v : columns[c].second) {
      // float32 columns are expected at the value rounded through float, so astropy's reading must
      // match that exactly. Precision 17 lets every double print in full.
      const double stored = isDouble ? v : static_cast<double>(static_cast<float>(v));
      std::ostringstream num;
      num.precision(17);
      num << stored;
      out << num.str() << "\n";
    }
  }
  return out.str();
}

// Compares the two views word by word: numbers by value, other words as text.
void expectSameTable(const std::string& got, const std::string& want) {
  std::istringstream a(got), b(want);
  std::string x, y;
  int word = 0;
  while (b >> y) {
    ++word;
    ASSERT_TRUE(a >> x) << "missing word " << word << " (" << y << ")";
    char* endX = nullptr;
    char* endY = nullptr;
    const double vx = std::strtod(x.c_str(), &endX), vy = std::strtod(y.c_str(), &endY);
    // A word counts as a number only when both words parse completely and the expected one is not
    // empty. Numbers compare exactly by value, so "1.0" equals "1"; other words, such as names and
    // formats, compare as text.
    if (*endX == '\0' && *endY == '\0' && endY != y.c_str())
      ASSERT_EQ(vx, vy) << "word " << word;
    else
      ASSERT_EQ(x, y) << "word " << word;
  }
  // After the expected words run out, astropy's view must have nothing left.
  EXPECT_FALSE(a >> x) << "extra word " << x;
}

std::vector<double> values(const orv::MArray<double, 1>& a, int n) { return lightcurve_test::vectorOf(a, n); }

// Returns the error count from fitsverify's summary line and stores the warning count through
// warnings. It returns -1 when the line is absent, and then leaves *warnings as the caller set it.
int fitsverifyCounts(const std::string& path, int* warnings) {
  std::string report;
  test_support::fitsverifyReport(path, &report);
  int errors = -1;
  const size_t at = report.find("Verification found");
  if (at != std::string::npos)
    std::sscanf(report.c_str() + at, "Verification found %d warning(s) and %d error(s)", warnings, &errors);
  return errors;
}

TEST(LightcurveWriteFits, TablesReadBack) {
  std::unique_ptr<Lightcurve> lc = curve();
  const std::string path = tempPath("table.fits");
  // Each case gives a writer call, a function that builds the expected columns from the curve
  // after the write, the index of its double column (-1 for none) and the warnings fitsverify is
  // expected to report.
  struct Case {
    const char* label;
    std::function<void()> write;
    std::function<std::vector<std::pair<std::string, std::vector<double>>>()> columns;
    int doubleColumn, warnings;
  };
  const Case cases[] = {
      {"curve, all columns", [&] { lc->write_binary(path, true, true, false, false); },
       [&] {
         return std::vector<std::pair<std::string, std::vector<double>>>{{"JD", values(lc->JD, 30)},
                                                                         {"flux", values(lc->flux, 30)},
                                                                         {"error", values(lc->error, 30)},
                                                                         {"nchi", values(lc->nchi, 30)},
                                                                         {"boxval", values(lc->boxval, 30)}};
       },
       0, 0},
      {"curve, box values alone", [&] { lc->write_binary(path, false, true, true, true); },
       [&] {
         return std::vector<std::pair<std::string, std::vector<double>>>{{"JD", values(lc->JD, 30)},
                                                                         {"flux", values(lc->flux, 30)},
                                                                         {"error", values(lc->error, 30)},
                                                                         {"boxval", values(lc->boxval, 30)}};
       },
       0, 0},
      {"folded",
       [&] {
         // The cases share lc, so the fold here also holds for the SR case, and phase and phased
         // arrays are read only after this write.
         lc->fold(2.1, 2454321.5);
         lc->write_folded_binary(path, true, false, false, false);
       },
       [&] {
         return std::vector<std::pair<std::string, std::vector<double>>>{
             {"phase", values(lc->phase, 30)},
             {"flux", values(lc->phased_flux, 30)},
             {"error", values(lc->phased_error, 30)},
             {"nchi", values(lc->phased_nchi, 30)}};
       },
       -1, 0},
      {"SR spectrum",
       [&] {
         // boxfitting with 40 steps gives 40 frequencies and SR values, which fill this table's
         // two float32 columns. fitsverify is expected to report one warning for this table.
         lc->boxfitting(40, 1.5, 4.0, 0.02, 0.2, 0);
         lc->write_SR_binary(path, false);
       },
       [&] {
         return std::vector<std::pair<std::string, std::vector<double>>>{{"1/p", values(lc->frequency, 40)},
                                                                         {"SR", values(lc->SR, 40)}};
       },
       -1, 1},
  };
  // Each case writes the same file name (replacing the table before), checked
  // by fitsverify; a copy of each goes to astropy in one run at the end.
  std::vector<std::string> copies;
  std::vector<std::string> expected;
  // Every case writes the same path, so fitsverify checks each table right after its write, before
  // the next case replaces it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(captured(c.write), "");
    // columns() runs after write, so the expected values are taken from whatever state the write
    // left.
    expected.push_back(expectedTable(c.columns(), c.doubleColumn));
    int warnings = -1;
    EXPECT_EQ(fitsverifyCounts(path, &warnings), 0);
    EXPECT_EQ(warnings, c.warnings);
    // Copies are named path.0, path.1, …, while the last, boxed table stays at path itself.
    copies.push_back(path + "." + std::to_string(copies.size()));
    copyFile(path, copies.back());
  }
  // The boxed table prints the stopwatch laps.
  const std::string out =
      captured([&] { lc->write_boxed_binary(path, 1, false, true, false, true, 5, false); });
  for (const char* lap : {"folding", "binning", "calculationg boxval", "writing table"})
    EXPECT_NE(out.find(lap), std::string::npos) << lap;
  // Binning to 5 leaves phased_length 5, so the expected boxed table has five rows in each column.
  EXPECT_EQ(lc->phased_length, 5);
  expected.push_back(expectedTable({{"phase", values(lc->phase, 5)},
                                    {"flux", values(lc->phased_flux, 5)},
                                    {"error", values(lc->phased_error, 5)},
                                    {"nchi", values(lc->phased_nchi, 5)},
                                    {"boxval", values(lc->phased_boxval, 5)}},
                                   -1));
  int warnings = -1;
  EXPECT_EQ(fitsverifyCounts(path, &warnings), 0);
  EXPECT_EQ(warnings, 0);
  copies.push_back(path);
  // One astropy run reads all five files; the views come back in the order of copies, matching
  // expected.
  const std::vector<std::string> views = astropyTables(copies);
  ASSERT_EQ(views.size(), expected.size());
  for (size_t k = 0; k < views.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "table " << k);
    expectSameTable(views[k], expected[k]);
  }
  for (const std::string& p : copies) std::remove(p.c_str());
}

TEST(LightcurveWriteFits, Refusals) {
  Lightcurve empty;
  const std::string path = tempPath("never.fits");
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"binary", [&] { empty.write_binary(path, true, true, false, false); },
       "lightcurve contains no data points\n"},
      {"folded", [&] { empty.write_folded_binary(path, false, false, false, false); },
       "lightcurve has not been folded, yet!\n"},
      {"SR", [&] { empty.write_SR_binary(path, false); }, "no SR-spectrum available!\n"},
      {"boxed", [&] { empty.write_boxed_binary(path, 1, false, false, false, true, 0, false); },
       "no boxed-lightcurve available!\n"},
      {"nonoise", [&] { empty.write_nonoise_binary(path, true, false); },
       "error: nonoise lightcurve not available!\n"},
      {"removed", [&] { empty.write_removed_binary(path, true, false); },
       "error: transits have not yet been removed!\n"},
  };
  // Each refusal prints its message and must not leave a file at path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(captured(c.call), c.message);
    EXPECT_FALSE(std::ifstream(path).good());
  }
  // With their curves present these two still write no file, and say so
  // whichever way their flag is set.
  empty.nonoise_ok = empty.removed_ok = true;
  // With nonoise_ok and removed_ok set, both writers get past their availability checks but still
  // report that the table is not implemented, for either flag value, and create no file.
  for (const bool flag : {true, false}) {
    SCOPED_TRACE(testing::Message() << "flag " << flag);
    EXPECT_EQ(captured([&] { empty.write_nonoise_binary(path, flag, false); }),
              "error: FITS table of the nonoise lightcurve not implemented!\n");
    EXPECT_EQ(captured([&] { empty.write_removed_binary(path, flag, false); }),
              "error: FITS table of the removed lightcurve not implemented!\n");
    EXPECT_FALSE(std::ifstream(path).good());
  }
}

TEST(LightcurveWriteFitsDeathTest, MissingDirectoryEndsTheProcess) {
  // The threadsafe style runs the child by starting the test binary again, so this test body also
  // runs again in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<Lightcurve> lc = curve();
  // The directory does not exist, so opening must fail. Both writers end the process with code
  // 255, and write_folded_binary's message also names the missing directory.
  const std::string bad = ::testing::TempDir() + "no_such_dir_lc/t.fits";
  EXPECT_EXIT(lc->write_binary(bad, false, false, false, false), testing::ExitedWithCode(255),
              "error: cannot open file " + bad + " for writing");
  // Folding first lets write_folded_binary pass its "not folded" check and reach the failing open.
  lc->fold(2.0);
  EXPECT_EXIT(lc->write_folded_binary(bad, false, false, false, false), testing::ExitedWithCode(255),
              "error: cannot open file " + bad + " fits for writing: directory '" + ::testing::TempDir() +
                  "no_such_dir_lc' does not exist");
}

// A name that leads to a directory or a device keeps it: the table is refused by the directory,
// and the device's refusal of the bytes is named with the reason.
TEST(LightcurveWriteFitsDeathTest, WhatTheNameLeadsToIsKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<Lightcurve> lc = curve();
  // A name of its own, the same in the death test's child, which runs this test anew.
  const std::string folder = ::testing::TempDir() + "lc_table_folder";
  std::filesystem::create_directory(folder);
  EXPECT_EXIT(lc->write_binary(folder, false, false, false, false), testing::ExitedWithCode(255),
              "error: cannot open file " + folder + " for writing: it is a directory");
  // The refused write must leave the directory in place; it is removed afterwards.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::remove(folder);
  // Only where /dev/full exists as a character device: writing to it fails for lack of space, and
  // the message must give that reason.
  if (std::filesystem::is_character_file("/dev/full")) {
    EXPECT_EXIT(lc->write_binary("/dev/full", false, false, false, false), testing::ExitedWithCode(255),
                "error: Cannot write file /dev/full: No space left on device");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  }
}

}  // namespace
