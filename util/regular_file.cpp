/*
 * Opens the file first and only then checks its kind with fstat on the descriptor, so the check
 * and later reads see the same file; each refusal closes it and leaves errno for openFailure to
 * word.
 */
#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace util {

int openRegularFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    // close may change errno, so the fstat error is put back.
    errno = error;
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(status.st_mode) ? EISDIR : 0;
    return -1;
  }
  return fd;
}

std::string openFailure(int error) { return error != 0 ? std::strerror(error) : "it is not a regular file"; }

bool isReadableRegularFile(const std::string& fileName) {
  const int fd = openRegularFile(fileName);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace util
