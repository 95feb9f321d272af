// The reference step of difference imaging ended by a signal while it writes its products. At a
// high --ordsky on a small field the step keeps well over a hundred products in flight at once, each
// written to a hidden temporary file beside its name. Wherever in the bands the signal comes, and
// whichever terminating signal it is, the run ends by that signal (128 + the signal, as a shell sees
// it), no hidden file is left, and the products of an earlier step keep their content: every byte
// where the run had not replaced them yet, all but the cards of its run where it had. A write that
// fails at such a point ends the run with status 1 and leaves the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tarvole/tarvole_fixtures.h"

namespace {

using test_support::namesIn;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::shellQuoted;

// The step on the 96 x 96 pair at the highest order its fit holds: over twice the 64 files a fixed
// table once tracked in flight while their bands are written.
const std::string step = "--fielddiffima --ref --ordsky 7 -r 1:96,1:96 ref.fits img.fits";

// The step run under strace with the shell's view of its status; `strace` holds strace's options.
// The leak check of a sanitizer build cannot run in a traced process, and no core dump joins the
// files of a run that a signal ends.
RunResult tracedStep(const ScratchDir& dir, const std::string& strace) {
  const std::string command =
      "ulimit -c 0; ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace " + strace + " " +
      shellQuoted(TARVOLE_EXE) + " " + step + "; exit $?";
  return test_support::runProgram(dir.path, "sh -c", shellQuoted(command));
}

// The number of the step's temporary files in flight at each of its pwrite calls (the first at
// index 0), from strace's log of its openat, rename and pwrite64 calls: a hidden file created
// exclusively joins, a rename lets one go.
std::vector<int> temporaryFilesAtEachWrite(const std::string& log) {
  const std::regex created(R"(^openat\(AT_FDCWD, "(.*/)?\.[^/"]*", [^)]*O_EXCL.*= [0-9]+$)");
  std::vector<int> inFlight;
  int files = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, created)) ++files;
    if (line.rfind("rename(", 0) == 0) --files;
    if (line.rfind("pwrite64(", 0) == 0) inFlight.push_back(files);
  }
  return inFlight;
}

struct Product {
  std::string bytes;
  ino_t inode;
};

std::map<std::string, Product> productsIn(const ScratchDir& dir) {
  std::map<std::string, Product> products;
  for (const std::string& name : namesIn(dir.path)) {
    struct stat st {};
    stat((dir / name).c_str(), &st);
    products[name] = {test_support::readText(dir / name), st.st_ino};
  }
  return products;
}

// A product's bytes with the values of the cards that name its writing blanked: the time (DATE)
// and the run of the reference step (DIASET). Two steps with the same settings differ there alone.
std::string withoutRunCards(std::string text) {
  for (std::size_t at = 0; at + 80 <= text.size() && text.compare(at, 8, "END     ") != 0; at += 80)
    if (text.compare(at, 8, "DATE    ") == 0 || text.compare(at, 8, "DIASET  ") == 0)
      text.replace(at + 8, 72, 72, ' ');
  return text;
}

// After a run that a signal ended: the same names, none hidden; a file the run did not replace
// keeps every byte, one it replaced holds the same but for the cards of its run.
void expectEarlierProducts(const ScratchDir& dir, const std::map<std::string, Product>& before) {
  std::set<std::string> names;
  for (const auto& [name, product] : before) names.insert(name);
  EXPECT_EQ(namesIn(dir.path), names);
  for (const auto& [name, product] : before) {
    struct stat st {};
    if (stat((dir / name).c_str(), &st) != 0) continue;
    const std::string now = test_support::readText(dir / name);
    if (st.st_ino == product.inode) {
      EXPECT_TRUE(now == product.bytes) << name;
    } else {
      EXPECT_TRUE(withoutRunCards(now) == withoutRunCards(product.bytes)) << name;
    }
  }
}

TEST(TarvoleReferenceSignal, NoTemporaryFileOutlivesASignalWhateverIsInFlight) {
  if (!test_support::canInjectSystemCallFaults()) GTEST_SKIP() << "strace cannot trace programs here";
  ScratchDir dir;
  tarvole_test::write_small_pair(dir, "ref.fits", "img.fits", 96, 96);

  // A whole step makes the earlier products and shows how many files each write has in flight.
  const std::string log = test_support::tempPath("reference_step.strace");
  const RunResult whole = tracedStep(dir, "-o " + shellQuoted(log) + " -e trace=openat,rename,pwrite64");
  ASSERT_TRUE(test_support::namesIn(dir.path).count("image_r.fits")) << whole.err;
  const std::vector<int> inFlight = temporaryFilesAtEachWrite(test_support::readText(log));
  std::remove(log.c_str());
  const std::map<std::string, Product> before = productsIn(dir);
  for (const auto& [name, product] : before) ASSERT_NE(name[0], '.') << name;
  ASSERT_GT(inFlight.size(), 128u);

  // The writes at which the most files are in flight: the first, the middle and the last of them.
  const int most = *std::max_element(inFlight.begin(), inFlight.end());
  ASSERT_GT(most, 128);
  std::vector<int> atMost;  // 1-based, as strace counts
  for (std::size_t k = 0; k < inFlight.size(); ++k)
    if (inFlight[k] == most) atMost.push_back(static_cast<int>(k) + 1);
  const int first = atMost.front(), middle = atMost[atMost.size() / 2], last = atMost.back();

  // Each case ends the step at one of its writes: a signal (status 128 + its number) or, for
  // comparison, a write that fails (status 1 and the message naming the product).
  struct Case {
    std::string inject;  // strace's fault at that write: "signal=TERM", "error=EIO"
    int write;           // the pwrite that meets it
    int status;
  };
  const Case cases[] = {
      {"signal=TERM", 1, 128 + SIGTERM},
      {"signal=TERM", first, 128 + SIGTERM},
      {"signal=TERM", middle, 128 + SIGTERM},
      {"signal=TERM", last, 128 + SIGTERM},
      {"signal=INT", middle, 128 + SIGINT},
      {"signal=HUP", middle, 128 + SIGHUP},
      {"signal=QUIT", middle, 128 + SIGQUIT},
      {"signal=PIPE", middle, 128 + SIGPIPE},
      {"signal=XFSZ", middle, 128 + SIGXFSZ},
      {"signal=ALRM", middle, 128 + SIGALRM},
      {"signal=USR1", middle, 128 + SIGUSR1},
      {"signal=USR2", middle, 128 + SIGUSR2},
      {"signal=VTALRM", middle, 128 + SIGVTALRM},
      {"error=EIO", middle, 1},
      {"error=ENOSPC", last, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject + " at write " + std::to_string(c.write) + " of " +
                 std::to_string(inFlight.size()) + ", " + std::to_string(inFlight[c.write - 1]) +
                 " files in flight");
    const RunResult run = tracedStep(dir, "-o /dev/null -e trace=pwrite64 -e inject=pwrite64:" + c.inject +
                                              ":when=" + std::to_string(c.write));
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 1) {
      EXPECT_NE(run.err.find("cannot write to open file '"), std::string::npos) << run.err;
    }
    expectEarlierProducts(dir, before);
  }
}

}  // namespace
