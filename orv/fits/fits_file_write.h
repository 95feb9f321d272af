// Writing FITS files by pwrite: the one layer through which the writer puts converted data into
// its files, with the policy by which they are buffered, the check that a new file has room, and
// the write-back started while the next data are converted.
#ifndef ORV_FITS_FITS_FILE_WRITE_H
#define ORV_FITS_FITS_FILE_WRITE_H

#include <algorithm>
#include <memory>
#include <string>

#include "orv/fits/fits_region.h"
#include "util/region.h"

namespace orv {

// How converted elements are written. They are converted into a buffer of at most chunkBytes
// bytes and written from there, one pwrite for each stretch of them that lies contiguous in the
// file: a whole image in chunks of chunkBytes, the rows of a region that follow each other in the
// file together. chunkBytes is a multiple of every element size, so that a chunk ends between two
// elements.
struct FitsWritePolicy {
  static constexpr long chunkBytes = 1L << 20;
};

// Refuses, before anything is written, a file of `bytes` bytes that the file system of the
// open file `fd` has no room for: FitsException "not enough room for file '<filename>': it
// needs N bytes, its file system has M bytes free".
void fitsRequireRoom(int fd, const std::string& filename, long bytes);

// Starts the write-back of the whole pages from `from` (page-aligned) up to byte `to`, or up
// to `to` itself when `last`, without waiting for it; returns where the next call starts. A
// hint: the write-back is waited for, and its errors are reported, by the final sync.
long fitsStartWriteBack(int fd, long from, long to, bool last);

namespace detail {

// The walk (see writeFitsElements) of the elements of `region` in the image `full`, written under
// FitsWritePolicy: the region's rows are converted into the buffer, rows that follow each other in
// the file into one stretch, and each stretch goes to writeAt(data, bytes, offset, last), offset
// counted from data byte 0 and last true for the final stretch. For the whole image (region equal
// to full) the stretches are the chunks of the data segment.
template <class WriteAt>
auto fitsWriteStretchesWalk(const util::Region& full, const util::Region& region, int bytesPerElement,
                            const WriteAt& writeAt) {
  return [&full, &region, bytesPerElement, &writeAt](auto&& store) {
    const long n = static_cast<long>(region.getLength());
    const long capacity = std::max(1L, FitsWritePolicy::chunkBytes / bytesPerElement);
    const auto buffer =
        std::make_unique_for_overwrite<unsigned char[]>(std::min(capacity, n) * bytesPerElement);
    long start = 0;   // byte offset in the data segment of the buffer's first element
    long filled = 0;  // elements in the buffer
    const auto flush = [&](bool last) {
      if (filled > 0) writeAt(buffer.get(), filled * bytesPerElement, start, last);
      filled = 0;
    };
    forEachFitsRegionRow(full, region, bytesPerElement, [&](long rowOffset, long rowLength) {
      while (rowLength > 0) {
        if (filled > 0 && (start + filled * bytesPerElement != rowOffset || filled == capacity)) flush(false);
        if (filled == 0) start = rowOffset;
        const long count = std::min(rowLength, capacity - filled);
        store(buffer.get() + filled * bytesPerElement, count, rowOffset / bytesPerElement);
        filled += count;
        rowOffset += count * bytesPerElement;
        rowLength -= count;
      }
    });
    flush(true);
  };
}

}  // namespace detail

}  // namespace orv

#endif
