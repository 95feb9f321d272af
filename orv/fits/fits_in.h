// FITS image files to read: orv::FitsIn, the reader of one image (primary HDU or image
// extension) and its element readers, and orv::FitsExtensionIn, which also hands out a file's
// image extensions.
#ifndef ORV_FITS_FITS_IN_H
#define ORV_FITS_FITS_IN_H

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "orv/fits/fits_elements.h"
#include "orv/fits/fits_exception.h"
#include "orv/fits/fits_file_read.h"
#include "orv/fits/fits_header.h"
#include "orv/fits/fits_map.h"
#include "util/region.h"

namespace orv {

class FitsOut;

// A FITS image (primary HDU or image extension) opened for reading. The header is read by the
// constructor. A whole image is read into arrays and buffers by pread (FitsReadPolicy), after
// a check of the file's length, so that a file cut short gives a FitsException, never a signal;
// the data segment, or the page-aligned window of the region, is mapped read-only when it is read
// through the mapping (begin(), regions, boxes) and stays mapped until freeData, a change of
// region or destruction. The mapped file stays open while it is mapped: a reader whose name now
// leads to another file reads whole images by pread from the file it mapped, and the length of the
// mapped file is checked before each read of a region or box, so that a file cut short before the
// read (also through another name) gives a FitsException; one cut short while the read runs raises
// SIGBUS.
//
// Typical use (the array operators >> and << come with "orv/fits/fits.h"):
//
//   #include "orv/fits/fits.h"
//   orv::FitsIn in("image.fits");        // reads and checks the header; quiet = true: no echo
//   orv::MArray<float, 2> image;
//   in >> image;                          // the whole image, converted, indexed from 1
//   double t = in.getFloat("EXPTIME ");  // a card (keywords padded to 8 characters)
//
//   util::Region box(2);                  // a part: pixel numbers from 1, both ends included
//   box.setRange(1, 11, 30);              // x 11..30
//   box.setRange(2, 21, 40);              // y 21..40
//   orv::FitsIn part("image.fits", box);  // or in.setRegion(box) on an open reader
//   orv::MArray<float, 2> piece;          // a fresh array, without storage
//   part >> piece;                        // 20 x 20, indexed from 1 (setBase for image indices)
//
// An array that has storage already is filled in place and keeps its shape: `part >> image`,
// image holding a whole image of 50 x 40 read before, leaves image 50 x 40 with the region's
// 20 x 20 pixels at its lowest indices and 0 elsewhere, and moves the reader's region on to the next tile of
// the image (insertFitsMArray in orv/fits/fits.h): repeated reads walk a large image tile by tile.
//
// quiet: no warnings on standard error about refused or deprecated cards; allJunk: keep the
// cards that are not mandatory as text (junk cards), unparsed.
class FitsIn : public FitsHeader, public FitsIO {
 public:
  FitsIn(const std::string& filename, bool quiet = false, bool allJunk = false);
  FitsIn(const char* filename, bool quiet = false, bool allJunk = false);
  FitsIn(const std::string& filename, const util::Region& region, bool quiet = false, bool allJunk = false);
  FitsIn(const char* filename, const util::Region& region, bool quiet = false, bool allJunk = false);
  // The header that begins at byte `offset` (an extension). The offset must be a long: an int
  // would silently select the (name, quiet, allJunk) constructor, so that call is refused.
  FitsIn(const std::string& filename, bool quiet, long offset);
  FitsIn(const char* filename, bool quiet, long offset);
  FitsIn(const std::string& filename, bool quiet, int offset) = delete;
  FitsIn(const char* filename, bool quiet, int offset) = delete;
  // A copy reads the same file and region and starts unmapped.
  FitsIn(const FitsIn& other);
  FitsIn& operator=(const FitsIn& other);
  ~FitsIn() override;

  void openData();
  void freeData();
  void setRegion(const util::Region& region);
  void resetRegion();
  void checkRegion(unsigned long dim) const;
  FitsHeader getHeader() const;

  unsigned char* begin();
  unsigned char* end();
  long getPosition();
  void setPosition(long offset);
  void resetPosition();

  virtual FitsIn getNextExtension();
  void describeSelf(std::ostream& os) override;

  // Element readers (conversion by BITPIX, BSCALE and BZERO).
  template <class T>
  T* getDataArray(T);
  template <class Iter>
  void readDataArray(Iter& it);
  template <class Iter>
  void readRegionArray(Iter& it);
  // Converts the pixels of `box` (image coordinates, every axis) into the elements from out
  // on, first axis fastest, as a read of that region converts them. The box lies inside the
  // region set on the reader, or inside the image when none is set; the reader keeps its
  // region and its mapping, so that many boxes are read from one mapping, and the pages of
  // a region's window are read in only where boxes reach them.
  template <class T>
  void readBox(const util::Region& box, T* out);
  // Checks, before anything is allocated, that the data a read takes are there: the region's
  // window is mapped, or else the file is opened and its length checked (getFitsMArray).
  void requireData__();

