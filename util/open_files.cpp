#include "util/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace util {

long openFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<long>::max()))
    return std::numeric_limits<long>::max();
  return static_cast<long>(limit.rlim_cur);
}

long openFileLimitFor(const std::vector<int>& open, long more) {
  long needed = more;
  for (const int fd : open) {
    if (fd >= needed) break;
    ++needed;  // a number in use below the last new one pushes it up by one
  }
  return needed;
}

long openFileLimitFor(long more) { return openFileLimitFor(openDescriptors(), more); }

std::vector<int> openDescriptors() {
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) open.push_back(fd);
    }
    ::closedir(dir);
    std::sort(open.begin(), open.end());
    return open;
  }
  // No descriptor left for the directory, or no /proc: every number below the limit is asked.
  const long limit = std::min(openFileLimit(), 1L << 20);
  for (int fd = 0; fd < limit; ++fd)
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) open.push_back(fd);
  return open;
}

}  // namespace util
