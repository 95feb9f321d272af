// Reading and writing all of a span at an offset: every byte moved when the file allows it; the
// bytes moved before the file ends or a call fails, with the system's reason for a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "util/positional_io.h"

namespace {

std::string fileOf(const std::string& name, const std::string& bytes) {
  const std::string path = test_support::tempPath(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return path;
}

TEST(PositionalIo, ReadsUpToTheEndOfTheFile) {
  const std::string text = "0123456789abcdefghij";
  const std::string path = fileOf("read.txt", text);
  struct Case {
    long bytes, offset, done;
  };
  const Case cases[] = {{20, 0, 20}, {5, 7, 5}, {10, 15, 5}, {4, 20, 0}, {4, 25, 0}, {0, 3, 0}};
  const int fd = ::open(path.c_str(), O_RDONLY);
  for (const Case& c : cases) {
    std::vector<char> buffer(static_cast<std::size_t>(c.bytes) + 1, '#');
    const util::Transfer t = util::readAllAt(fd, buffer.data(), c.bytes, c.offset);
    EXPECT_EQ(t.done, c.done) << c.bytes << " at " << c.offset;
    EXPECT_EQ(t.error, 0);
    EXPECT_EQ(
        std::string(buffer.data(), static_cast<std::size_t>(t.done)),
        text.substr(static_cast<std::size_t>(std::min(c.offset, 20L)), static_cast<std::size_t>(t.done)));
    EXPECT_EQ(buffer[static_cast<std::size_t>(t.done)], '#');  // nothing beyond what was read
  }
  ::close(fd);
}

// A failed call gives its errno: reading a descriptor open for writing only, writing one open for
// reading only, either on a pipe.
TEST(PositionalIo, AFailureGivesTheSystemsReason) {
  const std::string path = fileOf("fail.txt", "abc");
  const int reading = ::open(path.c_str(), O_RDONLY), writing = ::open(path.c_str(), O_WRONLY);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  char buffer[3];
  const util::Transfer cases[] = {
      util::readAllAt(writing, buffer, 3, 0), util::writeAllAt(reading, "xyz", 3, 0),
      util::readAllAt(pipeEnds[0], buffer, 3, 0), util::writeAllAt(pipeEnds[1], "xyz", 3, 0)};
  const int errors[] = {EBADF, EBADF, ESPIPE, ESPIPE};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(cases[k].done, 0) << k;
    EXPECT_EQ(cases[k].error, errors[k]) << k;
  }
  for (const int fd : {reading, writing, pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

// A write is made whole, at its offset, and a short write goes on from where it stopped: under a
// limit of the file size the first call writes up to the limit and the next one fails.
TEST(PositionalIo, WritesAllOrTellsHowFarItCame) {
  const std::string path = fileOf("write.txt", "..........");
  const int fd = ::open(path.c_str(), O_RDWR);
  EXPECT_EQ(util::writeAllAt(fd, "abcd", 4, 3).done, 4);
  char back[10];
  ASSERT_EQ(::pread(fd, back, 10, 0), 10);
  EXPECT_EQ(std::string(back, 10), "...abcd...");

  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  struct rlimit lowered = limit;
  lowered.rlim_cur = 16;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const util::Transfer t = util::writeAllAt(fd, "0123456789", 10, 12);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(t.done, 4);
  EXPECT_EQ(t.error, EFBIG);
  ::close(fd);
}

}  // namespace