 protected:
  friend class FitsOut;

  // Refuses a header without a data segment and an extension that is not an image.
  void checkDataSegment__() const;
  // Reads the whole image into the sink from the file by pread (FitsReadPolicy): the file of the
  // name, or the file mapped before another took its name.
  template <class Sink>
  void readWhole__(Sink& sink);
  // Whether the reader maps a file that its name no longer leads to (another file took the name,
  // or the name is gone).
  bool mapsReplacedFile__() const { return map != nullptr && fitsFileIdentity(filename) != mapped__; }
  // Refuses, with a FitsException, a mapped file that does not hold the whole data segment (cut
  // short since it was mapped, also through another name): reading the window would raise SIGBUS,
  // and a file shorter than its header says is refused by every read.
  void requireMappedFileHolds__() const;
  // Maps the data when nothing is mapped.
  void ensureMapped__() {
    if (map == nullptr) openData();
  }
  // Refuses a box outside the image (full) or outside the reader's region.
  void checkBox__(const util::Region& full, const util::Region& box) const;
  // Byte offset of data byte 0 from the start of the mapping (negative for a window).
  long baseOffset__() const { return dataOffset - mapOffset; }
  // Number of elements of the whole image, the product of NAXISn (0 without axes).
  long imageElements__() const;

  bool allJunk;
  FitsFileIdentity mapped__;  // the file that openData mapped
};

template <class Sink>
void FitsIn::readWhole__(Sink& sink) {
  const FitsReadConversion conversion = readConversion__();
  const long n = imageElements__();
  checkDataSegment__();
  const FitsDataFile file = mapsReplacedFile__() ? FitsDataFile(mappedFd__, filename, dataOffset, dataLength)
                                                 : FitsDataFile(filename, dataOffset, dataLength);
  const auto readAt = [&file](unsigned char* dst, long bytes, long offset) {
    file.readAt(dst, bytes, offset);
  };
  const auto wholeImage = [n](std::size_t) { return FitsElementRun{0, n}; };
  readFitsElements(conversion, sink, detail::fitsReadRunsWalk(readAt, dataOffset, bytpix, 1, wholeImage));
}

template <class T>
T* FitsIn::getDataArray(T) {
  // A truncated file is refused before anything is allocated.
  requireData__();
  if (region) {
    const util::Region full = getFullRegion();
    auto buffer = std::make_unique_for_overwrite<T[]>(region->getLength());
    detail::FitsBufferRuns<T> sink{buffer.get()};
    readFitsElements(readConversion__(), sink,
                     detail::fitsRegionWalk(map, baseOffset__(), bitpix, full, *region));
    return buffer.release();
  }
  auto buffer = std::make_unique_for_overwrite<T[]>(imageElements__());
  detail::FitsBufferRuns<T> sink{buffer.get()};
  readWhole__(sink);
  return buffer.release();
}

template <class Iter>
void FitsIn::readDataArray(Iter& it) {
  if (region) return readRegionArray(it);
  Iter cursor(it);
  detail::FitsIteratorRuns<Iter> sink{cursor};
  readWhole__(sink);
}

template <class Iter>
void FitsIn::readRegionArray(Iter& it) {
  if (!region) throw FitsException("no region set");
  ensureMapped__();
  requireMappedFileHolds__();
  const util::Region full = getFullRegion();
  Iter cursor(it);
  detail::FitsIteratorRuns<Iter> sink{cursor};
  readFitsElements(readConversion__(), sink,
                   detail::fitsRegionWalk(map, baseOffset__(), bitpix, full, *region));
}

template <class T>
void FitsIn::readBox(const util::Region& box, T* out) {
  const util::Region full = getFullRegion();
  checkBox__(full, box);
  ensureMapped__();
  requireMappedFileHolds__();
  detail::FitsBufferRuns<T> sink{out};
  readFitsElements(readConversion__(), sink, detail::fitsRegionWalk(map, baseOffset__(), bitpix, full, box));
}

// A reader of the primary HDU that also hands out the file's image extensions, numbered
// from 1. Every extension header met is kept, so each is read from the file only once.
class FitsExtensionIn : public FitsIn {
 public:
  FitsExtensionIn(const std::string& filename, bool quiet = false, bool allJunk = false);
  FitsExtensionIn(const char* filename, bool quiet = false, bool allJunk = false);
  ~FitsExtensionIn() override;

  FitsIn getExtension(unsigned long n);
  FitsIn getNextExtension() override;
  unsigned long getExtNo() const { return extNo; }
  bool getPrimary() const { return primary; }
  void unsetPrimary() { primary = false; }
  void resetExtNo() {
    primary = true;
    extNo = 0;
  }

 private:
  bool primary = true;
  unsigned long extNo = 0;
  std::vector<FitsIn> extensions;
};

}  // namespace orv

#endif
