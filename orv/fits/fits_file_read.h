// Reading FITS files by pread: the one layer through which the readers take header records and
// the data they do not map, with the policy by which reads of raw elements are buffered.
#ifndef ORV_FITS_FITS_FILE_READ_H
#define ORV_FITS_FITS_FILE_READ_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "orv/fits/fits_map.h"

namespace orv {

// Opens the regular file `filename` for reading (util::openRegularFile) and returns its
// descriptor, which the caller closes. Every failure says why, after the file's name: a file
// that is not there (also behind a dangling link or a path through a file), a directory or no
// regular file throws FitsException "cannot open file '<filename>' for reading: <reason>" ("No
// such file or directory", "Is a directory", "it is not a regular file"); any other failure of
// the open (no descriptor left, no permission, an I/O error) FitsSystemError with the same text.
int fitsOpenForReading(const std::string& filename);

// Reads up to `bytes` bytes at file offset `offset` of fd into dst and returns how many it read:
// fewer only where the file ends. A failed read throws FitsSystemError naming `filename`.
long fitsReadAt(int fd, const std::string& filename, void* dst, long bytes, long offset);

// How reads of raw elements are buffered. Runs of elements are read in file order into a buffer of
// spanBytes bytes, one for each read, and converted from there while it is in the cache: runs
// whose gap in the file is at most mergeGap bytes are read together, by one pread of at most
// spanBytes bytes, and a run longer than that is read in pieces of spanBytes. A pread costs about
// what copying 12 KB from the page cache does, and 256 KB stay in the cache. spanBytes is a
// multiple of every element size, so that a piece ends between two elements.
struct FitsReadPolicy {
  static constexpr long spanBytes = 256L << 10;
  static constexpr long mergeGap = 12L << 10;
};

// `count` raw elements from element `first` (0-based) of a data segment.
struct FitsElementRun {
  long first;
  long count;
};

// A file opened read-only for the span of spanLength bytes at file offset spanOffset, refused
// when it cannot be opened or ends before the span does. Reads go by pread: a file that is
// cut short after the check gives a FitsException, never a signal.
class FitsDataFile {
 public:
  FitsDataFile(const std::string& filename, long spanOffset, long spanLength);
  // The same for a file open as fd, whatever names it has now: the file reads a copy of the
  // descriptor, and fd stays the caller's.
  FitsDataFile(int fd, const std::string& filename, long spanOffset, long spanLength);
  // Reads `bytes` bytes from file offset `offset` into dst, all of them or a FitsException.
  void readAt(void* dst, long bytes, long offset) const;

 private:
  FitsFileDescriptor fd_;
  std::string filename_;
};

namespace detail {

// The walk (see readFitsElements) of the raw elements of `runs` runs of a data segment that begins
// at file offset dataOffset, read under FitsReadPolicy: runAt(k) gives run k, and
// readAt(dst, bytes, offset) reads all `bytes` bytes at file offset `offset` or throws. Each run
// is handed on whole, or in pieces when it is longer than one read.
template <class ReadAt, class RunAt>
auto fitsReadRunsWalk(const ReadAt& readAt, long dataOffset, int bytesPerElement, std::size_t runs,
                      const RunAt& runAt) {
  return [&readAt, &runAt, dataOffset, bytesPerElement, runs](auto&& move) {
    constexpr long span = FitsReadPolicy::spanBytes;
    const auto owned = std::make_unique_for_overwrite<unsigned char[]>(span);
    unsigned char* const buffer = owned.get();
    for (std::size_t i = 0; i < runs;) {
      const FitsElementRun run = runAt(i);
      const long start = run.first * bytesPerElement;
      long end = start + run.count * bytesPerElement;
      std::size_t next = i + 1;
      if (end - start > span) {
        for (long from = start; from < end; from += span) {
          const long bytes = std::min(span, end - from);
          readAt(buffer, bytes, dataOffset + from);
          move(static_cast<const unsigned char*>(buffer), bytes / bytesPerElement);
        }
        i = next;
        continue;
      }
      // The runs that follow in the file, near enough, are read with this one.
      for (; next < runs; ++next) {
        const FitsElementRun after = runAt(next);
        const long from = after.first * bytesPerElement, to = from + after.count * bytesPerElement;
        if (from < end || from - end > FitsReadPolicy::mergeGap || to - start > span) break;
        end = to;
      }
      readAt(buffer, end - start, dataOffset + start);
      for (std::size_t k = i; k < next; ++k) {
        const FitsElementRun r = runAt(k);
        move(static_cast<const unsigned char*>(buffer + (r.first * bytesPerElement - start)), r.count);
      }
      i = next;
    }
  };
}

}  // namespace detail

}  // namespace orv

#endif
