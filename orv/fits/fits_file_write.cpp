#include "orv/fits/fits_file_write.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "orv/fits/fits_exception.h"
#include "util/positional_io.h"

namespace orv {

namespace {

// How a failure of the system while a file is written reads after the file's name.
const char* const kWriteFailure = "cannot be written";

std::string openMessage(const std::string& filename) {
  return "cannot open file '" + filename + "' for writing";
}

}  // namespace

FitsFileWriter::FitsFileWriter(FitsFileWriter&& other) noexcept
    : filename_(std::move(other.filename_)),
      newFile_(std::move(other.newFile_)),
      inPlace_(std::exchange(other.inPlace_, false)),
      fd_(std::exchange(other.fd_, -1)),
      named_(std::exchange(other.named_, false)),
      writtenTo_(std::exchange(other.writtenTo_, 0)),
      writeBackFrom_(std::exchange(other.writeBackFrom_, 0)) {}

FitsFileWriter& FitsFileWriter::operator=(FitsFileWriter&& other) noexcept {
  if (this != &other) {
    abandon();
    filename_ = std::move(other.filename_);
    newFile_ = std::move(other.newFile_);
    inPlace_ = std::exchange(other.inPlace_, false);
    fd_ = std::exchange(other.fd_, -1);
    named_ = std::exchange(other.named_, false);
    writtenTo_ = std::exchange(other.writtenTo_, 0);
    writeBackFrom_ = std::exchange(other.writeBackFrom_, 0);
  }
  return *this;
}

FitsFileWriter FitsFileWriter::create(const std::string& filename) {
  FitsFileWriter file;
  file.filename_ = filename;
  file.newFile_ = util::ReplacingFile::create(filename);
  if (!file.newFile_) {
    if (file.newFile_.error() != 0)
      throw FitsSystemError(openMessage(filename), file.newFile_.error(), kWriteFailure);
    throw FitsException(openMessage(filename) + ": " + file.newFile_.failure());
  }
  return file;
}

FitsFileWriter FitsFileWriter::openInPlace(const std::string& filename) {
  FitsFileWriter file;
  file.filename_ = filename;
  file.fd_ = ::open(filename.c_str(), O_RDWR | O_CLOEXEC);
  if (file.fd_ < 0) throw FitsSystemError(openMessage(filename), errno, kWriteFailure);
  file.inPlace_ = true;
  return file;
}

int FitsFileWriter::open__(const std::string& what) {
  if (!*this) throw FitsException("cannot write to file '" + filename_ + "': writing it failed earlier");
  if (descriptor() >= 0) return descriptor();
  fd_ = ::open((newFile_ ? newFile_.path() : filename_).c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) fail__(what, errno);
  return fd_;
}

void FitsFileWriter::reopen() { open__(openMessage(filename_)); }

void FitsFileWriter::closeDescriptor() {
  newFile_.closeDescriptor();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int FitsFileWriter::releaseDescriptor() {
  return newFile_.descriptor() >= 0 ? newFile_.releaseDescriptor() : std::exchange(fd_, -1);
}

void FitsFileWriter::fail__(const std::string& what, int error) {
  abandon();
  throw FitsSystemError(what, error, kWriteFailure);
}

void FitsFileWriter::requireRoom(long bytes) {
  const int fd = open__(openMessage(filename_));
  if (!newFile_ || newFile_.inPlace()) return;
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return;  // nothing known: the writes themselves will tell
  // Root may also use the blocks kept back for it.
  const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const unsigned long long available = blocks * fs.f_frsize;
  if (static_cast<unsigned long long>(bytes) <= available) return;
  abandon();
  throw FitsException("not enough room for file '" + filename_ + "': it needs " + std::to_string(bytes) +
                      " bytes, its file system has " + std::to_string(available) + " bytes free");
}

void FitsFileWriter::writeAt(const void* data, long bytes, long offset, bool last) {
  const util::Transfer written = util::writeAllAt(open__(openMessage(filename_)), data, bytes, offset);
  if (written.done < bytes)
    fail__("cannot write to open file '" + filename_ + "'", written.error != 0 ? written.error : EIO);
  if (newFile_) startWriteBack__(offset, offset + bytes, last);
}

void FitsFileWriter::startWriteBack__(long from, long to, bool last) {
  // The disk works while the next data are converted. A page that the write leaves unfinished is
  // left to a later write that goes on from here, or to the sync before the file takes its name:
  // starting its write-back now would write-protect it while it is still being filled.
  const long page = getpagesize();
  const long start = from == writtenTo_ ? writeBackFrom_ : (from + page - 1) / page * page;
  const long end = last ? to : to / page * page;
  writtenTo_ = to;
  writeBackFrom_ = start;
  if (end <= start) return;
  ::sync_file_range(descriptor(), start, end - start, SYNC_FILE_RANGE_WRITE);
  writeBackFrom_ = end;
}

void FitsFileWriter::reserve(long from, long size) {
  const int fd = open__(openMessage(filename_));
  if (size <= from) return;
  // The blocks are allocated, not only the size set: stores into a sparse file would fault on a
  // full disk instead of failing here.
  const int error = ::ftruncate(fd, size) != 0 ? errno : ::posix_fallocate(fd, from, size - from);
  if (error != 0) fail__("cannot (re)set file size for file '" + filename_ + "'", error);
}

void FitsFileWriter::sync(bool metadata) {
  const std::string what = "cannot sync file '" + filename_ + "' for writing";
  const int fd = open__(what);
  if ((metadata ? ::fsync(fd) : ::fdatasync(fd)) != 0) fail__(what, errno);
}

unsigned char* FitsFileWriter::map(long offset, long length) {
  const int fd = open__(openMessage(filename_));
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  if (p == MAP_FAILED) fail__(withFitsFileName("cannot map file for writing", filename_), errno);
  return static_cast<unsigned char*>(p);
}

void FitsFileWriter::commit() {
  if (!*this) throw FitsException("cannot write to file '" + filename_ + "': writing it failed earlier");
  named_ = false;
  closeDescriptor();
  if (inPlace_) {
    inPlace_ = false;
    return;
  }
  const std::string temporary = newFile_.path();
  const std::string target = newFile_.target();
  const util::ReplacingFile::Commit done = newFile_.commit();
  named_ = done != util::ReplacingFile::Commit::notRenamed;
  switch (done) {
    case util::ReplacingFile::Commit::done:
      return;
    case util::ReplacingFile::Commit::notRenamed:
      throw FitsSystemError("cannot rename file '" + temporary + "' to '" + target + "'", newFile_.error(),
                            kWriteFailure);
    case util::ReplacingFile::Commit::directoryNotSynced:
      // The file has its name; only its directory entry may not outlast a crash.
      throw FitsSystemError("cannot sync the directory of file '" + target + "' after it took its name",
                            newFile_.error(), kWriteFailure);
  }
}

void FitsFileWriter::abandon() noexcept {
  closeDescriptor();
  newFile_.discard();
  inPlace_ = false;
  writtenTo_ = 0;
  writeBackFrom_ = 0;
}

}  // namespace orv
