/*
 * Opens FITS files for reading and reads byte ranges from them by pread. System failures become
 * FitsSystemError and other problems become FitsException. fitsOpenForReading and fitsReadAt are
 * the primitives. FitsDataFile builds on them: it holds its own descriptor, checks on construction
 * that the file reaches the end of its span, and has readAt treat a short read as truncation.
 */
#include "orv/fits/fits_file_read.h"

#include <fcntl.h>

#include <cerrno>

#include "orv/fits/fits_exception.h"
#include "util/positional_io.h"
#include "util/regular_file.h"

namespace orv {

int fitsOpenForReading(const std::string& filename) {
  const int fd = util::openRegularFile(filename);
  if (fd >= 0) return fd;
  // errno is taken at once, before building the messages below can change it; an errno of 0 also
  // takes the FitsException path.
  const int error = errno;
  // A file that is not there, or no regular file, is the caller's to judge: it says nothing of
  // the system. Every other failure is the system's.
  if (error != 0 && error != ENOENT && error != ENOTDIR && error != EISDIR)
    throw FitsSystemError(filename, true, error);
  throw FitsException("cannot open file '" + filename + "' for reading: " + util::openFailure(error));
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
  // A failed duplicate is reported like a failed open, with the errno of fcntl.
  if (fd_.get() < 0) throw FitsSystemError(filename, true, errno);
  fitsRequireFileHolds(fd_.get(), filename, spanOffset, spanLength);
}

void FitsDataFile::readAt(void* dst, long bytes, long offset) const {
  const long done = fitsReadAt(fd_.get(), filename_, dst, bytes, offset);
  // A short read means the file ended, e.g. offset 2880, bytes 5760, done 1000 reports the end at
  // byte 3880.
  if (done < bytes)
    throw FitsException("file '" + filename_ + "' is truncated: it ends at byte " +
                        std::to_string(offset + done) + ", inside its data segment");
}

}  // namespace orv
