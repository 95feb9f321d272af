#include "orv/fits/fits_file_read.h"

#include <fcntl.h>

#include <cerrno>

#include "orv/fits/fits_exception.h"
#include "util/positional_io.h"
#include "util/regular_file.h"

namespace orv {

int fitsOpenForReading(const std::string& filename) {
  errno = 0;  // a file that is there but no regular file leaves it at 0
  const int fd = util::openRegularFile(filename);
  if (fd >= 0) return fd;
  if (errno != 0 && errno != ENOENT && errno != ENOTDIR) throw FitsSystemError(filename, true, errno);
  throw FitsException("cannot open file '" + filename + "' for reading");
}

long fitsReadAt(int fd, const std::string& filename, void* dst, long bytes, long offset) {
  const util::Transfer read = util::readAllAt(fd, dst, bytes, offset);
  if (read.error != 0) throw FitsSystemError(filename, false, read.error);
  return read.done;
}

FitsDataFile::FitsDataFile(const std::string& filename, long spanOffset, long spanLength)
    : fd_(fitsOpenForReading(filename)), filename_(filename) {
  fitsRequireFileHolds(fd_.get(), filename, spanOffset, spanLength);
}

FitsDataFile::FitsDataFile(int fd, const std::string& filename, long spanOffset, long spanLength)
    : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), filename_(filename) {
  if (fd_.get() < 0) throw FitsSystemError(filename, true, errno);
  fitsRequireFileHolds(fd_.get(), filename, spanOffset, spanLength);
}

void FitsDataFile::readAt(void* dst, long bytes, long offset) const {
  const long done = fitsReadAt(fd_.get(), filename_, dst, bytes, offset);
  if (done < bytes)
    throw FitsException("file '" + filename_ + "' is truncated: it ends at byte " +
                        std::to_string(offset + done) + ", inside its data segment");
}

}  // namespace orv
