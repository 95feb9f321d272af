// A replacing file's life: what is written takes the name only when committed; a file discarded,
// dropped uncommitted or ended by a signal leaves the earlier file byte for byte and nothing
// hidden beside it, also after the file was handed on by a move.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"
#include "util/replacing_file.h"
#include "util/temporary_files.h"

namespace {

const std::string earlier = "the earlier content\n";
const std::string later = "the new content\n";

TEST(ReplacingFile, TakesTheNameOnlyWhenCommitted) {
  using File = util::ReplacingFile;
  struct Case {
    std::string what;
    std::function<void(File&)> end;  // ends the life of a file that holds `later`
    bool replaced;                   // whether the name then holds `later`
  };
  const Case cases[] = {
      {"committed", [](File& file) { EXPECT_TRUE(file.commit()); }, true},
      {"committed after a move",
       [](File& file) {
         File moved(std::move(file));
         EXPECT_FALSE(file);
         EXPECT_EQ(file.descriptor(), -1);
         EXPECT_TRUE(moved.commit());
       },
       true},
      {"committed with its descriptor closed first",
       [](File& file) {
         EXPECT_TRUE(file.closeDescriptor());
         EXPECT_EQ(file.descriptor(), -1);
         EXPECT_TRUE(file.commit());
       },
       true},
      {"discarded",
       [](File& file) {
         file.discard();
         EXPECT_FALSE(file.commit());
       },
       false},
      {"dropped uncommitted", [](File&) {}, false},
      {"assigned over uncommitted", [](File& file) { file = File(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::ScratchDir dir("util_test");
    test_support::writeText(dir / "out.txt", earlier);
    {
      File file = File::create(dir / "out.txt");
      ASSERT_TRUE(file);
      ASSERT_TRUE(file.write(later));
      c.end(file);
    }
    EXPECT_EQ(test_support::readText(dir / "out.txt"), c.replaced ? later : earlier);
    EXPECT_EQ(test_support::namesIn(dir.path), std::set<std::string>{"out.txt"});
  }
}

// A file that cannot be made holds nothing: the name is refused before anything is created.
TEST(ReplacingFile, ARefusedNameGivesNoFile) {
  const test_support::ScratchDir dir("util_test");
  const util::ReplacingFile file = util::ReplacingFile::create(dir / "missing/out.txt");
  EXPECT_FALSE(file);
  EXPECT_EQ(file.descriptor(), -1);
  EXPECT_TRUE(test_support::namesIn(dir.path).empty());
}

// A signal that ends the program removes the temporary file of a file handed on by a move, also
// after the object moved from has gone.
TEST(ReplacingFileDeathTest, ASignalRemovesTheTemporaryFileOfAMovedFile) {
  const test_support::ScratchDir dir("util_test");
  test_support::writeText(dir / "out.txt", earlier);
  EXPECT_EXIT(
      {
        util::removeTemporaryFilesOnSignals();
        util::ReplacingFile second;
        {
          util::ReplacingFile first = util::ReplacingFile::create(dir / "out.txt");
          second = std::move(first);
        }  // the object moved from is gone, its file lives on in second
        if (second.write(later) && test_support::namesIn(dir.path).size() == 2) std::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(test_support::readText(dir / "out.txt"), earlier);
  EXPECT_EQ(test_support::namesIn(dir.path), std::set<std::string>{"out.txt"});
}

}  // namespace
