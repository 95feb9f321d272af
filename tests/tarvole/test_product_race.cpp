// Tests runs of difference imaging while another reference step replaces their products: strace
// stops the run (SIGSTOP) right after it has opened a chosen file, a reference step of another
// reference runs to its end in the same directory, and the run then goes on (SIGCONT). A run
// stopped after the check of its products reads the set it checked and gives, bit for bit, the
// result of a run without the rival; a run stopped in the middle of the check finds a mix of two
// sets and stops with status 1 before any output. Never status 0 with the values of another set.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/text_file.h"
#include "tests/tarvole/reference_scene.h"
#include "tests/tarvole/tarvole_fixtures.h"

extern char** environ;

namespace {

using test_support::RunResult;
using test_support::ScratchDir;
using test_support::shellQuoted;
namespace fs = std::filesystem;

const std::string raceField = "--fielddiffima --ordsky 0 --radius 5 -r 1:90,1:90 ";
const std::string raceStars = "-d -t stars.txt ";

struct RaceCase {
  const char* what;
  std::string step;    // options of the reference step made before the run
  std::string run;     // options of the run, before "ref.fits img.fits"
  const char* stopAt;  // the file after whose first opening the run is stopped
  std::string rival;   // options of the reference step run meanwhile, before "other.fits"
  bool clean;          // the run gives the result of its own set; else it stops with status 1
};

std::ostream& operator<<(std::ostream& os, const RaceCase& c) { return os << c.what; }

// The image is opened after the check, the basis image cc0026.fits in the middle of it, and
// rmask_conv.fits by the run's own reference step when it reads its masks back.
const RaceCase raceCases[] = {
    {"stars stopped after the check", raceStars, raceStars, "img.fits", raceStars, true},
    {"stars stopped in the middle of the check", raceStars, raceStars, "cc0026.fits", raceStars, false},
    {"field stopped after the check", raceField, raceField, "img.fits", raceField, true},
    {"field stopped in the middle of the check", raceField, raceField, "cc0026.fits", raceField, false},
    {"stars after their own step stopped before the first fit", raceStars, "--ref " + raceStars, "img.fits",
     raceStars, true},
    {"field stopped in its own step", raceField, "--ref " + raceField, "rmask_conv.fits", raceField, false},
};

void copy_scene(const std::string& scene, const ScratchDir& dir) {
  for (const std::string& name : reference_scene::scene_files()) fs::copy_file(scene + name, dir / name);
}

// The process number that starts the lines of strace's trace, once the trace says that the process
// is stopped; 0 before.
pid_t stopped_process(const std::string& trace) {
  const std::string text = test_support::readText(trace);
  if (text.find("--- stopped by SIGSTOP ---") == std::string::npos) return 0;
  std::istringstream in(text);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

class ProductRace : public testing::TestWithParam<RaceCase> {};

TEST_P(ProductRace, TheRunReadsTheSetItCheckedOrStops) {
  if (!test_support::canInjectSystemCallFaults()) GTEST_SKIP() << "strace cannot trace programs here";
  const RaceCase& c = GetParam();
  static const std::string scene = [] {
    const std::string dir = test_support::programScratchDir("race_scene");
    reference_scene::write_scene(dir);
    return dir;
  }();
  const std::string arguments = c.run + "ref.fits img.fits";

  // The result of the run without a rival.
  ScratchDir quiet;
  copy_scene(scene, quiet);
  ASSERT_EQ(tarvole_test::run_tarvole(quiet.path, "--ref " + c.step + "ref.fits").status, 0);
  const RunResult alone = tarvole_test::run_tarvole(quiet.path, arguments);
  ASSERT_EQ(alone.status, 0) << alone.err;

  ScratchDir dir;
  copy_scene(scene, dir);
  ASSERT_EQ(tarvole_test::run_tarvole(dir.path, "--ref " + c.step + "ref.fits").status, 0);
  const std::string trace = test_support::tempPath("race.trace");
  const std::string out = test_support::tempPath("race.out");
  const std::string err = test_support::tempPath("race.err");
  fs::remove(trace);
  // The leak check of a sanitizer build cannot run in a traced process.
  const std::string command =
      "cd " + shellQuoted(dir.path) +
      " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec strace -f -o " +
      shellQuoted(trace) + " -P " + shellQuoted(c.stopAt) +
      " -e trace=openat -e inject=openat:signal=SIGSTOP:when=1 -- " + shellQuoted(TARVOLE_EXE) + " " +
      arguments + " > " + shellQuoted(out) + " 2> " + shellQuoted(err);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t traced = 0;
  ASSERT_EQ(posix_spawn(&traced, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);

  pid_t run = 0;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((run = stopped_process(trace)) == 0) {
    ended = waitpid(traced, &status, WNOHANG) == traced;
    if (ended || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (run != 0) {
    // The rival replaces every product while the run is held, then the run goes on.
    const RunResult rival = tarvole_test::run_tarvole(dir.path, "--ref " + c.rival + "other.fits");
    EXPECT_EQ(rival.status, 0) << rival.err;
    kill(run, SIGCONT);
  } else {
    ADD_FAILURE() << "the run was not stopped at " << c.stopAt << "\n" << test_support::readText(trace);
    if (!ended) kill(traced, SIGKILL);
  }
  if (!ended) {
    ASSERT_EQ(waitpid(traced, &status, 0), traced);
  }
  ASSERT_TRUE(WIFEXITED(status));
  const std::string messages = test_support::readText(err);
  if (c.clean) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << messages;
    ASSERT_TRUE(tarvole_test::exists(dir / "bimg.fits"));
    EXPECT_TRUE(test_support::fitsTextWithoutDate(dir / "bimg.fits") ==
                test_support::fitsTextWithoutDate(quiet / "bimg.fits"));
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 1) << messages;
    EXPECT_NE(messages.find("; run the reference step again (--ref)\n"), std::string::npos) << messages;
    EXPECT_FALSE(tarvole_test::exists(dir / "bimg.fits"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProductRace, testing::ValuesIn(raceCases),
                         [](const testing::TestParamInfo<RaceCase>& info) {
                           return tarvole_test::case_name(info.param.what);
                         });

}  // namespace
