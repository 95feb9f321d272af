// The checks of a run's outputs before the first write: an output that is an input under another
// name (a path through "." or "..", a symbolic link to the file or to its directory, a hard
// link) is found and named, and an output whose directory is missing or that is a directory is
// refused with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"
#include "util/output_clash.h"
#include "util/replacing_file.h"

namespace {

namespace fs = std::filesystem;

struct ClashCase {
  std::string what;
  std::vector<std::string> outputs;          // names relative to the scratch directory
  std::optional<std::string> output, input;  // the clash expected, by the names given; none: no clash
};

TEST(OutputClash, AnInputUnderAnyNameIsFoundAndNamed) {
  const test_support::ScratchDir scratch("util_test");
  const std::string dir = scratch.path;
  fs::create_directories(dir + "d");
  test_support::writeText(dir + "d/in.fits", "input");
  test_support::writeText(dir + "other.fits", "another file");
  fs::create_symlink("d/in.fits", dir + "link.fits");
  fs::create_symlink("d", dir + "dlink");
  fs::create_hard_link(dir + "d/in.fits", dir + "hard.fits");
  fs::create_symlink("nowhere.fits", dir + "dangling.fits");
  const std::vector<std::string> inputs = {dir + "d/in.fits"};

  const ClashCase cases[] = {
      {"the same name", {"d/in.fits"}, "d/in.fits", "d/in.fits"},
      {"through . and ..", {"d/../d/./in.fits"}, "d/../d/./in.fits", "d/in.fits"},
      {"a symbolic link to the input", {"link.fits"}, "link.fits", "d/in.fits"},
      {"through a linked directory", {"dlink/in.fits"}, "dlink/in.fits", "d/in.fits"},
      {"a hard link", {"hard.fits"}, "hard.fits", "d/in.fits"},
      {"the first clash of several", {"new.fits", "hard.fits", "link.fits"}, "hard.fits", "d/in.fits"},
      {"another file", {"other.fits"}, std::nullopt, std::nullopt},
      {"a new file beside the input", {"d/cut_in.fits"}, std::nullopt, std::nullopt},
      {"a dangling link", {"dangling.fits"}, std::nullopt, std::nullopt},
  };
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> outputs;
    for (const std::string& name : c.outputs) outputs.push_back(dir + name);
    const auto clash = util::findOutputClash(inputs, outputs);
    ASSERT_EQ(clash.has_value(), c.output.has_value());
    if (!clash) continue;
    EXPECT_EQ(clash->output, dir + *c.output);
    EXPECT_EQ(clash->input, dir + *c.input);
  }
}

TEST(OutputClash, AnInputNamedRelativeToTheWorkingDirectoryIsFound) {
  const test_support::ScratchDir scratch("util_test");
  test_support::writeText(scratch / "in.fits", "input");
  const fs::path before = fs::current_path();
  fs::current_path(scratch.path);
  const auto clash = util::findOutputClash({"in.fits"}, {scratch / "in.fits"});
  fs::current_path(before);
  ASSERT_TRUE(clash.has_value());
  EXPECT_EQ(clash->input, "in.fits");
}

TEST(OutputClash, AnOutputThatCannotBeMadeIsRefusedWithItsReason) {
  const test_support::ScratchDir scratch("util_test");
  const std::string dir = scratch.path;
  fs::create_directories(dir + "d/sub");
  test_support::writeText(dir + "plain", "a file");
  struct Case {
    std::vector<std::string> outputs;
    std::string reason;  // empty: every output can be made
  };
  const Case cases[] = {
      {{dir + "new.fits", dir + "d/new.fits"}, ""},
      {{dir + "new.fits", dir + "missing/new.fits"},
       "cannot write '" + dir + "missing/new.fits': directory '" + dir + "missing' does not exist"},
      {{dir + "plain/new.fits"},
       "cannot write '" + dir + "plain/new.fits': '" + dir + "plain' is not a directory"},
      {{dir + "d/sub"}, "cannot write '" + dir + "d/sub': it is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::findUnwritableOutput(c.outputs), c.reason);
}

// The path `dir` + "./" repeated + a name of `nameBytes` bytes ('n's), `pathBytes` bytes in all:
// a path of any length that lives in dir.
std::string pathOf(const std::string& dir, std::size_t pathBytes, std::size_t nameBytes) {
  std::string path = dir;
  while (path.size() + 2 + nameBytes <= pathBytes) path += "./";
  return path + std::string(pathBytes - path.size(), 'n');
}

// A name the file system cannot hold is refused, naming the output and what is too long: a part
// longer than a name may be (the last one, or a directory's), a path longer than a system call
// takes, or a directory whose own path leaves no room beside it for the hidden file written first.
// The longest name and the longest path pass, and a text file under the longest path is written
// whole, its hidden file beside it made short enough to fit.
TEST(OutputClash, ANameTooLongIsRefusedWithWhatIsTooLong) {
  const test_support::ScratchDir scratch("util_test");
  const std::string dir = scratch.path;
  const std::string longestName = dir + std::string(255, 'x');
  const std::string longestPath = pathOf(dir, 4095, 10);
  const std::string crowded = pathOf(dir, 4090, 2);  // a directory part of 4088 bytes
  struct Case {
    std::string output;
    std::string reason;  // empty: it can be made
  };
  const Case cases[] = {
      {longestName, ""},
      {longestName + "y", "cannot write '" + longestName + "y': the name is too long: its part '" +
                              std::string(255, 'x') + "y' has 256 bytes, a name may have at most 255"},
      {dir + std::string(256, 'd') + "/new.fits",
       "cannot write '" + dir + std::string(256, 'd') + "/new.fits': the name is too long: its part '" +
           std::string(256, 'd') + "' has 256 bytes, a name may have at most 255"},
      {longestPath, ""},
      {longestPath + "n", "cannot write '" + longestPath +
                              "n': the name is too long: it has 4096 bytes, a path may have at most 4095"},
      {crowded,
       "cannot write '" + crowded +
           "': the name is too long: its directory's path leaves no room for the hidden file written "
           "beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.size());
    EXPECT_EQ(util::findUnwritableOutput({c.output}), c.reason);
  }

  util::writeReplacingTextFile(longestPath, "the longest path\n");
  EXPECT_EQ(test_support::readText(longestPath), "the longest path\n");
  EXPECT_EQ(test_support::namesIn(dir),
            std::set<std::string>{longestPath.substr(longestPath.rfind('/') + 1)});
}

}  // namespace
