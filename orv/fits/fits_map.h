// Memory mapping of FITS data segments: page-aligned windows, the guard of an open file
// descriptor, the check that a file holds the span to be mapped, and orv::FitsIO,
// the part of a FITS reader or writer that holds the mapping and the region.
#ifndef ORV_FITS_FITS_MAP_H
#define ORV_FITS_FITS_MAP_H

#include <memory>
#include <string>

#include "util/region.h"

namespace orv {

// A page-aligned window of a file: the mapping starts at offset (a multiple of the page
// size) and is length bytes long; the wanted span begins at offset + lead.
struct FitsMapWindow {
  long offset;
  long length;
  long lead;
};
FitsMapWindow fitsPageWindow(long spanOffset, long spanLength);

// Owns an open file descriptor and closes it when it goes out of scope, unless released.
class FitsFileDescriptor {
 public:
  explicit FitsFileDescriptor(int fd) : fd_(fd) {}
  FitsFileDescriptor(const FitsFileDescriptor&) = delete;
  FitsFileDescriptor& operator=(const FitsFileDescriptor&) = delete;
  ~FitsFileDescriptor();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Refuses, with a FitsException naming the file, a file that ends before the span of
// spanLength bytes at spanOffset does: mapping it would fault when the missing bytes are
// touched.
void fitsRequireFileHolds(int fd, const std::string& filename, long spanOffset, long spanLength);

// The device and inode of a file: which file a mapping holds, whatever names it has since.
struct FitsFileIdentity {
  unsigned long long device = 0, inode = 0;
  bool operator==(const FitsFileIdentity&) const = default;
};
// The identity of the open file fd, or of the file that `filename` leads to now; none (all 0)
// when it cannot be had.
FitsFileIdentity fitsFileIdentity(int fd);
FitsFileIdentity fitsFileIdentity(const std::string& filename);

// The data-segment half of a FITS reader or writer: file name, current mapping (or window),
// position, the region the object is restricted to (owned copy, null for the whole image)
// and the page-aligned file offset of the mapping. The owning class maps and unmaps; this
// base only releases what is still mapped when it is destroyed.
class FitsIO {
 public:
  explicit FitsIO(const std::string& filename);
  // A copy has the same file name and its own copy of the region, and starts unmapped.
  FitsIO(const FitsIO& other);
  FitsIO& operator=(const FitsIO& other);
  ~FitsIO();

  util::Region getRegion() const;
  int getRegionStart(unsigned long dim) const;
  int getRegionEnd(unsigned long dim) const;
  long getRegionLength(unsigned long dim) const;
  long getRegionLength() const;
  void checkRegion(unsigned long dim) const;

 protected:
  // Unmaps the current mapping, if any, clears map, position, mapLength and mapOffset, and closes
  // mappedFd__.
  void unmap__();

  std::string filename;
  unsigned char* map = nullptr;
  unsigned char* position = nullptr;
  long mapLength = 0;
  std::unique_ptr<util::Region> region;
  long mapOffset = 0;
  // The file a reader mapped, kept open while it is mapped (-1 otherwise): its length can be checked
  // before the mapping is read, and it can be read by pread once another file took its name.
  int mappedFd__ = -1;
};

}  // namespace orv

#endif
