/*
 * Implements the mapping helpers and FitsIO. fitsPageWindow works out the page-aligned window, the
 * descriptor guard closes its descriptor, fstat checks the file's length, and the device and inode
 * identify a file. A FitsIO copy takes the file name and its own copy of the region but never the
 * mapping. unmap__ releases the mapping and the mapped descriptor, and the destructor calls it.
 */
#include "orv/fits/fits_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orv/fits/fits_exception.h"
#include "util/positional_io.h"

namespace orv {

FitsMapWindow fitsPageWindow(long spanOffset, long spanLength) {
  const long page = getpagesize();
  FitsMapWindow w;
  // mmap needs an offset that is a multiple of the page size. With 4096-byte pages, span offset
  // 10000 and length 500 give offset 8192, lead 1808 and length 2308.
  w.offset = spanOffset / page * page;
  w.lead = spanOffset % page;
  w.length = w.lead + spanLength;
  return w;
}

FitsFileDescriptor::~FitsFileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void fitsRequireFileHolds(int fd, const std::string& filename, long spanOffset, long spanLength) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw FitsSystemError("cannot stat file '" + filename + "'", errno, "cannot be examined");
  const long size = st.st_size;
  // Comparing with size - spanOffset avoids the sum spanOffset + spanLength, which could overflow.
  // The first test keeps that difference from going negative. For example, size 5000, offset 2880
  // and length 4000 are refused because 4000 > 2120.
  if (spanOffset > size || spanLength > size - spanOffset)
    throw FitsException("file '" + filename + "' is truncated: it has " + std::to_string(size) +
                        " bytes, but its data segment needs " + std::to_string(spanLength) +
                        " bytes from byte " + std::to_string(spanOffset));
}

namespace {

FitsFileIdentity identityOf(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace

FitsFileIdentity fitsFileIdentity(int fd) {
  struct stat st;
  // When stat fails the identity is all zeros. A name that is gone therefore never matches the
  // identity of a mapped file.
  return ::fstat(fd, &st) == 0 ? identityOf(st) : FitsFileIdentity{};
}

FitsFileIdentity fitsFileIdentity(const std::string& filename) {
  struct stat st;
  return ::stat(filename.c_str(), &st) == 0 ? identityOf(st) : FitsFileIdentity{};
}

FitsIO::FitsIO(const std::string& filename) : filename(filename) {}

FitsIO::FitsIO(const FitsIO& other)
    : filename(other.filename),
      region(other.region ? std::make_unique<util::Region>(*other.region) : nullptr) {}

FitsIO& FitsIO::operator=(const FitsIO& other) {
  if (this == &other) return *this;
  // The old mapping and its descriptor are released first, because the mapping is not taken over
  // from other.
  unmap__();
  filename = other.filename;
  region = other.region ? std::make_unique<util::Region>(*other.region) : nullptr;
  return *this;
}

FitsIO::~FitsIO() { unmap__(); }

void FitsIO::unmap__() {
  if (map) munmap(map, mapLength);
  if (mappedFd__ >= 0) ::close(mappedFd__);
  // Every field is reset, so the destructor and later accesses find nothing mapped.
  mappedFd__ = -1;
  map = nullptr;
  position = nullptr;
  mapLength = 0;
  mapOffset = 0;
}

void FitsIO::checkRegion(unsigned long dim) const {
  if (!region) throw FitsException("request for unset region");
  // Only 0 is refused here, since this base does not know the number of axes.
  if (dim == 0) throw FitsException("request for invalid region parameter");
}

util::Region FitsIO::getRegion() const {
  if (!region) throw FitsException("request for unset region");
  return util::Region(*region);
}

int FitsIO::getRegionStart(unsigned long dim) const {
  checkRegion(dim);
  return region->getStart(dim);
}

int FitsIO::getRegionEnd(unsigned long dim) const {
  checkRegion(dim);
  return region->getEnd(dim);
}

long FitsIO::getRegionLength(unsigned long dim) const {
  checkRegion(dim);
  return region->getLength(dim);
}

// Without a region this gives 0 instead of throwing, unlike the accessors above.
long FitsIO::getRegionLength() const { return region ? static_cast<long>(region->getLength()) : 0L; }

}  // namespace orv
