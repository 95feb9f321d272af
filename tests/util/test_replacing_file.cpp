// A replacing file's life: what is written takes the name only when committed; a file discarded,
// dropped uncommitted or ended by a signal leaves the earlier file byte for byte and nothing
// hidden beside it, also after the file was handed on by a move.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
      {"committed", [](File& file) { EXPECT_EQ(file.commit(), File::Commit::done); }, true},
      {"committed after a move",
       [](File& file) {
         File moved(std::move(file));
         EXPECT_FALSE(file);
         EXPECT_EQ(file.descriptor(), -1);
         EXPECT_EQ(moved.commit(), File::Commit::done);
       },
       true},
      {"committed with its descriptor closed first",
       [](File& file) {
         EXPECT_TRUE(file.closeDescriptor());
         EXPECT_EQ(file.descriptor(), -1);
         EXPECT_EQ(file.commit(), File::Commit::done);
       },
       true},
      {"discarded",
       [](File& file) {
         file.discard();
         EXPECT_EQ(file.commit(), File::Commit::notRenamed);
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

// Many more files in flight than one block of the signal table holds, some of them committed or
// discarded and their slots taken again, with long names: every terminating signal removes every
// temporary file still in flight and ends the program by that signal. The names committed hold the
// new content, every other name its earlier one.
TEST(ReplacingFileDeathTest, EverySignalRemovesEveryFileInFlight) {
  const int files = 300, committed = 40, discarded = 40;
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1, SIGRTMIN + 2};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    const test_support::ScratchDir dir("util_test");
    const auto name = [&](int k) { return dir / (std::string(200, 'n') + std::to_string(k) + ".txt"); };
    std::set<std::string> names;
    for (int k = 0; k < files; ++k) {
      test_support::writeText(name(k), earlier);
      names.insert(name(k).substr(dir.path.size()));
    }
    // The program in flight, in the child of the death test: the signal when every file is there.
    const auto writeAndSignal = [&] {
      const struct rlimit noCore = {0, 0};  // SIGQUIT and SIGXFSZ dump no core here
      setrlimit(RLIMIT_CORE, &noCore);
      util::removeTemporaryFilesOnSignals();
      std::vector<util::ReplacingFile> inFlight;
      for (int k = 0; k < files; ++k) {
        inFlight.push_back(util::ReplacingFile::create(name(k)));
        if (!inFlight.back() || !inFlight.back().write(later)) std::exit(1);
      }
      for (int k = 0; k < committed; ++k)
        if (inFlight[k].commit() != util::ReplacingFile::Commit::done) std::exit(1);
      for (int k = committed; k < committed + discarded; ++k) inFlight[k].discard();
      // The slots let go are taken again by new files of the discarded names.
      for (int k = committed; k < committed + discarded; ++k)
        if (!(inFlight[k] = util::ReplacingFile::create(name(k)))) std::exit(1);
      if (test_support::namesIn(dir.path).size() == static_cast<std::size_t>(2 * files - committed))
        std::raise(signal);
      std::exit(0);
    };
    EXPECT_EXIT(writeAndSignal(), ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(test_support::namesIn(dir.path), names);
    for (int k = 0; k < files; ++k)
      EXPECT_EQ(test_support::readText(name(k)), k < committed ? later : earlier);
  }
}

}  // namespace
