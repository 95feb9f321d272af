// Writing FITS files by pwrite: the file a writer owns from its creation to its name, through which
// every byte goes, with the policy by which converted data are buffered, the check that a new file
// has room, and the write-back started while the next data are converted.
#ifndef ORV_FITS_FITS_FILE_WRITE_H
#define ORV_FITS_FITS_FILE_WRITE_H

#include <algorithm>
#include <memory>
#include <string>

#include "orv/fits/fits_region.h"
#include "util/region.h"
#include "util/replacing_file.h"

namespace orv {

// How converted elements are written. They are converted into a buffer of at most chunkBytes
// bytes and written from there, one pwrite for each stretch of them that lies contiguous in the
// file: a whole image in chunks of chunkBytes, the rows of a region that follow each other in the
// file together. chunkBytes is a multiple of every element size, so that a chunk ends between two
// elements.
struct FitsWritePolicy {
  static constexpr long chunkBytes = 1L << 20;
};

// The file a FitsOut writes, from its creation to its name: the one owner of its descriptor and
// the one place where bytes reach it (pwrite), where the write-back of written pages is started,
// and where the system's failures are told. Two kinds of file:
//
// - a new file (create): made hidden beside the name `filename` (util::ReplacingFile: same
//   directory, a leading '.', the permission bits of the file it replaces), or the named file
//   itself when the name leads to a device; it takes the name by commit, and abandon (or the
//   writer's end without commit) removes it, so that the name keeps what it held;
// - a file changed in place (openInPlace): the named file opened as it is; commit and abandon
//   only close it, and it keeps what reached it.
//
// The writer holds the file's descriptor from create or openInPlace on, but it may be closed
// between calls (closeDescriptor, releaseDescriptor), so that a writer waiting for its next piece
// holds none; the next call that needs it opens the file again by its path.
//
// Failures throw FitsException (FitsSystemError with the system's reason where a call failed), the
// message naming the file by `filename` as given. Every call but create and openInPlace needs a
// file (operator bool) and throws FitsException "cannot write to file 'NAME': writing it failed
// earlier" without one. A call that fails abandons the file before it throws: a new file is
// removed then, no hidden file is left, and the writer holds no file. Typical use:
//
//   orv::FitsFileWriter file = orv::FitsFileWriter::create("out.fits");
//   file.requireRoom(size);             // refused before any byte is written
//   file.writeAt(header.data(), header.size(), 0);
//   file.reserve(header.size(), size);  // the file's size, its data blocks allocated
//   file.writeAt(data, bytes, header.size(), true);
//   file.sync();
//   file.commit();                      // the file takes its name
class FitsFileWriter {
 public:
  FitsFileWriter() = default;  // no file
  FitsFileWriter(FitsFileWriter&& other) noexcept;
  FitsFileWriter& operator=(FitsFileWriter&& other) noexcept;
  FitsFileWriter(const FitsFileWriter&) = delete;
  FitsFileWriter& operator=(const FitsFileWriter&) = delete;
  ~FitsFileWriter() { abandon(); }

  // A new, empty file for `filename`. Throws "cannot open file 'NAME' for writing: <reason>" when
  // the name cannot take a file (util::replacementRefusal's reason) or the system refuses it;
  // nothing is made then.
  static FitsFileWriter create(const std::string& filename);
  // The named file, which exists, opened for writing without truncating it. Throws FitsSystemError
  // "cannot open file 'NAME' for writing: <reason>".
  static FitsFileWriter openInPlace(const std::string& filename);

  // Whether the writer holds a file: made or opened, and neither committed nor abandoned.
  explicit operator bool() const { return newFile_ || inPlace_; }
  // The open descriptor, -1 when none is open. The writer closes it.
  int descriptor() const { return newFile_.descriptor() >= 0 ? newFile_.descriptor() : fd_; }
  // Opens the file again when its descriptor was closed. Throws FitsSystemError "cannot open file
  // 'NAME' for writing: <reason>".
  void reopen();
  // Closes the descriptor; the file stays, to be written, committed or abandoned.
  void closeDescriptor();
  // Hands the open descriptor (-1 when none is open) to the caller, who closes it; the file stays.
  int releaseDescriptor();

  // Refuses, before anything is written, a new file of `bytes` bytes that its file system has no
  // room for: FitsException "not enough room for file 'NAME': it needs N bytes, its file system has
  // M bytes free". Checks nothing for a file in place or a device, nor when the file system tells
  // nothing.
  void requireRoom(long bytes);
  // Writes `bytes` bytes (0 writes nothing) at file offset `offset` (>= 0), going on after short and
  // interrupted writes. In a new file the write-back of the pages the write completes is started
  // at once (the final sync waits for it); `last` says nothing more will be written to the page
  // the write ends in, so that its write-back starts as well. Throws FitsSystemError "cannot write
  // to open file 'NAME': <reason>" (a write that stores nothing counts as an I/O error).
  void writeAt(const void* data, long bytes, long offset, bool last = false);
  // Sets the file's size to `size` bytes and allocates the blocks from byte `from` on, so that
  // later writes (and stores into a mapping) cannot meet a full disk. Nothing when size <= from.
  // Throws FitsSystemError "cannot (re)set file size for file 'NAME': <reason>".
  void reserve(long from, long size);
  // Waits until the file's data (with its metadata too when `metadata`) are on disk. Throws
  // FitsSystemError "cannot sync file 'NAME' for writing: <reason>", also when the file cannot be
  // opened again for it.
  void sync(bool metadata = false);
  // Maps `length` bytes (> 0) at file offset `offset` (a multiple of the page size) read-write and
  // shared: stores reach the file. The caller unmaps. Throws FitsSystemError "cannot map file for
  // writing (file 'NAME'): <reason>".
  unsigned char* map(long offset, long length);
  // Ends the writing: a new file takes its name, a file in place is closed. Throws FitsSystemError
  // "cannot rename file 'HIDDEN' to 'TARGET': <reason>" (the new file is removed) or "cannot sync
  // the directory of file 'TARGET' after it took its name: <reason>" (it has its name). The writer
  // holds no file afterwards; named() tells whether the file has its name.
  void commit();
  bool named() const { return named_; }
  // Ends the writing without a name: a new file is removed, a file in place closed (it keeps what
  // reached it). Nothing without a file. Throws nothing.
  void abandon() noexcept;

 private:
  // Abandons the file and throws FitsSystemError `what`: <reason of error>.
  [[noreturn]] void fail__(const std::string& what, int error);
  // The open descriptor, the file opened again when it was closed; when that fails, fail__(what).
  int open__(const std::string& what);
  // Starts the write-back of the whole pages that a write of the bytes from..to completes.
  void startWriteBack__(long from, long to, bool last);

  std::string filename_;         // the name as given, for the messages
  util::ReplacingFile newFile_;  // the new file, if any
  bool inPlace_ = false;         // the named file is changed in place
  int fd_ = -1;                  // the file in place, or the new file opened again
  bool named_ = false;
  long writtenTo_ = 0;      // where the last write ended
  long writeBackFrom_ = 0;  // up to where the write-back has been started, when writes follow it
};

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
