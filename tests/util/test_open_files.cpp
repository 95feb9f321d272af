// The limit of open files a process needs to open more files while it keeps its descriptors:
// against a plain walk that hands out the lowest free number one descriptor at a time, for
// tables of numbers in use; and the descriptors and the limit of this process as the system
// gives them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "util/open_files.h"

namespace {

// The limit under which `more` new descriptors fit: each takes the lowest number not in use, and
// the limit must lie above the last one taken.
long lowestFreeWalk(const std::vector<int>& open, long more) {
  std::set<long> used(open.begin(), open.end());
  long last = -1;
  for (long k = 0; k < more; ++k) {
    long fd = 0;
    while (used.count(fd)) ++fd;
    used.insert(fd);
    last = fd;
  }
  return last + 1;
}

struct LimitCase {
  std::vector<int> open;  // ascending
  long more;
};

TEST(OpenFiles, LimitForMoreFilesIsTheLowestFreeNumbers) {
  const LimitCase cases[] = {
      {{}, 0},
      {{}, 1},
      {{0, 1, 2}, 0},
      {{0, 1, 2}, 53},
      {{0, 1, 2, 10}, 53},
      {{0, 1, 2, 10}, 7},
      {{0, 1, 2, 10}, 8},
      {{0, 2, 4, 6}, 3},
      {{5, 6, 7}, 3},
      {{5, 6, 7}, 6},
      {{0, 1, 2, 251}, 54},
      {{0, 1, 2, 251}, 300},
      {{1, 2, 3, 4, 5}, 1},
      {{0, 1, 2, 3, 4}, 1},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.open) + " + " + std::to_string(c.more));
    EXPECT_EQ(util::openFileLimitFor(c.open, c.more), lowestFreeWalk(c.open, c.more));
  }
}

// The descriptors this process holds, a file opened and closed among them, and the limit of
// getrlimit.
TEST(OpenFiles, DescriptorsAndLimitOfThisProcess) {
  const std::vector<int> before = util::openDescriptors();
  EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<int> with = before;
  with.insert(std::upper_bound(with.begin(), with.end(), fd), fd);
  EXPECT_EQ(util::openDescriptors(), with);
  EXPECT_EQ(util::openFileLimitFor(1), lowestFreeWalk(with, 1));
  ::close(fd);
  EXPECT_EQ(util::openDescriptors(), before);
  EXPECT_EQ(util::openFileLimitFor(1), fd + 1);  // open took the lowest free number, free again
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur != RLIM_INFINITY) {
    EXPECT_EQ(util::openFileLimit(), static_cast<long>(limit.rlim_cur));
  }
}

}  // namespace
